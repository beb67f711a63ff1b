#pragma once

// Shared pieces of the download tests: a temporary data folder, random file
// contents, an nginx static server run as a child process, and a host
// component for jobs built outside the manager.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "DevServer.h"
#include "download/Download.h"
#include "platform/base/Log.h"
#include "platform/engine/Component.h"
#include "platform/engine/Engine.h"
#include "support/Files.h"
#include "support/Nginx.h"
#include "support/Ports.h"
#include "support/TempFolder.h"

namespace DownloadTest {

namespace fs = std::filesystem;
using TestSupport::FolderAccess;
using TestSupport::Nginx;
using TestSupport::ReadBytes;
using TestSupport::ReadText;
using TestSupport::TempFolder;
using TestSupport::WaitUntilServing;
using TestSupport::WriteFile;

inline std::vector<uint8_t> RandomBytes(size_t size, unsigned seed) {
    std::mt19937_64 random(seed);
    std::vector<uint64_t> words(size / 8 + 1);
    for (auto& word : words) word = random();
    std::vector<uint8_t> bytes(size);
    std::memcpy(bytes.data(), words.data(), size);
    return bytes;
}

// Whether the file holds the first bytes of the remote file and nothing else.
inline bool HoldsPrefixOf(const fs::path& path, const std::vector<uint8_t>& remote) {
    std::vector<uint8_t> held = ReadBytes(path);
    // std::equal: an empty file's bytes have no data pointer for memcmp.
    return held.size() <= remote.size() && std::equal(held.begin(), held.end(), remote.begin());
}

inline std::vector<uint8_t> Prefix(const std::vector<uint8_t>& bytes, size_t count) {
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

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
        engine->App().persistentDataPath = folder.Text();
        server = std::make_unique<DevServer>(DevServer::Options{0, "", "", cdn().string()});
        ASSERT_TRUE(server->Start()) << server->Error();
        ASSERT_TRUE(WaitUntilServing(server->Port()));
    }
    void TearDown() override {
        if (server) server->Stop();
        engine.reset();
        server.reset();
    }

    fs::path cdn() const { return folder.Path() / "cdn"; }
    fs::path temp() const { return folder.Path() / "Temp"; }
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

    TempFolder folder{std::string("download_") + ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                      FolderAccess::ReadableByAll};
    std::unique_ptr<Platform::Engine> engine;
    std::unique_ptr<DevServer> server;
    Platform::LogCapture log;
};

}  // namespace DownloadTest
