// End-to-end: the real launcher executable on the demo's releases, served by
// the real dev server on 127.0.0.1.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "DemoWorld.h"
#include "hot_update/HotUpdate.h"
#include "hot_update/HotUpdateConfig.h"

namespace {

using namespace E2e;
using Framework::Inner::HotUpdate;
using Framework::Inner::HotUpdateConfig;

const std::string kGameStart = "[GameStart]: 游戏开始运行！";
const std::string kDownloadStart = "[下载]: 开始下载：https://";

std::string GameStartLine(const std::string& contentVersion) { return "(内容版本 " + contentVersion + ")"; }
std::string CodeVersionLine(const std::string& codeVersion) { return "(代码版本 " + codeVersion + ")"; }

// Where the code loader reads the game module from: the persistent
// "HotUpdateDlls" folder, where an update installs it, or the package.
std::string PersistentModuleRead(DemoWorld& world) {
    return "[下载]: 开始下载：file:///" + (world.Data() / "HotUpdateDlls" / "HotUpdate.dll").string();
}
std::string PackageModuleRead(DemoWorld& world) {
    return "[下载]: 开始下载：jar:file://" + world.Package().string() + "!/assets/HotUpdateDlls/HotUpdate.dll";
}

HotUpdateConfig InstalledConfig(DemoWorld& world) {
    auto config = HotUpdateConfig::FromJsonText(ReadText(world.Data() / "HotUpdateConfig.json"));
    return config.value_or(HotUpdateConfig{});
}

HotUpdateConfig ReleaseConfig(DemoWorld& world, const std::string& release) {
    auto config = HotUpdateConfig::FromJsonText(ReadText(world.Release(release) / "HotUpdateConfig.json"));
    return config.value_or(HotUpdateConfig{});
}

struct LaunchTest : ::testing::Test {
    DemoWorld world;

    void SetUp() override {
        ASSERT_TRUE(world.StartServer());
        ASSERT_TRUE(world.MakeRelease("v1", world.Content() / "release-v1.json"));
        ASSERT_TRUE(world.MakeRelease("v2", world.Content() / "release-v2.json"));
        world.InstallPackage("v1");
    }

    // The game ran: it announced itself with its content and code versions,
    // walked the account flow to the go-ahead and ended the launch with 0.
    void ExpectGameStarted(const LaunchResult& result, const std::string& contentVersion,
                           const std::string& codeVersion) {
        EXPECT_EQ(result.exitCode, 0) << result.log;
        EXPECT_EQ(CountLines(result.log, kGameStart), 1) << result.log;
        EXPECT_EQ(CountLines(result.log, GameStartLine(contentVersion)), 1) << result.log;
        EXPECT_EQ(CountLines(result.log, CodeVersionLine(codeVersion)), 1) << result.log;
        EXPECT_EQ(CountLines(result.log, "[GameStart]: 登录完成"), 1) << result.log;
        EXPECT_EQ(CountLines(result.log, "[GameStart]: 实名认证通过，游戏进行中。"), 1) << result.log;
        EXPECT_EQ(CountLines(result.output, kGameStart), 1) << result.output;
    }
};

TEST_F(LaunchTest, AFreshInstallRunsFromThePackage) {
    world.Serve("v1");
    LaunchResult result = world.Launch();
    ExpectGameStarted(result, "1", "1");
    EXPECT_EQ(CountLines(result.log, kDownloadStart), 0);
    EXPECT_EQ(InstalledConfig(world), ReleaseConfig(world, "v1"));
    EXPECT_EQ(ReadText(world.Data() / "AllPackData.txt"), "HotUpdateDlls|NormalAsset|Maps|Music|");
    // The code came from the package.
    EXPECT_FALSE(fs::exists(world.Data() / "HotUpdateDlls"));
    EXPECT_EQ(CountLines(result.log, PackageModuleRead(world)), 1) << result.log;
    EXPECT_EQ(CountLines(result.log, "开始下载：file:///"), 0) << result.log;
}

TEST_F(LaunchTest, AnUpdateDownloadsTheChangedAndAddedPacksAndASecondLaunchStartsAtOnce) {
    world.Serve("v2");
    LaunchResult first = world.Launch();
    // The update's code runs at once, read from the persistent folder.
    ExpectGameStarted(first, "2", "2");
    EXPECT_EQ(CountLines(first.log, kDownloadStart), 3) << first.log;
    EXPECT_EQ(CountLines(first.log, "HotUpdateDlls_2.zip"), 1);
    EXPECT_EQ(CountLines(first.log, "NormalAsset_2.zip"), 1);
    EXPECT_EQ(CountLines(first.log, "Voices_1.zip"), 1);
    EXPECT_EQ(CountLines(first.log, PersistentModuleRead(world)), 1) << first.log;
    EXPECT_EQ(CountLines(first.log, "开始下载：jar:file://"), 0) << first.log;
    EXPECT_EQ(InstalledConfig(world), ReleaseConfig(world, "v2"));
    EXPECT_TRUE(fs::exists(world.Data() / "Voices" / "greeting.txt"));
    EXPECT_TRUE(fs::exists(world.Data() / "NormalAsset" / "gameentry_assets.unity3d"));
    EXPECT_TRUE(ReadText(world.Data() / "HotUpdateDlls" / "HotUpdate.dll") ==
                ReadText(world.Content() / "v2" / "HotUpdateDlls" / "HotUpdate.dll"));
    for (const std::string& name : HotUpdate::AOTMetaAssemblyNames())
        EXPECT_TRUE(fs::exists(world.Data() / "HotUpdateDlls" / name)) << name;
    // The pack list is the one in force before the update.
    EXPECT_EQ(ReadText(world.Data() / "AllPackData.txt"), "HotUpdateDlls|NormalAsset|Maps|Music|");

    LaunchResult second = world.Launch();
    ExpectGameStarted(second, "2", "2");
    EXPECT_EQ(CountLines(second.log, kDownloadStart), 0) << second.log;
    EXPECT_EQ(CountLines(second.log, PersistentModuleRead(world)), 1) << second.log;
    EXPECT_EQ(ReadText(world.Data() / "AllPackData.txt"), "HotUpdateDlls|NormalAsset|Music|Voices|");
}

TEST_F(LaunchTest, AModuleTamperedWithAfterAnUpdateIsDownloadedAgainAtTheNextLaunch) {
    world.Serve("v2");
    ExpectGameStarted(world.Launch(), "2", "2");
    // Swapped for another build that loads just as well: only its digest
    // tells it apart.
    fs::path module = world.Data() / "HotUpdateDlls" / "HotUpdate.dll";
    fs::copy_file(world.Content() / "HotUpdateDlls" / "HotUpdate.dll", module, fs::copy_options::overwrite_existing);

    LaunchResult repaired = world.Launch();
    ExpectGameStarted(repaired, "2", "2");
    EXPECT_EQ(CountLines(repaired.log, "[GameEntry]: 文件HotUpdate.dllMD5码检验不通过！"), 1) << repaired.log;
    EXPECT_EQ(CountLines(repaired.log, kDownloadStart), 1) << repaired.log;
    EXPECT_EQ(CountLines(repaired.log, "HotUpdateDlls_2.zip"), 1) << repaired.log;
    EXPECT_EQ(CountLines(repaired.log, PersistentModuleRead(world)), 1) << repaired.log;
    EXPECT_TRUE(ReadText(module) == ReadText(world.Content() / "v2" / "HotUpdateDlls" / "HotUpdate.dll"));
}

TEST_F(LaunchTest, AModulePutIntoThePersistentFolderNeverRuns) {
    // Version 1 runs its code from the package. Another build put into the
    // persistent folder by someone else does not match the digest the
    // installed configuration lists: the launch's verification replaces it
    // with the listed build before the code loader reads it.
    world.Serve("v1");
    ExpectGameStarted(world.Launch(), "1", "1");
    fs::path module = world.Data() / "HotUpdateDlls" / "HotUpdate.dll";
    fs::create_directories(module.parent_path());
    for (const auto& entry : fs::directory_iterator(world.Content() / "v2" / "HotUpdateDlls"))
        fs::copy_file(entry.path(), module.parent_path() / entry.path().filename());

    LaunchResult result = world.Launch();
    ExpectGameStarted(result, "1", "1");
    EXPECT_EQ(CountLines(result.log, "[GameEntry]: 文件HotUpdate.dllMD5码检验不通过！"), 1) << result.log;
    EXPECT_EQ(CountLines(result.log, kDownloadStart), 1) << result.log;
    EXPECT_EQ(CountLines(result.log, "HotUpdateDlls_1.zip"), 1) << result.log;
    EXPECT_EQ(CountLines(result.log, PersistentModuleRead(world)), 1) << result.log;
    EXPECT_EQ(CountLines(result.output, CodeVersionLine("2")), 0) << result.output;
    EXPECT_TRUE(ReadText(module) == ReadText(world.Content() / "HotUpdateDlls" / "HotUpdate.dll"));
}

TEST_F(LaunchTest, ADamagedInstalledFileIsRepairedAtTheNextLaunch) {
    world.Serve("v2");
    ExpectGameStarted(world.Launch(), "2", "2");
    fs::path damaged = world.Data() / "Voices" / "greeting.txt";
    std::string good = ReadText(damaged);
    std::ofstream(damaged, std::ios::binary | std::ios::trunc) << "damaged";

    LaunchResult repaired = world.Launch();
    ExpectGameStarted(repaired, "2", "2");
    EXPECT_EQ(CountLines(repaired.log, "[GameEntry]: 文件greeting.txtMD5码检验不通过！"), 1) << repaired.log;
    EXPECT_EQ(CountLines(repaired.log, kDownloadStart), 1) << repaired.log;
    EXPECT_EQ(CountLines(repaired.log, "Voices_1.zip"), 1);
    EXPECT_EQ(ReadText(damaged), good);
}

TEST_F(LaunchTest, ALaunchKilledDuringADownloadIsResumedByTheNextLaunch) {
    // A pack large enough to be caught mid-download on a slowed server.
    fs::create_directories(world.Content() / "v2" / "Movies");
    {
        std::mt19937 random(7);
        std::ofstream blob(world.Content() / "v2" / "Movies" / "intro.bin", std::ios::binary);
        for (int i = 0; i < 3 * 1024 * 1024; ++i) blob.put(static_cast<char>(random()));
    }
    fs::path description = world.EditDescription(
        "release-v2.json", "v2-movies", "{}", R"([{"AssetName": "Movies", "AssetVer": "1", "Folder": "v2/Movies"}])");
    ASSERT_TRUE(world.MakeRelease("v2m", description));
    world.Serve("v2m");

    // Every answer breaks off after 1 MB, which the launcher keeps in the
    // partial file; its retry resumes from there and trickles in, and the
    // launch is killed without warning meanwhile.
    ASSERT_TRUE(world.StartServer({"--break-after", "1000000", "--break-count", "-1", "--bytes-per-second", "300000"}));
    {
        auto launch = world.StartLaunch();
        bool resuming = false;
        for (int i = 0; i < 1200 && !resuming; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            resuming = CountLines(world.LastLog(), "[DownloadMachine]:开启断点续传") > 0;
        }
        ASSERT_TRUE(resuming) << world.LastLog();
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        launch->Signal(SIGKILL);
        launch->Wait(10);
    }
    fs::path partial = world.Data() / "Temp" / "Movies.temp";
    ASSERT_TRUE(fs::exists(partial));
    // What the broken-off answer brought, and what trickled in after it: the
    // bytes reach the disk as they arrive, so the kill loses none of them.
    const uintmax_t kept = fs::file_size(partial);
    EXPECT_GT(kept, 1000000u);
    EXPECT_EQ(InstalledConfig(world), ReleaseConfig(world, "v1"));

    ASSERT_TRUE(world.StartServer());
    LaunchResult resumed = world.Launch(120);
    ExpectGameStarted(resumed, "2", "2");
    EXPECT_EQ(CountLines(resumed.log, "[DownloadMachine]:开启断点续传，已下载的数据长度：" + std::to_string(kept) + ","), 1)
        << resumed.log;
    EXPECT_TRUE(ReadText(world.Data() / "Movies" / "intro.bin") ==
                ReadText(world.Content() / "v2" / "Movies" / "intro.bin"));
    EXPECT_EQ(InstalledConfig(world), ReleaseConfig(world, "v2m"));
    // Emptied after the verification.
    EXPECT_FALSE(fs::exists(partial));
}

TEST_F(LaunchTest, ANewPackageWithAnotherShopVerRemovesTheOldPacks) {
    world.Serve("v2");
    ExpectGameStarted(world.Launch(), "2", "2");
    ASSERT_TRUE(fs::exists(world.Data() / "Voices"));
    ASSERT_TRUE(fs::exists(world.Data() / "HotUpdateDlls" / "HotUpdate.dll"));

    ASSERT_TRUE(world.MakeRelease("v3", world.EditDescription("release-v1.json", "v3", R"({"ShopVer": 2})")));
    world.InstallPackage("v3");
    world.Serve("v3");
    LaunchResult result = world.Launch();
    // The new package's own code runs again.
    ExpectGameStarted(result, "1", "1");
    EXPECT_FALSE(fs::exists(world.Data() / "Voices"));
    EXPECT_FALSE(fs::exists(world.Data() / "HotUpdateDlls" / "HotUpdate.dll"));
    EXPECT_EQ(CountLines(result.log, PackageModuleRead(world)), 1) << result.log;
    EXPECT_FALSE(fs::exists(world.Data() / "NormalAsset" / "gameentry_assets.unity3d"));
    EXPECT_EQ(InstalledConfig(world).ShopVer, 2);
    EXPECT_EQ(CountLines(result.log, kDownloadStart), 0) << result.log;
}

}  // namespace
