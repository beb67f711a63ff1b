#pragma once

// A phone's network for the mobile tests and bench_mobile: two network
// namespaces, the server and the phone, joined by a bridge through a link
// with a mobile network's delay, jitter, bandwidth and loss (built by the
// script mobile-net beside this file: vde_switch and wirefilter, nftables),
// and the servers on the server's side: nginx serving a release's CDN folder
// over HTTPS (443, and 8443 as the backup address) and passing the hot patch
// request to launcher-devserver on the server's own loopback.
//
// Every network has a name of its own (lmob-PID-TAG), so parallel runs never
// meet, and a network left by a run that died is removed by the next one.
// The network goes when its object goes. Root only: Unavailable says why a
// machine cannot have one.
//
//     Mobile::Network net(script, "4g", "install");
//     Mobile::Servers servers(net, bin, work, release / "HotUpdateConfig.json", release / "cdn");
//     ... launcher run through net.InPhone({...}) ...

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/Files.h"

namespace Mobile {

namespace fs = std::filesystem;
using TestSupport::ChildProcess;
using TestSupport::Stream;

inline const std::string ServerAddress = "10.213.0.1";
inline const std::string Origin = "https://" + ServerAddress;
inline const std::string BackupOrigin = "https://" + ServerAddress + ":8443";

// The helper script, in the source tree.
inline fs::path Script() { return fs::path(LAUNCHER_SOURCE_DIR) / "tests" / "mobile" / "mobile-net"; }

struct ScriptResult {
    int code = -1;
    std::string output;
};

inline ScriptResult RunScript(const std::vector<std::string>& arguments, double timeoutSeconds = 60) {
    std::vector<std::string> command = {Script().string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ChildProcess child({.arguments = command, .error = Stream::SameAsOutput()});
    ScriptResult result;
    result.code = child.Wait(timeoutSeconds).value_or(-1);
    result.output = child.Output();
    while (!result.output.empty() && result.output.back() == '\n') result.output.pop_back();
    return result;
}

// Why this machine cannot build a test network (not root, no namespaces, no
// vde2 or nftables); none when it can.
inline std::optional<std::string> Unavailable() {
    ScriptResult check = RunScript({"check"});
    if (check.code == 0) return std::nullopt;
    return check.output.empty() ? "mobile-net check failed with " + std::to_string(check.code) : check.output;
}

// The profiles, as mobile-net builds them.
struct Profile {
    std::string name;
    double roundTripMs;
    double jitterMs;
    double lossPercent;
    double megabitsPerSecond;
};

inline Profile ProfileNamed(const std::string& name) {
    if (name == "3g") return {"3g", 300, 50, 1, 1.5};
    if (name == "clear") return {"clear", 0, 0, 0, 0};
    return {name, 50, 10, 0.1, 20};  // 4g, and the train between its cuts
}

class Network {
public:
    Network(const std::string& profile, const std::string& tag)
        : name("lmob-" + std::to_string(::getpid()) + "-" + tag) {
        RunScript({"stale"});
        ScriptResult up = RunScript({"up", name, profile});
        if (up.code == 0) {
            isUp = true;
        } else {
            error = "mobile-net up " + name + " " + profile + ": " + up.output;
            RunScript({"down", name});
        }
    }
    ~Network() { RunScript({"down", name}); }
    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;

    bool IsUp() const { return isUp; }
    const std::string& Error() const { return error; }
    const std::string& Name() const { return name; }

    // The command line that runs a program in the phone's or the server's
    // namespace.
    std::vector<std::string> InPhone(const std::vector<std::string>& arguments) const {
        return In(name + "-cli", arguments);
    }
    std::vector<std::string> InServer(const std::vector<std::string>& arguments) const {
        return In(name + "-srv", arguments);
    }

    // Cuts the phone's link (every packet dropped, both ways) or mends it.
    bool Cut(bool on) const { return RunScript({"cut", name, on ? "on" : "off"}, 20).code == 0; }

private:
    static std::vector<std::string> In(const std::string& ns, const std::vector<std::string>& arguments) {
        std::vector<std::string> command = {"/usr/sbin/ip", "netns", "exec", ns};
        if (!fs::exists(command[0])) command[0] = "/sbin/ip";
        command.insert(command.end(), arguments.begin(), arguments.end());
        return command;
    }

    std::string name;
    bool isUp = false;
    std::string error;
};

// One request in nginx's access log.
struct Request {
    int port = 0;  // 443: the primary address, 8443: the backup
    std::string method;
    std::string path;
    std::string range;  // the Range header, empty when none
    int status = 0;
    int64_t bodyBytes = 0;  // body bytes nginx sent
};

class Servers {
public:
    // Serves cdnFolder and answers the hot patch request with hotPatchConfig;
    // work holds the certificates, the configuration and the logs.
    Servers(const Network& net, const fs::path& bin, const fs::path& work, const fs::path& hotPatchConfig,
            const fs::path& cdnFolder)
        : work(work) {
        fs::create_directories(work / "logs");
        ScriptResult certs = RunCertificates();
        if (certs.code != 0) {
            error = "certificates: " + certs.output;
            return;
        }
        devServer = std::make_unique<ChildProcess>(ChildProcess::Options{
            .arguments = net.InServer({(bin / "launcher-devserver").string(), "--port", "0", "--config",
                                       hotPatchConfig.string(), "--root", cdnFolder.string()}),
            .error = Stream::AppendTo(work / "logs" / "devserver.err")});
        auto line = devServer->WaitForLine("listening on ", 30);
        if (!line) {
            error = "launcher-devserver did not start (see " + (work / "logs" / "devserver.err").string() + ")";
            return;
        }
        const std::string devOrigin = line->substr(line->find("listening on ") + 13);
        WriteConfig(devOrigin, cdnFolder);
        nginx = std::make_unique<ChildProcess>(
            ChildProcess::Options{.arguments = net.InServer({"/usr/sbin/nginx", "-p", work.string() + "/", "-c",
                                                             (work / "nginx.conf").string(), "-g", "daemon off;"}),
                                  .output = Stream::AppendTo(work / "logs" / "nginx.out"),
                                  .error = Stream::SameAsOutput()});
        // Up to 20 seconds for the phone to reach nginx through the link.
        for (int tries = 0; tries < 40; ++tries) {
            ChildProcess probe(
                {.arguments = net.InPhone({"curl", "-s", "-o", "/dev/null", "--max-time", "3", "--cacert",
                                           CaFile().string(), "-w", "%{http_code}", Origin + "/"}),
                 .error = Stream::Null()});
            auto code = probe.Wait(10);
            if (code == 0 && probe.Output() != "000") {
                running = true;
                return;
            }
            if (nginx->HasEnded()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        error = "the phone could not reach nginx on " + Origin + " (see " + (work / "logs").string() + ")";
    }
    ~Servers() {
        if (nginx) nginx->Stop(10);
        if (devServer) devServer->Stop(10);
    }
    Servers(const Servers&) = delete;
    Servers& operator=(const Servers&) = delete;

    bool IsRunning() const { return running; }
    const std::string& Error() const { return error; }
    // The authority the phone trusts for the server's certificate.
    fs::path CaFile() const { return work / "certs" / "ca.pem"; }

    // Every request so far, in order.
    std::vector<Request> Requests() const {
        std::vector<Request> requests;
        std::istringstream lines(TestSupport::ReadText(work / "logs" / "access.log"));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            Request request;
            std::string range;
            fields >> request.port >> request.method >> request.path >> range >> request.status >> request.bodyBytes;
            if (range.size() >= 2 && range.front() == '"') range = range.substr(1, range.size() - 2);
            request.range = range == "-" ? "" : range;
            requests.push_back(request);
        }
        return requests;
    }
    // Forgets the requests logged so far.
    void ClearRequests() const { std::ofstream(work / "logs" / "access.log", std::ios::trunc); }

private:
    ScriptResult RunCertificates() const {
        // A throw-away authority and a certificate for the server's address.
        const fs::path dir = work / "certs";
        fs::create_directories(dir);
        const std::string d = dir.string();
        const std::string script =
            "set -e; cd '" + d +
            "'; "
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
            "-subj /CN=mobile-test-authority -keyout ca-key.pem -out ca.pem; "
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=" +
            ServerAddress +
            " -keyout server-key.pem -out server.csr; "
            "printf 'subjectAltName=IP:" +
            ServerAddress +
            "\\nbasicConstraints=CA:FALSE\\n' > server.ext; "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial -days 2 "
            "-extfile server.ext -out server.pem";
        ChildProcess child({.arguments = {"/bin/sh", "-c", script}, .error = Stream::SameAsOutput()});
        ScriptResult result;
        result.code = child.Wait(60).value_or(-1);
        result.output = child.Output();
        return result;
    }

    void WriteConfig(const std::string& devOrigin, const fs::path& cdnFolder) const {
        const std::string w = work.string();
        std::ofstream out(work / "nginx.conf", std::ios::trunc);
        out << "worker_processes 1;\n"
            << "error_log " << w << "/logs/error.log warn;\n"
            << "pid " << w << "/nginx.pid;\n"
            << "events { worker_connections 256; }\n"
            << "http {\n"
            << "  log_format mobile '$server_port $request_method $uri \"$http_range\" $status $body_bytes_sent';\n"
            << "  access_log " << w << "/logs/access.log mobile;\n"
            << "  default_type application/octet-stream;\n"
            << "  sendfile on;\n"
            << "  client_body_temp_path " << w << "/client_body;\n"
            << "  proxy_temp_path " << w << "/proxy;\n"
            << "  fastcgi_temp_path " << w << "/fastcgi;\n"
            << "  uwsgi_temp_path " << w << "/uwsgi;\n"
            << "  scgi_temp_path " << w << "/scgi;\n"
            << "  server {\n"
            << "    listen " << ServerAddress << ":443 ssl;\n"
            << "    listen " << ServerAddress << ":8443 ssl;\n"
            << "    ssl_certificate " << w << "/certs/server.pem;\n"
            << "    ssl_certificate_key " << w << "/certs/server-key.pem;\n"
            << "    root " << cdnFolder.string() << ";\n"
            << "    location = /getBunble { proxy_pass " << devOrigin << "; }\n"
            << "  }\n"
            << "}\n";
    }

    fs::path work;
    std::unique_ptr<ChildProcess> devServer;
    std::unique_ptr<ChildProcess> nginx;
    bool running = false;
    std::string error;
};

// A train's link: once the anchor holds (checked every 20 ms), the link is
// cut for cutSeconds, then up for upSeconds, then cut again, and so on,
// until Stop or the object goes; the link is then mended.
class CutSchedule {
public:
    // progress, when given, is the transfer's count of bytes so far: the
    // schedule then notes how long after each mend the transfer moved again.
    CutSchedule(const Network& net, std::function<bool()> anchor, double cutSeconds, double upSeconds,
                std::function<int64_t()> progress = {})
        : net(net),
          anchor(std::move(anchor)),
          progress(std::move(progress)),
          cutSeconds(cutSeconds),
          upSeconds(upSeconds) {
        thread = std::thread([this] { Run(); });
    }
    ~CutSchedule() { Stop(); }
    CutSchedule(const CutSchedule&) = delete;
    CutSchedule& operator=(const CutSchedule&) = delete;

    void Stop() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        if (thread.joinable()) thread.join();
    }
    // Cuts begun so far.
    int Cuts() const { return cuts.load(); }
    // Whether a cut or mend command failed.
    bool Failed() const { return failed.load(); }
    // For each mend after which the transfer moved again within the link's
    // up time: the seconds from the mend to the first new byte. Read after
    // Stop.
    const std::vector<double>& ResumeDelays() const { return resumeDelays; }

private:
    // Waits up to that long; false when stopping.
    bool Sleep(double seconds) {
        std::unique_lock lock(mutex);
        return !wake.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stopping; });
    }

    void Run() {
        while (!anchor())
            if (!Sleep(0.02)) return;
        for (;;) {
            if (!net.Cut(true)) failed = true;
            ++cuts;
            bool going = Sleep(cutSeconds);
            if (!net.Cut(false)) failed = true;
            if (!going || !Up()) return;
        }
    }

    // The link's up time, watching for the transfer to move again; false
    // when stopping.
    bool Up() {
        if (!progress) return Sleep(upSeconds);
        const auto mended = std::chrono::steady_clock::now();
        const auto until = mended + std::chrono::duration<double>(upSeconds);
        const int64_t before = progress();
        bool moved = false;
        while (std::chrono::steady_clock::now() < until) {
            if (!moved && progress() > before) {
                moved = true;
                resumeDelays.push_back(
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - mended).count());
            }
            if (!Sleep(0.02)) return false;
        }
        return true;
    }

    const Network& net;
    std::function<bool()> anchor;
    std::function<int64_t()> progress;
    double cutSeconds, upSeconds;
    std::vector<double> resumeDelays;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::atomic<int> cuts{0};
    std::atomic<bool> failed{false};
    std::thread thread;
};

// The size of a file, 0 when it is not there.
inline int64_t SizeOf(const fs::path& path) {
    std::error_code error;
    auto size = fs::file_size(path, error);
    return error ? 0 : static_cast<int64_t>(size);
}

}  // namespace Mobile
