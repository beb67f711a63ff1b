// What the run report says a download cost: for each pack the archive's
// size and the bytes this run received of it, also for a download that the
// time limit cut off, and for one resumed from its partial file.

#include <gtest/gtest.h>

#include <random>

#include "BlackBox.h"
#include "Zips.h"

namespace {

using namespace BlackBox;

const Expect kInstall{.installAllowed = true, .namedAllowed = false};

// Incompressible bytes, the same for every run.
std::string NoiseOf(size_t size) {
    std::mt19937 noise(20261225);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(noise() & 0xff);
    return bytes;
}

// The report's one download stage of the pack.
nlohmann::json DownloadOf(const nlohmann::json& report, const std::string& pack) {
    nlohmann::json found;
    for (const nlohmann::json& stage : E2e::Stages(report, "download"))
        if (stage.value("pack", "") == pack) {
            EXPECT_TRUE(found.is_null()) << "two download stages of " << pack << ": " << report.dump(2);
            found = stage;
        }
    return found;
}

TEST(BlackBoxReport, ADownloadReportsTheArchiveSizeAndTheBytesThisRunReceivedEvenWhenCutOffOrResumed) {
    World world;
    // The pack takes a minute at this pace: the time limit cuts it off.
    ASSERT_TRUE(world.Start({"--bytes-per-second", "50000"}));
    // Voices is the one pack to download: the code and the entry bundle stay
    // those the package ships.
    nlohmann::json config = world.ServedConfig();
    nlohmann::json shipped = nlohmann::json::parse(ReadText(world.Demo().Release("v1") / "HotUpdateConfig.json"));
    for (const char* pack : {"HotUpdateDlls", "NormalAsset"}) World::Pack(config, pack) = World::Pack(shipped, pack);
    world.WriteServedConfig(config);
    ASSERT_TRUE(ServeEntries(world, "Voices", {{"greeting.txt", NoiseOf(3 << 20)}}));
    const int64_t archiveSize = World::Pack(config = world.ServedConfig(), "Voices")["AssetSize"];
    const fs::path partial = world.Data() / "Temp" / "Voices.temp";

    RunResult cut = world.Launch({.maxSeconds = 15});
    ASSERT_EQ(cut.exitCode, 124) << cut.output;
    nlohmann::json unfinished = DownloadOf(cut.report, "Voices");
    ASSERT_TRUE(unfinished.is_object()) << cut.report.dump(2);
    EXPECT_EQ(unfinished["outcome"], "unfinished");
    EXPECT_EQ(unfinished["archive_bytes"], archiveSize);
    ASSERT_TRUE(fs::exists(partial));
    const int64_t kept = static_cast<int64_t>(fs::file_size(partial));
    std::cout << "[matrix] CutOffDownload: " << unfinished.value("bytes", -1) << " bytes reported, " << kept
              << " kept of " << archiveSize << std::endl;
    ASSERT_GT(kept, 0);
    ASSERT_LT(kept, archiveSize) << "the pack was not cut off";
    // What arrived is reported; all of it reached the partial file.
    EXPECT_GT(unfinished.value("bytes", int64_t(0)), 0) << unfinished.dump();
    EXPECT_LE(unfinished.value("bytes", int64_t(0)), kept) << unfinished.dump();

    // At full speed the relaunch resumes: the server sends only the rest.
    ASSERT_TRUE(world.Restart());
    RunResult resumed = world.Launch();
    ExpectSound(world, "ResumedDownloadReport", resumed, kInstall);
    nlohmann::json download = DownloadOf(resumed.report, "Voices");
    ASSERT_TRUE(download.is_object()) << resumed.report.dump(2);
    EXPECT_EQ(download["outcome"], "ok");
    EXPECT_EQ(download["archive_bytes"], archiveSize);
    EXPECT_EQ(download["bytes"], archiveSize - kept) << download.dump();
}

}  // namespace
