#pragma once

// Shared pieces of the download tests: a temporary data folder, random file
// contents, an nginx static server run as a child process, and a host
// component for jobs built outside the manager.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "DevServer.h"
#include "download/Download.h"
#include "platform/engine/Component.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Log.h"

extern char** environ;

namespace DownloadTest {

namespace fs = std::filesystem;

inline std::vector<uint8_t> RandomBytes(size_t size, unsigned seed) {
    std::mt19937_64 random(seed);
    std::vector<uint64_t> words(size / 8 + 1);
    for (auto& word : words) word = random();
    std::vector<uint8_t> bytes(size);
    std::memcpy(bytes.data(), words.data(), size);
    return bytes;
}

inline void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> ReadFile(const fs::path& path) {
    std::error_code error;
    auto size = fs::file_size(path, error);
    if (error) return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

// Whether the file holds the first bytes of the remote file and nothing else.
inline bool HoldsPrefixOf(const fs::path& path, const std::vector<uint8_t>& remote) {
    std::vector<uint8_t> held = ReadFile(path);
    return held.size() <= remote.size() && std::memcmp(held.data(), remote.data(), held.size()) == 0;
}

inline std::vector<uint8_t> Prefix(const std::vector<uint8_t>& bytes, size_t count) {
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

// A fresh folder under the system's temporary folder, removed at the end.
class TempFolder {
public:
    explicit TempFolder(std::string tag) {
        for (char& c : tag)
            if (c == '/') c = '_';
        std::string pattern = (fs::temp_directory_path() / ("download_" + tag + "_XXXXXX")).string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = buffer.data();
        // nginx workers may run as another user: the files must be readable.
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    fs::path path;
};

// A port on 127.0.0.1 that was free a moment ago.
inline int FreePort() {
    int socketId = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socketId, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(socketId, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(socketId);
    return ntohs(address.sin_port);
}

inline bool CanConnect(int port) {
    int socketId = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool connected = ::connect(socketId, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(socketId);
    return connected;
}

// Waits until the server at the port has accepted and closed one empty
// connection: its accept loop is then running, so a later stop cannot miss
// it. Nothing is sent, so the server records no request.
inline bool WaitUntilServing(int port) {
    int socketId = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    timeval limit{10, 0};
    ::setsockopt(socketId, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    bool served = false;
    if (::connect(socketId, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        ::shutdown(socketId, SHUT_WR);
        // A TLS server may answer with an alert before it closes.
        char bytes[256];
        ssize_t got = 0;
        while ((got = ::recv(socketId, bytes, sizeof bytes, 0)) > 0) {
        }
        served = got == 0;
    }
    ::close(socketId);
    return served;
}

// nginx serving a folder on 127.0.0.1, as a child process in the foreground
// (daemon off), stopped when this object goes.
class Nginx {
public:
    // Serves root; its working files live in work.
    Nginx(const fs::path& root, const fs::path& work) {
        fs::create_directories(work / "logs");
        for (int tries = 0; tries < 5 && pid <= 0; ++tries) {
            port = FreePort();
            fs::path conf = work / "nginx.conf";
            std::ofstream out(conf, std::ios::trunc);
            out << "worker_processes 1;\n"
                << "error_log " << (work / "logs" / "error.log").string() << " warn;\n"
                << "pid " << (work / "nginx.pid").string() << ";\n"
                << "events { worker_connections 64; }\n"
                << "http {\n"
                << "  access_log off;\n"
                << "  default_type application/octet-stream;\n"
                << "  sendfile on;\n"
                << "  client_body_temp_path " << (work / "client_body").string() << ";\n"
                << "  proxy_temp_path " << (work / "proxy").string() << ";\n"
                << "  fastcgi_temp_path " << (work / "fastcgi").string() << ";\n"
                << "  uwsgi_temp_path " << (work / "uwsgi").string() << ";\n"
                << "  scgi_temp_path " << (work / "scgi").string() << ";\n"
                << "  server {\n"
                << "    listen 127.0.0.1:" << port << ";\n"
                << "    root " << root.string() << ";\n"
                << "  }\n"
                << "}\n";
            out.close();
            std::string prefix = work.string() + "/";
            std::string confText = conf.string();
            std::vector<std::string> args = {"/usr/sbin/nginx", "-p", prefix, "-c", confText, "-g", "daemon off;"};
            std::vector<char*> argv;
            for (auto& arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            pid_t child = 0;
            if (::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) continue;
            // Up to 5 seconds for the port to open.
            for (int wait = 0; wait < 500; ++wait) {
                if (CanConnect(port)) {
                    pid = child;
                    break;
                }
                int status = 0;
                if (::waitpid(child, &status, WNOHANG) == child) break;  // port taken: try another
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (pid <= 0) {
                ::kill(child, SIGKILL);
                ::waitpid(child, nullptr, 0);
            }
        }
    }
    ~Nginx() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    bool IsRunning() const { return pid > 0; }
    std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port); }

private:
    pid_t pid = -1;
    int port = 0;
};

// Hosts the routines of jobs built directly, outside the manager.
class Host : public Platform::Component {};

// What an archive job reported.
struct ZipOutcome {
    int successes = 0;
    int failures = 0;
    std::vector<uint8_t> data;
    std::string error;
    bool deleteFile = false;
    bool Done() const { return successes + failures > 0; }
};

// Frames run at about 1000 per second: a bound of 60000 frames is about a
// minute of real time.
constexpr uint64_t FrameBound = 60000;

// An engine with a real clock, a data folder and a development CDN serving
// the folder "cdn" on 127.0.0.1.
class DownloadFixture : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(cdn());
        fs::create_directories(temp());
        engine = std::make_unique<Platform::Engine>();
        engine->SetTargetFrameRate(1000);
        engine->App().persistentDataPath = folder.path.string();
        server = std::make_unique<DevServer>(DevServer::Options{0, "", "", cdn().string()});
        ASSERT_TRUE(server->Start()) << server->Error();
        ASSERT_TRUE(WaitUntilServing(server->Port()));
    }
    void TearDown() override {
        if (server) server->Stop();
        engine.reset();
        server.reset();
    }

    fs::path cdn() const { return folder.path / "cdn"; }
    fs::path temp() const { return folder.path / "Temp"; }
    std::string Url(const std::string& name) const { return server->Origin() + "/" + name; }

    // Starts an archive job through the manager; the outcome is filled in
    // by its handlers.
    std::shared_ptr<Framework::Inner::DownloadMachine> StartZip(const std::string& url, const fs::path& path,
                                                               std::shared_ptr<ZipOutcome> outcome) {
        return Framework::Inner::Download::Instance()->DownloadZipFile(
            url, path.string(),
            [outcome](std::vector<uint8_t> data) {
                outcome->successes += 1;
                outcome->data = std::move(data);
            },
            [outcome](const std::string& error, bool deleteFile) {
                outcome->failures += 1;
                outcome->error = error;
                outcome->deleteFile = deleteFile;
            });
    }

    bool RunUntilDone(const ZipOutcome& outcome) {
        return engine->RunUntil([&] { return outcome.Done(); }, FrameBound);
    }

    std::vector<CdnService::RequestRecord> Requests(const std::string& method) const {
        std::vector<CdnService::RequestRecord> picked;
        for (auto& record : server->Cdn().Requests())
            if (record.method == method) picked.push_back(record);
        return picked;
    }

    TempFolder folder{::testing::UnitTest::GetInstance()->current_test_info()->name()};
    std::unique_ptr<Platform::Engine> engine;
    std::unique_ptr<DevServer> server;
    Platform::LogCapture log;
};

}  // namespace DownloadTest
