/*
 * Exercises resumable archive downloads against a local server that can cut a response short or
 * slow it down. Each test writes random bytes to the CDN folder, interrupts the download, then
 * starts another job on the same temp path, so the partial file is the only state carried from one
 * attempt to the next. Recovery is covered within one process, over HTTPS, and across two
 * processes after a kill. Faults have to be set before the job starts, and the final bytes are
 * compared with the source.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Certificates.h"
#include "DownloadTestSupport.h"
#include "platform/engine/web/WebRequest.h"
#include "support/ChildProcess.h"

namespace {

using namespace DownloadTest;

TEST_F(DownloadFixture, A64MiBArchiveBrokenAtRandomPointsEndsByteIdentical) {
    const size_t size = 64 * 1024 * 1024;
    std::vector<uint8_t> remote = RandomBytes(size, 64);
    WriteFile(cdn() / "big.zip", remote);
    fs::path path = temp() / "big.zip.temp";
    // The fixed seed matters: eight draws of up to 12 MiB could total 96 MiB, and the archive
    // would then complete before all eight breaks had happened. A new seed or range must keep
    // their sum below 64 MiB.
    std::mt19937 random(20240601);
    std::uniform_int_distribution<int64_t> breakPoint(1, 12 * 1024 * 1024);

    int failures = 0;
    std::shared_ptr<ZipOutcome> outcome;
    // Each failed job is retried by a new one, as the update driver does; each
    // attempt breaks off at a new random point until the file is complete.
    for (int round = 0; round < 100; ++round) {
        CdnService::Faults faults;
        faults.breakAfterBytes = breakPoint(random);
        // Rounds 0 to 7 each get one break; from round 8 on nothing is cut, so the remainder can
        // finish. The limit of 100 only bounds the loop.
        faults.breakCount = round < 8 ? 1 : 0;
        server->Cdn().SetFaults(faults);
        outcome = std::make_shared<ZipOutcome>();
        StartZip(Url("big.zip"), path, outcome);
        ASSERT_TRUE(RunUntilDone(*outcome));
        if (outcome->successes == 1) break;
        // A request to delete the file would throw away the progress the next round builds on.
        ASSERT_FALSE(outcome->deleteFile) << outcome->error;
        ++failures;
        // What is on disk is always a prefix of the remote file.
        ASSERT_TRUE(HoldsPrefixOf(path, remote)) << "after break " << failures;
    }
    ASSERT_EQ(outcome->successes, 1);
    EXPECT_GE(failures, 8);
    EXPECT_TRUE(outcome->data == remote);
    EXPECT_TRUE(ReadBytes(path) == remote);
}

TEST_F(DownloadFixture, AnArchiveOverHttpsResumesAfterABreak) {
    auto generated = GenerateCertificates((folder.Path() / "certs").string());
    ASSERT_TRUE(generated) << generated.Error();
    CertificateFiles certificates = *generated;
    DevServer secure(DevServer::Options{0, certificates.certFile, certificates.keyFile, cdn().string()});
    ASSERT_TRUE(secure.Start()) << secure.Error();
    ASSERT_TRUE(WaitUntilServing(secure.Port()));
    // The setting is static rather than per request, so it has to be in place before the first job
    // connects.
    Platform::WebRequest::SetExtraCaFile(certificates.caFile);

    std::vector<uint8_t> remote = RandomBytes(3 * 1024 * 1024, 33);
    WriteFile(cdn() / "pack.zip", remote);
    fs::path path = temp() / "pack.zip.temp";
    CdnService::Faults faults;
    faults.breakAfterBytes = 1000000;
    faults.breakCount = 1;
    secure.Cdn().SetFaults(faults);

    auto first = std::make_shared<ZipOutcome>();
    StartZip(secure.Origin() + "/pack.zip", path, first);
    ASSERT_TRUE(RunUntilDone(*first));
    EXPECT_EQ(first->failures, 1);
    // The exact size shows that every byte received before the break was on disk by the time the
    // failure was reported.
    EXPECT_EQ(fs::file_size(path), 1000000u);

    auto second = std::make_shared<ZipOutcome>();
    StartZip(secure.Origin() + "/pack.zip", path, second);
    ASSERT_TRUE(RunUntilDone(*second));
    EXPECT_EQ(second->successes, 1);
    EXPECT_TRUE(second->data == remote);
    Platform::WebRequest::SetExtraCaFile("");
    secure.Stop();
}

// The probe with both its outputs in the file.
std::unique_ptr<TestSupport::ChildProcess> Spawn(const std::vector<std::string>& args, const fs::path& outputFile) {
    return std::make_unique<TestSupport::ChildProcess>(
        TestSupport::ChildProcess::Options{.arguments = args,
                                           .output = TestSupport::Stream::ToFile(outputFile),
                                           .error = TestSupport::Stream::SameAsOutput()});
}

TEST_F(DownloadFixture, AProcessKilledMidDownloadIsResumedByTheNext) {
    const char* binDir = std::getenv("LAUNCHER_BIN_DIR");
    ASSERT_NE(binDir, nullptr);
    std::string probe = std::string(binDir) + "/download_probe";
    ASSERT_TRUE(fs::exists(probe));

    const size_t size = 8 * 1024 * 1024;
    const int64_t piece = 1024 * 1024;
    std::vector<uint8_t> remote = RandomBytes(size, 88);
    WriteFile(cdn() / "pack.zip", remote);
    fs::path path = temp() / "pack.zip.temp";
    fs::path output = folder.Path() / "received.bin";

    // Two attempts break off after 1 MiB each and are saved; the third
    // trickles in and streams to the file until the process is killed.
    CdnService::Faults faults;
    faults.breakAfterBytes = piece;
    faults.breakCount = 2;
    // At 2 MiB per second the last 6 MiB take about three seconds, which leaves the 10 ms polling
    // below ample time to catch the transfer midway.
    faults.bytesPerSecond = 2 * 1024 * 1024;
    server->Cdn().SetFaults(faults);

    // At least three tries are needed: two that break and the one that gets killed.
    auto first = Spawn({probe, Url("pack.zip"), path.string(), output.string(), "5"}, folder.Path() / "first.log");
    ASSERT_TRUE(first->Started()) << first->Error();
    // Killed once the third transfer has streamed a good part of a piece.
    bool thirdStreaming = false;
    for (int wait = 0; wait < 3000 && !thirdStreaming; ++wait) {
        std::error_code error;
        // The threshold is 2 MiB plus 256 KiB, or 2359296 bytes, more than the two broken attempts
        // can leave behind.
        thirdStreaming = Requests("GET").size() >= 3 && fs::file_size(path, error) > uintmax_t(2 * piece + piece / 4);
        if (!thirdStreaming) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    first->Kill();
    ASSERT_TRUE(thirdStreaming) << ReadText(folder.Path() / "first.log");
    ASSERT_NE(first->EndSignal(), 0);
    // The probe writes its output only after a successful download, so no such file may exist yet.
    EXPECT_FALSE(fs::exists(output));
    // Longer than what the two saved attempts left, and still a prefix.
    const uintmax_t kept = fs::file_size(path);
    ASSERT_GT(kept, static_cast<uintmax_t>(2 * piece)) << ReadText(folder.Path() / "first.log");
    ASSERT_LT(kept, size);
    EXPECT_TRUE(ReadBytes(path) == Prefix(remote, kept));

    server->Cdn().SetFaults({});
    // With a single try, the new process has to finish from the partial file at once.
    auto second = Spawn({probe, Url("pack.zip"), path.string(), output.string(), "1"}, folder.Path() / "second.log");
    ASSERT_TRUE(second->Started()) << second->Error();
    std::optional<int> secondCode = second->Wait(120);
    std::string secondLog = ReadText(folder.Path() / "second.log");
    ASSERT_TRUE(secondCode && second->EndSignal() == 0 && *secondCode == 0) << secondLog;
    EXPECT_NE(secondLog.find("开启断点续传，已下载的数据长度：" + std::to_string(kept)), std::string::npos)
        << secondLog;
    // Offsets count from zero, so the kept length is also the first missing byte: 2400000 bytes on
    // disk ask for "bytes=2400000-".
    EXPECT_EQ(Requests("GET").back().range, "bytes=" + std::to_string(kept) + "-");
    EXPECT_TRUE(ReadBytes(output) == remote);
    EXPECT_TRUE(ReadBytes(path) == remote);
}

}  // namespace
