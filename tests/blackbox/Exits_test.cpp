// The ways a launch ends besides the road itself: a second launcher on the
// same data folder, a stop signal in the middle of a download, and a
// failure that no automatic answer gets past. Each ends in a named outcome
// with its report, and the data folder is left for the next launch to
// finish the install.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "BlackBox.h"
#include "support/TempFolder.h"

namespace {

using namespace BlackBox;
using namespace std::chrono_literals;

const Expect kInstall{.installAllowed = true, .namedAllowed = false};
const Expect kNamed{.installAllowed = false, .namedAllowed = true};

// Waits (bounded) until the file holds at least that many bytes.
bool WaitForSize(const fs::path& file, uintmax_t bytes, std::chrono::milliseconds bound) {
    for (auto until = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(5ms)) {
        std::error_code error;
        uintmax_t size = fs::file_size(file, error);
        if (!error && size >= bytes) return true;
    }
    return false;
}

// A world whose "Voices" pack takes seconds to arrive at the paced server,
// in every build, so a test can act while it downloads.
bool StartSlowWorld(World& world) {
    world.Demo().AddNoise("v2/Voices/noise.bin", 600'000);
    return world.Start({"--bytes-per-second", "100000"});
}

fs::path VoicesPartialFile(World& world) { return world.Data() / "Temp" / "Voices.temp"; }

TEST(BlackBoxExits, ASecondLauncherLeavesAtOnceAndTheFirstInstalls) {
    World world;
    ASSERT_TRUE(StartSlowWorld(world));
    auto first = world.StartLaunch({.maxSeconds = 90});
    ASSERT_TRUE(WaitForSize(VoicesPartialFile(world), 1, 60s)) << "the download never began";

    // The second launcher, on the same data folder, with files of its own
    // outside the world.
    TestSupport::TempFolder second("second-launcher");
    TestSupport::ChildProcess launcher(
        {.arguments = {(fs::path(LAUNCHER_BIN_DIR) / "launcher").string(), "--data-dir", world.Data().string(),
                       "--package", world.Demo().Package().string(), "--settings", world.SettingsFile().string(),
                       "--auto", "--log", (second.Path() / "launcher.log").string(), "--report",
                       (second.Path() / "report.json").string(), "--max-seconds", "60"},
         .folder = second.Path(),
         .error = TestSupport::Stream::SameAsOutput()});
    std::optional<int> code = launcher.Wait(60);
    EXPECT_EQ(code, 20) << launcher.Output();
    const std::string inUse = "the data folder " + world.Data().string() + " is in use by another launcher (process ";
    EXPECT_NE(launcher.Output().find("launcher: " + inUse), std::string::npos) << launcher.Output();
    nlohmann::json report = nlohmann::json::parse(ReadText(second.Path() / "report.json"), nullptr, false);
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["outcome"], "data folder in use");
    // No stage began: no request was sent, no dialog shown.
    EXPECT_TRUE(report["stages"].empty()) << report.dump(2);
    EXPECT_TRUE(report["dialogs"].empty()) << report.dump(2);
    EXPECT_EQ(launcher.Output().find("[对话框]"), std::string::npos) << launcher.Output();
    std::string secondLog = ReadText(second.Path() / "launcher.log");
    EXPECT_EQ(secondLog.find("[GameEntry]"), std::string::npos) << secondLog;
    EXPECT_NE(secondLog.find("[error] [Launcher]: " + inUse), std::string::npos) << secondLog;

    // The first, undisturbed, installs.
    ExpectSound(world, "SecondLauncher/First", world.Finish(*first), kInstall);
}

struct SignalCase {
    const char* name;
    int signal;
    int exitCode;
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

const SignalCase kSignalCases[] = {
    {"SIGINT", SIGINT, 130},
    {"SIGTERM", SIGTERM, 143},
    {"SIGHUP", SIGHUP, 129},
};

struct StoppedDownload : ::testing::TestWithParam<SignalCase> {};

// Stopped while a pack downloads: the run ends by itself, says where it
// was, keeps what had arrived, and the next launch completes the install.
TEST_P(StoppedDownload, IsReportedAndTheNextLaunchInstalls) {
    const SignalCase& c = GetParam();
    World world;
    ASSERT_TRUE(StartSlowWorld(world));
    auto child = world.StartLaunch({.maxSeconds = 90});
    ASSERT_TRUE(WaitForSize(VoicesPartialFile(world), 100'000, 60s)) << "the download never got far";
    child->Signal(c.signal);
    RunResult stopped = world.Finish(*child);
    EXPECT_EQ(child->EndSignal(), 0) << "it was ended by the signal instead of ending itself";
    EXPECT_EQ(stopped.exitCode, c.exitCode) << stopped.output;
    ExpectSound(world, std::string("Stopped") + c.name, stopped, kNamed);
    ASSERT_TRUE(stopped.report.is_object()) << stopped.output;
    EXPECT_EQ(stopped.report["outcome"], "interrupted");
    EXPECT_EQ(stopped.report["stage"], nlohmann::json({{"name", "download"}, {"pack", "Voices"}}))
        << stopped.report.dump(2);
    EXPECT_NE(stopped.report.value("message", "").find(std::string("interrupted by ") + c.name), std::string::npos);
    // The bytes that had arrived are kept for the resume.
    std::error_code error;
    EXPECT_GE(fs::file_size(VoicesPartialFile(world), error), 100'000u);
    ExpectSound(world, std::string("Stopped") + c.name + "/Relaunch", world.Launch({.maxSeconds = 90}), kInstall);
}

INSTANTIATE_TEST_SUITE_P(BlackBox, StoppedDownload, ::testing::ValuesIn(kSignalCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The hot patch service fails every request: --auto answers the retry
// dialog with waits that grow, and gives up, instead of asking as fast as
// the frames run.
TEST(BlackBoxExits, AutomaticAnswersBackOffFromAPersistentFailureAndGiveUp) {
    World world;
    ASSERT_TRUE(world.Start({"--http-status", "500"}));
    RunResult run = world.Launch({.maxSeconds = 200});
    ExpectSound(world, "PersistentFailureUnderAuto", run, kNamed);
    EXPECT_EQ(run.exitCode, 20);
    ASSERT_TRUE(run.report.is_object()) << run.output;
    EXPECT_EQ(run.report["outcome"], "gave up");
    ASSERT_EQ(run.dialogs.size(), 9u) << run.report.dump(2);
    for (const std::string& dialog : run.dialogs) EXPECT_EQ(dialog, "资源更新失败，请选择是否要重试更新");
    int64_t waited = 0;
    for (const nlohmann::json& dialog : run.report["dialogs"]) waited += dialog.value("waited_ms", int64_t(0));
    EXPECT_EQ(waited, 91'000);
    EXPECT_NE(run.log.find("[error] [Launcher]: gave up"), std::string::npos);
}

}  // namespace
