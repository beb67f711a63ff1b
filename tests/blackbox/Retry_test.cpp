// "重试" where the failure comes back at once: an origin that refuses the
// connection, or a server that answers 503 before anything else. Pinned to
// one CPU, the network thread has often failed the retry's request before
// the main thread takes its next step. The dialog must then come back and
// wait for its answer; a retry may never end the launch by closing the
// dialog its own failure opened.
//
// Every case answers "重试" once and then the dialog's way out, so a sound
// run shows the dialog twice and quits (exit 10). LAUNCHER_RETRY_REPEATS
// runs each case that many times (default 1).

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "BlackBox.h"
#include "Zips.h"

namespace {

using namespace BlackBox;

// A port nothing listens on: the connection is refused at once.
const char* const kRefusedOrigin = "https://127.0.0.1:1";

const char* const kSdkDialog = "网络连接失败，请确保网络畅通";
const char* const kHotPatchDialog = "资源更新失败，请选择是否要重试更新";
const char* const kDownloadDialog = "下载失败！当前网络不佳，可以切换网络环境再重试！";

struct RetryCase {
    const char* name;
    const char* dialog;
    std::vector<std::string> serverFaults;
    // Points the hot patch service, or the packs, at the refused origin.
    void (*prepare)(World& world);
    std::vector<std::string> answers;
    const char* sdkProfile = "";
};

void PrintTo(const RetryCase& c, std::ostream* out) { *out << c.name; }

void NothingToPrepare(World&) {}

void RefuseTheHotPatchService(World& world) {
    nlohmann::json settings = nlohmann::json::parse(ReadText(world.SettingsFile()));
    settings["productionHost"] = kRefusedOrigin;
    settings["testHost"] = kRefusedOrigin;
    WriteText(world.SettingsFile(), settings.dump(2));
}

void RefuseThePacks(World& world) {
    nlohmann::json config = world.ServedConfig();
    for (nlohmann::json& pack : config["AllNormalAssets"]) {
        pack["DownloadUrl"] = std::string(kRefusedOrigin) + "/{0}.zip";
        pack["DownloadUrl_Backup"] = std::string(kRefusedOrigin) + "/backup/{0}.zip";
    }
    world.WriteServedConfig(config);
}

// The SDK's start-up fails twice, at once.
const char* const kSdkFailsTwice =
    R"({"callbackDelaySeconds": 0, "initOutcomes": [{"success": false}, {"success": false}, {"success": false}]})";

const RetryCase kRetryCases[] = {
    {"SdkStartUpFailsAtOnce", kSdkDialog, {}, NothingToPrepare, {"重试", "退出"}, kSdkFailsTwice},
    {"HotPatchOriginRefuses", kHotPatchDialog, {}, RefuseTheHotPatchService, {"重试", "取消"}},
    {"HotPatchAnswers503", kHotPatchDialog, {"--http-status", "503"}, NothingToPrepare, {"重试", "取消"}},
    {"PackOriginRefuses", kDownloadDialog, {}, RefuseThePacks, {"确定", "重试", "退出"}},
    {"PacksAnswer503",
     kDownloadDialog,
     {"--head-status", "503", "--get-status", "503"},
     NothingToPrepare,
     {"确定", "重试", "退出"}},
};

int Repeats() {
    const char* text = std::getenv("LAUNCHER_RETRY_REPEATS");
    int repeats = text ? std::atoi(text) : 1;
    return repeats > 0 ? repeats : 1;
}

struct RetryOnOneCpu : ::testing::TestWithParam<RetryCase> {};

TEST_P(RetryOnOneCpu, BringsTheDialogBackUntilItIsAnswered) {
    const RetryCase& c = GetParam();
    if (!CanPinToACpu()) GTEST_SKIP() << "taskset (util-linux) is missing to pin the launcher to one CPU";
    World world;
    ASSERT_TRUE(world.Start(c.serverFaults));
    c.prepare(world);
    for (int repeat = 0; repeat < Repeats(); ++repeat) {
        SCOPED_TRACE("run " + std::to_string(repeat + 1));
        RunResult run = world.Launch(
            {.answers = c.answers, .autoConfirm = false, .sdkProfile = c.sdkProfile, .cpu = FirstAllowedCpu()});
        ExpectSound(world, std::string("RetryOnOneCpu/") + c.name, run,
                    {.installAllowed = false, .namedAllowed = true, .servedVersion = false, .namedTexts = {c.dialog}});
        EXPECT_EQ(run.exitCode, 10) << run.command << "\n" << run.output;
        EXPECT_EQ(std::count(run.dialogs.begin(), run.dialogs.end(), std::string(c.dialog)), 2) << run.output;
        ASSERT_TRUE(run.report.is_object());
        EXPECT_EQ(run.report.value("outcome", ""), "quit") << run.report.dump(2);
    }
}

INSTANTIATE_TEST_SUITE_P(BlackBox, RetryOnOneCpu, ::testing::ValuesIn(kRetryCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Incompressible bytes, the same for every run.
std::string NoiseOf(size_t size) {
    std::mt19937 noise(20270104);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(noise() & 0xff);
    return bytes;
}

// A link that breaks off after every 1,500 bytes but moves on: each retry
// under --auto resumes and adds to the partial file, so each is answered at
// once, for as long as it takes, and the pack arrives.
TEST(BlackBoxAutomaticAnswers, ARetryThatMadeProgressIsAnsweredAtOnceUntilThePacksArrive) {
    World world;
    ASSERT_TRUE(world.Start({"--break-after", "1500"}));
    nlohmann::json config = world.ServedConfig();
    nlohmann::json shipped = nlohmann::json::parse(ReadText(world.Demo().Release("v1") / "HotUpdateConfig.json"));
    World::Pack(config, "HotUpdateDlls") = World::Pack(shipped, "HotUpdateDlls");
    world.WriteServedConfig(config);
    ASSERT_TRUE(ServeEntries(world, "Voices", {{"greeting.txt", NoiseOf(12000)}}));
    RunResult run = world.Launch({.maxSeconds = 40});
    EXPECT_EQ(run.exitCode, 0) << run.command << "\n" << run.output;
    EXPECT_EQ(VerifyInstall(run.dataFolder, world.Demo().Package()), std::vector<std::string>{});
    ASSERT_TRUE(run.report.is_object()) << run.output;
    int failures = 0;
    for (const nlohmann::json& dialog : run.report["dialogs"])
        if (dialog.value("content", "") == kDownloadDialog) ++failures;
    // More failures in a row than the automatic answers would give a
    // dialog that keeps coming back without progress.
    EXPECT_GT(failures, 5) << run.report.dump(2);
    for (const nlohmann::json& dialog : run.report["dialogs"]) {
        EXPECT_EQ(dialog.value("answered_by", ""), "--auto") << dialog.dump();
        EXPECT_FALSE(dialog.contains("waited_ms")) << dialog.dump();
    }
}

}  // namespace
