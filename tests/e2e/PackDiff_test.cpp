// launcher-pack diff against a real run: what the tool says a device on the
// demo's version 1 does when version 2 is published is what the launcher
// then does.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "DemoWorld.h"
#include "archive/Zip.h"
#include "hot_update/HotUpdateConfig.h"
#include "support/ZipOutcome.h"

namespace {

using namespace E2e;
using Framework::Inner::HotUpdateConfig;

using Unpacked = TestSupport::UnzipOutcome;

// The names a log names between the two texts, one per line, in order.
std::vector<std::string> NamesBetween(const std::string& log, const std::string& before, const std::string& after) {
    std::vector<std::string> names;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        size_t start = line.find(before);
        if (start == std::string::npos) continue;
        start += before.size();
        size_t end = line.find(after, start);
        if (end != std::string::npos) names.push_back(line.substr(start, end - start));
    }
    return names;
}

std::vector<std::string> Names(const nlohmann::json& packs) {
    std::vector<std::string> names;
    for (const auto& pack : packs) names.push_back(pack.at("AssetName").get<std::string>());
    return names;
}

std::string ArchivePassword() {
    return nlohmann::json::parse(ReadText(fs::path(LAUNCHER_SOURCE_DIR) / "demo" / "launcher-settings.json"))
        .at("archivePassword")
        .get<std::string>();
}

TEST(PackDiff, TheDiffOfTheDemosReleasesIsWhatTheLauncherDownloadsAndDeletes) {
    DemoWorld world;
    ASSERT_TRUE(world.StartServer());
    ASSERT_TRUE(world.MakeRelease("v1", world.Content() / "release-v1.json"));
    ASSERT_TRUE(world.MakeRelease("v2", world.Content() / "release-v2.json"));

    // A device on version 1: its package, a launch that installed v1's
    // configuration, and every v1 pack in the persistent folder (as if each
    // had been downloaded), so that each removal shows in the log.
    world.InstallPackage("v1");
    world.Serve("v1");
    ASSERT_EQ(world.Launch().exitCode, 0);
    auto v1 = HotUpdateConfig::FromJsonText(ReadText(world.Release("v1") / "HotUpdateConfig.json"));
    ASSERT_TRUE(v1);
    for (const auto& pack : v1->AllNormalAssets) {
        Unpacked unpacked;
        Framework::Inner::Zip::DecompressFile((world.Release("v1") / "cdn" / (pack.FolderName + ".zip")).string(),
                                              (world.Data() / pack.AssetName).string(), &unpacked, ArchivePassword());
        ASSERT_TRUE(unpacked.ok) << pack.AssetName;
    }

    std::vector<std::string> arguments = {(fs::path(LAUNCHER_BIN_DIR) / "launcher-pack").string(), "diff",
                                          world.Release("v1").string(), world.Release("v2").string(), "--json"};
    TestSupport::ChildProcess tool({.arguments = arguments});
    ASSERT_EQ(tool.Wait(60), 0);
    nlohmann::json diff = nlohmann::json::parse(tool.Output());
    ASSERT_FALSE(diff["download"].empty());
    ASSERT_FALSE(diff["delete"].empty());

    world.Serve("v2");
    LaunchResult run = world.Launch();
    ASSERT_EQ(run.exitCode, 0) << run.log;
    EXPECT_EQ(NamesBetween(run.log, "[GameEntry]: ", "资源下载成功！"), Names(diff["download"])) << run.log;
    EXPECT_EQ(NamesBetween(run.log, "存在旧资源文件夹", "，删除其下的所有旧资源文件！"), Names(diff["delete"]))
        << run.log;
    EXPECT_EQ(NamesBetween(run.log, "[GameEntry]: 当前资源", "与服务器版本相同，无需更新！"), Names(diff["kept"]))
        << run.log;
    for (const auto& pack : diff["delete"])
        EXPECT_FALSE(fs::exists(world.Data() / pack["AssetName"].get<std::string>()));
    // The dialog the player was asked is the one the tool showed.
    EXPECT_EQ(diff["updateDialog"]["shown"], true);
    EXPECT_NE(run.output.find(diff["updateDialog"]["text"].get<std::string>()), std::string::npos) << run.output;
    EXPECT_EQ(diff["package"]["replaced"], false);
    EXPECT_EQ(CountLines(run.log, "[GameEntry]：尝试删除旧资源..."), 0) << run.log;
}

}  // namespace
