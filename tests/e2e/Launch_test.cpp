// End-to-end: the real launcher executable on the demo's releases, served by
// the real dev server on 127.0.0.1.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "DemoWorld.h"
#include "hot_update/HotUpdate.h"
#include "hot_update/HotUpdateConfig.h"

namespace {

using namespace E2e;
using Framework::Inner::HotUpdate;
using Framework::Inner::HotUpdateConfig;

const std::string kGameStart = "[GameStart]: 游戏开始运行！";
using Packs = std::vector<std::string>;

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
        // Every line of the log starts with its time and level, the lines of
        // a record that spans several (a configuration's JSON) too.
        const std::regex lineStart(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d \[(info|warning|error)\] )");
        std::istringstream logLines(result.log);
        int lines = 0, wrong = 0;
        for (std::string line; std::getline(logLines, line); ++lines)
            if (!std::regex_search(line, lineStart) && ++wrong <= 3) ADD_FAILURE() << "log line: " << line;
        EXPECT_GT(lines, 0);
        EXPECT_EQ(wrong, 0) << "of " << lines << " lines";
        // The report is UTF-8 as it reads, without \u escapes.
        std::string reportText = ReadText(world.ReportPath());
        EXPECT_EQ(reportText.find("\\u"), std::string::npos) << reportText;
        for (const nlohmann::json& dialog : result.report.value("dialogs", nlohmann::json::array()))
            EXPECT_NE(reportText.find(dialog.value("content", "")), std::string::npos) << dialog.dump();
        // The report: the game held the launch and ended it with 0; every
        // stage of the road ran once and passed (a verification that found
        // damaged packs runs again after they were downloaded again).
        const nlohmann::json& report = result.report;
        ASSERT_TRUE(report.is_object()) << result.log;
        EXPECT_EQ(report["exit_code"], 0);
        EXPECT_EQ(report["outcome"], "game ended");
        Packs road;
        for (const nlohmann::json& stage : report["stages"]) {
            bool repeatedCheck = stage["name"] == "verification" && stage["outcome"] == "damaged";
            if (!repeatedCheck) {
                EXPECT_EQ(stage["outcome"], "ok") << stage.dump();
            }
            EXPECT_GE(stage["start_ms"].get<int64_t>(), 0);
            EXPECT_GE(stage["duration_ms"].get<int64_t>(), 0);
            if (stage["name"] != "download" && stage["name"] != "unpack" && !repeatedCheck)
                road.push_back(stage["name"]);
        }
        EXPECT_EQ(road, (Packs{"splash", "sdk_start", "configuration", "hot_patch_request", "plan", "verification",
                               "hand_over"}))
            << report.dump(2);
        // Each verification gives its frames: one file a frame at most, and
        // the longest frame within the stage, its work within the frame.
        int64_t verificationFrames = 0;
        for (const nlohmann::json& check : Stages(report, "verification")) {
            verificationFrames += check.value("frames", int64_t{0});
            const int64_t longest = check.value("longest_frame_us", int64_t{-1});
            EXPECT_GE(check.value("frames", int64_t{0}), 1) << check.dump();
            EXPECT_GE(longest, 0) << check.dump();
            EXPECT_LE(longest, check["duration_ms"].get<int64_t>() * 1000 + 1000) << check.dump();
            EXPECT_GE(check.value("longest_frame_work_us", int64_t{-1}), 0) << check.dump();
            EXPECT_LE(check.value("longest_frame_work_us", int64_t{-1}), longest) << check.dump();
        }
        EXPECT_GE(verificationFrames, CountLines(result.log, "校验通过！")) << report.dump(2);
        EXPECT_EQ(report["installed_version"]["GameVer"], InstalledConfig(world).GameVer);
    }

    // The packs the report's plan and download stages name.
    static int64_t Planned(const nlohmann::json& report, const std::string& key) {
        std::vector<nlohmann::json> plans = Stages(report, "plan");
        return plans.empty() ? -1 : plans.back().value(key, int64_t{-1});
    }
};

TEST_F(LaunchTest, AFreshInstallRunsFromThePackage) {
    world.Serve("v1");
    LaunchResult result = world.Launch();
    ExpectGameStarted(result, "1", "1");
    EXPECT_EQ(DownloadedPacks(result.report), Packs{}) << result.report.dump(2);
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
    EXPECT_EQ(DownloadedPacks(first.report), (Packs{"HotUpdateDlls", "NormalAsset", "Voices"})) << first.report.dump(2);
    for (const nlohmann::json& download : Stages(first.report, "download")) {
        std::string pack = download["pack"];
        std::string version = pack == "Voices" ? "1" : "2";
        EXPECT_EQ(download["outcome"], "ok") << download.dump();
        EXPECT_EQ(download["attempts"], 1) << download.dump();
        EXPECT_EQ(download["addresses"], nlohmann::json::array({world.Origin() + "/" + pack + "_" + version + ".zip"}));
        // The whole archive came in this run.
        EXPECT_EQ(download["archive_bytes"], ReleaseConfig(world, "v2").GetAssetHotUpdateData(pack)->AssetSize);
        EXPECT_EQ(download["bytes"], ReleaseConfig(world, "v2").GetAssetHotUpdateData(pack)->AssetSize);
        std::vector<nlohmann::json> unpacked;
        for (const nlohmann::json& unpack : Stages(first.report, "unpack"))
            if (unpack["pack"] == pack) unpacked.push_back(unpack);
        ASSERT_EQ(unpacked.size(), 1u) << pack;
        EXPECT_EQ(unpacked[0]["outcome"], "ok");
    }
    // The update dialog, confirmed.
    ASSERT_EQ(first.report["dialogs"].size(), 1u) << first.report.dump(2);
    EXPECT_EQ(first.report["dialogs"][0]["answer"], "确定");
    EXPECT_EQ(first.report["dialogs"][0]["answered_by"], "--auto");
    EXPECT_EQ(first.report["installed_version"]["packs"]["Voices"], "1");
    EXPECT_EQ(first.report["installed_version"]["packs"]["NormalAsset"], "2");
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
    EXPECT_EQ(DownloadedPacks(second.report), Packs{}) << second.report.dump(2);
    EXPECT_TRUE(second.report["dialogs"].empty()) << second.report.dump(2);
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
    EXPECT_EQ(DownloadedPacks(repaired.report), Packs{"HotUpdateDlls"}) << repaired.report.dump(2);
    EXPECT_EQ(Stages(repaired.report, "download")[0]["addresses"][0], world.Origin() + "/HotUpdateDlls_2.zip");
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
    EXPECT_EQ(DownloadedPacks(result.report), Packs{"HotUpdateDlls"}) << result.report.dump(2);
    EXPECT_EQ(Stages(result.report, "download")[0]["addresses"][0], world.Origin() + "/HotUpdateDlls_1.zip");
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
    EXPECT_EQ(DownloadedPacks(repaired.report), Packs{"Voices"}) << repaired.report.dump(2);
    // The first check found it, the second passed.
    std::vector<nlohmann::json> checks = Stages(repaired.report, "verification");
    ASSERT_EQ(checks.size(), 2u) << repaired.report.dump(2);
    EXPECT_EQ(checks[0]["outcome"], "damaged");
    EXPECT_EQ(checks[0]["damaged_packs"], nlohmann::json::array({"Voices"}));
    EXPECT_EQ(checks[1]["outcome"], "ok");
    EXPECT_EQ(Stages(repaired.report, "download")[0]["addresses"][0], world.Origin() + "/Voices_1.zip");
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
    EXPECT_EQ(
        CountLines(resumed.log, "[DownloadMachine]:开启断点续传，已下载的数据长度：" + std::to_string(kept) + ","), 1)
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
    EXPECT_EQ(DownloadedPacks(result.report), Packs{}) << result.report.dump(2);
}

TEST_F(LaunchTest, TheReportOfAQuitOnTheUpdateDialogStopsAtThePlan) {
    world.Serve("v2");
    LaunchResult result = world.LaunchAnswering({"取消"});
    EXPECT_EQ(result.exitCode, 10) << result.log;
    const nlohmann::json& report = result.report;
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["exit_code"], 10);
    EXPECT_EQ(report["outcome"], "quit");
    EXPECT_EQ(report["message"], "the app quit (QuitGame)");
    EXPECT_EQ(Planned(report, "packs_to_download"), 3);
    EXPECT_EQ(Planned(report, "packs_to_delete"), 1);
    EXPECT_EQ(DownloadedPacks(report), Packs{});
    EXPECT_TRUE(Stages(report, "verification").empty());
    ASSERT_EQ(report["dialogs"].size(), 1u) << report.dump(2);
    EXPECT_EQ(report["dialogs"][0]["buttons"], nlohmann::json::array({"确定", "取消"}));
    EXPECT_EQ(report["dialogs"][0]["answer"], "取消");
    EXPECT_EQ(report["dialogs"][0]["answered_by"], "--answer");
    // Nothing was installed: the package's version stays.
    EXPECT_EQ(report["installed_version"]["packs"]["NormalAsset"], "1");
}

TEST_F(LaunchTest, TheReportOfAFailedDownloadNamesItsAttemptsAddressesAndTheUnansweredDialog) {
    world.Serve("v2");
    ASSERT_TRUE(world.StartServer({"--get-status", "503"}));
    // Confirm the update, retry once; the second failure finds no answer.
    LaunchResult result = world.LaunchAnswering({"确定", "重试"});
    EXPECT_EQ(result.exitCode, 20) << result.log;
    const nlohmann::json& report = result.report;
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["exit_code"], 20);
    EXPECT_EQ(report["outcome"], "no way forward");
    EXPECT_NE(report["message"].get<std::string>().find("no --answer is left"), std::string::npos);
    std::vector<nlohmann::json> downloads = Stages(report, "download");
    ASSERT_EQ(downloads.size(), 1u) << report.dump(2);
    EXPECT_EQ(downloads[0]["pack"], "HotUpdateDlls");
    EXPECT_EQ(downloads[0]["outcome"], "unfinished");
    EXPECT_EQ(downloads[0]["attempts"], 2);
    EXPECT_EQ(downloads[0]["addresses"], nlohmann::json::array({world.Origin() + "/HotUpdateDlls_2.zip"}));
    EXPECT_FALSE(downloads[0]["errors"].empty());
    // No byte of the archive came, only the bodies of the error answers.
    EXPECT_EQ(downloads[0]["archive_bytes"],
              ReleaseConfig(world, "v2").GetAssetHotUpdateData("HotUpdateDlls")->AssetSize);
    ASSERT_TRUE(downloads[0].contains("bytes")) << downloads[0].dump();
    EXPECT_LT(downloads[0]["bytes"].get<int64_t>(), 1024) << downloads[0].dump();
    EXPECT_TRUE(Stages(report, "unpack").empty());
    ASSERT_EQ(report["dialogs"].size(), 3u) << report.dump(2);
    EXPECT_EQ(report["dialogs"][1]["content"], "下载失败！当前网络不佳，可以切换网络环境再重试！");
    EXPECT_EQ(report["dialogs"][1]["answer"], "重试");
    EXPECT_TRUE(report["dialogs"][2]["answer"].is_null());
    EXPECT_EQ(report["installed_version"]["packs"]["HotUpdateDlls"], "1");
}

TEST_F(LaunchTest, TheReportIsOneWholeDocumentWrittenByReplacingTheFile) {
    world.Serve("v1");
    LaunchResult first = world.Launch();
    ASSERT_TRUE(first.report.is_object());
    EXPECT_EQ(first.report["format"], "launcher-run-report/1");
    EXPECT_FALSE(first.report["started_at"].get<std::string>().empty());
    EXPECT_GE(first.report["duration_ms"].get<int64_t>(), first.report["stages"].back()["start_ms"].get<int64_t>());
    // The temporary file it was written to was renamed over the report.
    for (const auto& entry : fs::directory_iterator(world.Data().parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

}  // namespace
