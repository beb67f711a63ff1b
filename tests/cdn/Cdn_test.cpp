// The launcher executable on the demo's releases, delivered through a real
// caching CDN edge (nginx with proxy_cache, and its slice module) in front
// of an origin. Each case ends in a verified install or a named outcome (a
// dialog and an exit code), and no installed or partial file is ever made
// of two different objects.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "CdnWorld.h"
#include "hot_update/HotUpdateConfig.h"

namespace {

using namespace Cdn;
using E2e::CountLines;
using E2e::LaunchResult;
using E2e::ReadText;
using Framework::Inner::HotUpdateConfig;

const std::string kGameStart = "[GameStart]: 游戏开始运行！";
const std::string kDamagedDialog = "部分文件损坏！需要重新下载！";
const std::string kDownloadFailedDialog = "下载失败！当前网络不佳，可以切换网络环境再重试！";

void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void WriteRandom(const fs::path& path, size_t bytes, unsigned seed) {
    fs::create_directories(path.parent_path());
    std::mt19937 random(seed);
    std::ofstream blob(path, std::ios::binary | std::ios::trunc);
    for (size_t i = 0; i < bytes; ++i) blob.put(static_cast<char>(random()));
}

// The end of a log, for failure messages.
std::string Tail(const std::string& text, size_t lines = 25) {
    size_t at = text.size();
    for (size_t seen = 0; at > 0 && seen <= lines; --at)
        if (text[at - 1] == '\n') ++seen;
    return text.substr(at);
}

HotUpdateConfig ParseConfig(const std::string& text) {
    return HotUpdateConfig::FromJsonText(text).value_or(HotUpdateConfig{});
}

struct CdnTest : ::testing::Test {
    CdnWorld world;
    E2e::DemoWorld& demo = world.Demo();

    void StartWorld(OriginKind origin = OriginKind::StaticNginx, ProxyOptions options = {},
                    const std::vector<std::string>& faults = {}) {
        ASSERT_TRUE(world.Start(origin, options, faults));
        ASSERT_TRUE(demo.MakeRelease("v1", demo.Content() / "release-v1.json"));
        ASSERT_TRUE(demo.MakeRelease("v2", demo.Content() / "release-v2.json"));
        world.NewDevice("v1");
    }

    // A release made from the demo's second one: each pack given here
    // replaces the pack of its name, or is added.
    bool MakeVariant(const std::string& name, const std::vector<nlohmann::json>& packs) {
        nlohmann::json description = nlohmann::json::parse(ReadText(demo.Content() / "release-v2.json"));
        for (const nlohmann::json& pack : packs) {
            bool replaced = false;
            for (auto& existing : description["Packs"]) {
                if (existing["AssetName"] == pack["AssetName"]) {
                    existing = pack;
                    replaced = true;
                }
            }
            if (!replaced) description["Packs"].push_back(pack);
        }
        fs::path path = demo.Content() / ("release-" + name + ".json");
        WriteText(path, description.dump(2));
        return demo.MakeRelease(name, path);
    }

    // A pack of random bytes, large enough to be caught mid-transfer.
    nlohmann::json MoviesPack(const std::string& version, const std::string& folder, unsigned seed,
                              size_t bytes = 3 * 1024 * 1024) {
        WriteRandom(demo.Content() / folder / "intro.bin", bytes, seed);
        return {{"AssetName", "Movies"}, {"AssetVer", version}, {"Folder", folder}};
    }

    // Voices with a greeting of its own.
    nlohmann::json VoicesPack(const std::string& version, const std::string& folder, const std::string& greeting) {
        WriteText(demo.Content() / folder / "greeting.txt", greeting);
        return {{"AssetName", "Voices"}, {"AssetVer", version}, {"Folder", folder}};
    }

    // The game ran on the served release, verified: exit 0, "GameStart"
    // once, and the served configuration installed.
    void ExpectVerifiedInstall(const LaunchResult& result) {
        EXPECT_EQ(result.exitCode, 0) << Tail(result.log);
        EXPECT_EQ(CountLines(result.log, kGameStart), 1) << Tail(result.log);
        EXPECT_EQ(ParseConfig(ReadText(demo.Data() / "HotUpdateConfig.json")), ParseConfig(world.ServedConfigText()));
    }

    // The launch stopped at this dialog with nothing to answer it, and
    // nothing claims the update: the installed configuration is still the
    // package's.
    void ExpectStoppedAt(const LaunchResult& result, const std::string& dialog) {
        EXPECT_EQ(result.exitCode, 20) << Tail(result.log);
        EXPECT_GE(CountLines(result.output, dialog), 1) << Tail(result.output);
        EXPECT_EQ(CountLines(result.log, kGameStart), 0) << Tail(result.log);
        EXPECT_EQ(ParseConfig(ReadText(demo.Data() / "HotUpdateConfig.json")),
                  ParseConfig(ReadText(demo.Release("v1") / "HotUpdateConfig.json")));
    }

    int CountEdge(const std::string& archive, const std::string& text) {
        int count = 0;
        for (const std::string& line : world.EdgeLines(archive))
            if (line.find(text) != std::string::npos) ++count;
        return count;
    }
};

TEST_F(CdnTest, AColdEdgeFetchesEachArchiveFromTheOriginAndTheUpdateInstalls) {
    StartWorld();
    world.Serve("v2");
    LaunchResult result = world.Launch({}, true);
    ExpectVerifiedInstall(result);
    for (const char* archive : {"HotUpdateDlls_2.zip", "NormalAsset_2.zip", "Voices_1.zip"}) {
        SCOPED_TRACE(archive);
        EXPECT_GE(CountEdge(archive, "GET"), 1);
        EXPECT_GE(CountEdge(archive, " MISS "), 1);
    }
    EXPECT_EQ(ReadText(demo.Data() / "Voices" / "greeting.txt"),
              ReadText(demo.Content() / "v2" / "Voices" / "greeting.txt"));
}

TEST_F(CdnTest, AWarmEdgeServesEveryArchiveWithoutTheOrigin) {
    StartWorld();
    world.Serve("v2");
    ExpectVerifiedInstall(world.Launch({}, true));

    // The origin loses its archives: only the edge's cache can answer now.
    for (const auto& entry : fs::directory_iterator(demo.Release("any").parent_path().parent_path() / "served" / "cdn"))
        fs::remove(entry.path());
    world.NewDevice("v1");
    const size_t seen = world.Edge().AccessLog().size();
    LaunchResult warm = world.Launch({}, true);
    ExpectVerifiedInstall(warm);
    std::vector<std::string> lines = world.Edge().AccessLog();
    ASSERT_GT(lines.size(), seen);
    for (size_t i = seen; i < lines.size(); ++i) {
        if (lines[i].find(".zip") == std::string::npos) continue;
        EXPECT_NE(lines[i].find(" HIT "), std::string::npos) << lines[i];
    }
}

TEST_F(CdnTest, AnEdgeThatAnswersARangeWithTheWholeFileNeverHasItAppendedToThePartialFile) {
    // Every answer of the origin breaks off after 1 MB at first.
    StartWorld(OriginKind::DevServer, {.ignoreRanges = true}, {"--break-after", "1000000", "--break-count", "-1"});
    ASSERT_TRUE(MakeVariant("v2m", {MoviesPack("1", "v2m/Movies", 7)}));
    world.Serve("v2m");
    // The first transfer breaks off; the player quits at the failure dialog.
    LaunchResult broken = world.Launch({"确定", "退出"}, false);
    EXPECT_EQ(broken.exitCode, 10) << Tail(broken.log);
    fs::path partial = demo.Data() / "Temp" / "Movies.temp";
    ASSERT_TRUE(fs::exists(partial)) << Tail(broken.log);
    const uintmax_t kept = fs::file_size(partial);
    ASSERT_GT(kept, 0u);
    ASSERT_LT(kept, 3u * 1024 * 1024);
    EXPECT_EQ(ReadText(partial), ArchiveBytes(demo, "v2m", "Movies_1.zip").substr(0, kept));

    // The origin is whole again; the edge answers the resumed GET's range
    // with 200 and the whole file.
    ASSERT_TRUE(world.RestartDevServer({}));
    LaunchResult resumed = world.Launch({}, true, 120);
    ExpectVerifiedInstall(resumed);
    EXPECT_GE(CountEdge("Movies_1.zip", "range=bytes=" + std::to_string(kept) + "- 200 "), 1)
        << testing::PrintToString(world.EdgeLines("Movies_1.zip"));
    EXPECT_TRUE(ReadText(demo.Data() / "Movies" / "intro.bin") ==
                ReadText(demo.Content() / "v2m" / "Movies" / "intro.bin"));
}

TEST_F(CdnTest, AStaleObjectUnderAnUnchangedAddressStopsAtTheDamagedDialogAndANewAddressInstalls) {
    StartWorld();
    world.Serve("v2");
    ExpectVerifiedInstall(world.Launch({}, true));  // the edge now holds Voices_1.zip

    // The next release changes Voices but keeps its version, so its archive
    // keeps its address: the edge goes on serving the old object.
    ASSERT_TRUE(MakeVariant("v2b", {VoicesPack("1", "v2b/Voices", "a greeting of the next release, longer")}));
    world.Serve("v2b");
    world.NewDevice("v1");
    LaunchResult stale = world.Launch({"确定", "确认"}, false);
    ExpectStoppedAt(stale, kDamagedDialog);
    EXPECT_EQ(CountLines(stale.log, "[GameEntry]: 文件greeting.txtMD5码检验不通过！"), 2) << stale.log;
    EXPECT_GE(CountEdge("Voices_1.zip", " HIT "), 2);

    // The same change under a version of its own has an address of its own.
    ASSERT_TRUE(MakeVariant("v2c", {VoicesPack("2", "v2b/Voices", "a greeting of the next release, longer")}));
    world.Serve("v2c");
    LaunchResult fresh = world.Launch({}, true);
    ExpectVerifiedInstall(fresh);
    EXPECT_EQ(ReadText(demo.Data() / "Voices" / "greeting.txt"), "a greeting of the next release, longer");
    EXPECT_GE(CountEdge("Voices_2.zip", " MISS "), 1);
}

TEST_F(CdnTest, HeadAndGetFromDifferentObjectsEndAtANamedDialogAndNeverInstall) {
    StartWorld(OriginKind::StaticNginx, {.headFromOrigin = true});
    ASSERT_TRUE(MakeVariant("v2r", {MoviesPack("1", "v2r/Movies", 1, 64 * 1024)}));
    world.Serve("v2r");
    ExpectVerifiedInstall(world.Launch({}, true));  // GET has cached Movies_1.zip
    const std::string oldArchive = ArchiveBytes(demo, "v2r", "Movies_1.zip");
    const std::string oldMovie = ReadText(demo.Content() / "v2r" / "Movies" / "intro.bin");

    struct Case {
        const char* name;
        size_t bytes;
        unsigned seed;
    };
    const Case cases[] = {
        // HEAD announces the origin's new, longer object; GET brings the old.
        {"another length", 128 * 1024, 2},
        // The same length: only the validators or the digests tell them apart.
        {"the same length", 64 * 1024, 3},
    };
    int variant = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string name = "v2h" + std::to_string(++variant);
        ASSERT_TRUE(MakeVariant(name, {MoviesPack("1", name + "/Movies", c.seed, c.bytes)}));
        if (c.bytes == 64 * 1024) {
            ASSERT_EQ(ArchiveBytes(demo, name, "Movies_1.zip").size(), oldArchive.size());
        }
        world.Serve(name);
        world.NewDevice("v1");
        LaunchResult result = world.Launch({"确定"}, false);
        // It stops at the download failure or the damaged-files dialog.
        EXPECT_EQ(result.exitCode, 20) << Tail(result.log);
        EXPECT_EQ(CountLines(result.output, kDownloadFailedDialog) + CountLines(result.output, kDamagedDialog), 1)
            << Tail(result.output);
        EXPECT_EQ(CountLines(result.log, kGameStart), 0);
        EXPECT_EQ(ParseConfig(ReadText(demo.Data() / "HotUpdateConfig.json")),
                  ParseConfig(ReadText(demo.Release("v1") / "HotUpdateConfig.json")));
        // Whatever reached the device is the cached object, never a mix.
        fs::path partial = demo.Data() / "Temp" / "Movies.temp";
        if (fs::exists(partial)) {
            std::string held = ReadText(partial);
            EXPECT_TRUE(held == oldArchive.substr(0, held.size()));
        }
        if (fs::exists(demo.Data() / "Movies" / "intro.bin")) {
            EXPECT_TRUE(ReadText(demo.Data() / "Movies" / "intro.bin") == oldMovie);
        }
        EXPECT_GE(CountEdge("Movies_1.zip", "HEAD /Movies_1.zip range=- 200 BYPASS"), 1);
    }
}

TEST_F(CdnTest, ASlicedEdgeThatHoldsAnOldSliceNeverSplicesItWithTheNewObject) {
    StartWorld(OriginKind::StaticNginx, {.sliceBytes = 1024 * 1024});
    ASSERT_TRUE(MakeVariant("v2m", {MoviesPack("1", "v2m/Movies", 7)}));
    world.Serve("v2m");
    // A player's first megabyte warms the edge's first slice only.
    {
        TestSupport::ChildProcess curl({.arguments = {"/usr/bin/curl", "-s", "-o", "/dev/null", "-r", "0-1000",
                                                      world.Edge().Origin() + "/Movies_1.zip"}});
        ASSERT_EQ(curl.Wait(30), 0);
    }
    // The release changes the object under the same address and length.
    ASSERT_TRUE(MakeVariant("v2n", {MoviesPack("1", "v2n/Movies", 8)}));
    world.Serve("v2n");
    LaunchResult result = world.Launch({"确定", "重试"}, false, 120);
    // The edge cannot join its old first slice to the new rest: the
    // transfer breaks off, the retry fares the same, and the launch stops at
    // the download dialog. Never an install of a spliced archive.
    ExpectStoppedAt(result, kDownloadFailedDialog);
    // The archive was never taken as downloaded: no spliced file reached the
    // unpacking.
    EXPECT_EQ(CountLines(result.log, "Movies资源下载成功"), 0)
        << testing::PrintToString(world.EdgeLines("Movies_1.zip")) << Tail(result.log, 40);
    fs::path partial = demo.Data() / "Temp" / "Movies.temp";
    if (fs::exists(partial)) {
        std::string held = ReadText(partial);
        std::string oldArchive = ArchiveBytes(demo, "v2m", "Movies_1.zip");
        std::string newArchive = ArchiveBytes(demo, "v2n", "Movies_1.zip");
        EXPECT_TRUE(held == oldArchive.substr(0, held.size()) || held == newArchive.substr(0, held.size()));
    }
    EXPECT_FALSE(fs::exists(demo.Data() / "Movies" / "intro.bin"));
}

}  // namespace
