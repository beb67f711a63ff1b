// The launcher on a phone's network: the real executable in the phone's
// network namespace, the release on nginx in the server's, joined by a link
// with a mobile network's delay, jitter, bandwidth and loss (mobile-net).
// From an empty data folder, the demo's v2 with a pack of incompressible
// content must install over 4G, over 3G and on a train whose link is cut for
// 10 s at a time, without a failure dialog; a cut longer than the stall limit
// must show the download's failure dialog, and "重试" must resume from the
// partial file.
//
// The sizes are small by default, to keep the suite fast; the benchmark
// bench_mobile runs the full 30 MiB on every profile. Knobs (environment):
//   LAUNCHER_MOBILE_MIB         the pack's content in MiB for every profile
//                               (default: 30 over 4G, 3 over 3G, 16 on the train)
//   LAUNCHER_MOBILE_TRAIN_UP    seconds the train's link is up between two
//                               10 s cuts (default 10; a real train: 50)
//
// Needs root, ip netns, vde2 and nftables: without them each test is skipped
// and says why.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "MobileNet.h"
#include "blackbox/BlackBox.h"
#include "e2e/DemoWorld.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using TestSupport::ChildProcess;
using TestSupport::ReadText;
using TestSupport::Stream;

const char* const kUpdateDialog = "检查到有资源文件需要更新";
const char* const kFailureDialog = "下载失败！当前网络不佳，可以切换网络环境再重试！";
const char* const kFailureLogLine = "[GameEntry]: 当前资源Voices下载失败！err: ";
const char* const kStalled = "The connection stalled: no data for 60 seconds";
// A cut that outlasts the stall limit also leaves the last minute under the
// low-speed floor; on a loaded machine that check may fire first. Either
// ends the attempt the same way.
const char* const kTooSlow = "The transfer was too slow: under ";
const char* const kHotPatchRequest = "KorrinGettingHotPatch ready to get the hot patch";
const char* const kSdkReady = "vantor sdk init success";
constexpr int64_t kMiB = 1024 * 1024;

double EnvironmentNumber(const char* name, double fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    double value = std::strtod(text, &end);
    return end && *end == 0 && value > 0 ? value : fallback;
}

std::string ArchivePassword() {
    return json::parse(ReadText(fs::path(LAUNCHER_SOURCE_DIR) / "demo" / "launcher-settings.json"))
        .at("archivePassword")
        .get<std::string>();
}

struct LaunchRun {
    std::optional<int> exitCode;
    std::string output;
    std::string log;
    std::string events;
    json report;
    std::vector<json> dialogs;
    std::string command;
};

// The demo's releases, v2 with a Voices pack of incompressible content,
// served in the server's namespace; the phone has v1's package and nothing
// else.
class MobileWorld {
public:
    // False with the reason when the machine cannot build the network (the
    // test skips) or something did not start (the test fails).
    bool Start(const std::string& profile, int64_t contentBytes, std::string& skip, std::string& error) {
        if (auto why = Mobile::Unavailable()) {
            skip = *why;
            return false;
        }
        demo.AddNoise("v2/Voices/noise.bin", static_cast<size_t>(contentBytes));
        const std::vector<std::string> origins = {"--cdn", Mobile::Origin, "--cdn-backup", Mobile::BackupOrigin};
        if (!demo.MakeRelease("v1", demo.Content() / "release-v1.json", origins) ||
            !demo.MakeRelease("v2", demo.Content() / "release-v2.json", origins)) {
            error = "launcher-pack failed (see " + demo.Root().string() + ")";
            return false;
        }
        demo.InstallPackage("v1");
        fs::remove_all(demo.Data());
        net = std::make_unique<Mobile::Network>(profile, "t");
        if (!net->IsUp()) {
            error = net->Error();
            return false;
        }
        servers =
            std::make_unique<Mobile::Servers>(*net, LAUNCHER_BIN_DIR, demo.Root() / "servers",
                                              demo.Release("v2") / "HotUpdateConfig.json", demo.Release("v2") / "cdn");
        if (!servers->IsRunning()) {
            error = servers->Error();
            return false;
        }
        json settings = {{"productionHost", Mobile::Origin},
                         {"testHost", Mobile::Origin},
                         {"archivePassword", ArchivePassword()},
                         {"caFile", servers->CaFile().string()},
                         {"targetFrameRate", 60}};
        TestSupport::WriteFile(Settings(), settings.dump(2));
        archiveBytes = static_cast<int64_t>(fs::file_size(demo.Release("v2") / "cdn" / "Voices_1.zip"));
        return true;
    }

    std::unique_ptr<ChildProcess> StartLaunch(const std::vector<std::string>& answers, double maxSeconds) {
        ++launches;
        out = demo.Root() / ("run-" + std::to_string(launches));
        fs::create_directories(out);
        std::vector<std::string> arguments = {fs::path(LAUNCHER_BIN_DIR).append("launcher").string(),
                                              "--data-dir",
                                              demo.Data().string(),
                                              "--package",
                                              demo.Package().string(),
                                              "--settings",
                                              Settings().string(),
                                              "--log",
                                              (out / "launcher.log").string(),
                                              "--events",
                                              (out / "events.jsonl").string(),
                                              "--report",
                                              (out / "report.json").string(),
                                              "--max-seconds",
                                              std::to_string(static_cast<int>(maxSeconds))};
        if (answers.empty()) arguments.push_back("--auto");
        for (const std::string& answer : answers) arguments.insert(arguments.end(), {"--answer", answer});
        command = BlackBox::CommandLine(net->InPhone(arguments));
        return std::make_unique<ChildProcess>(ChildProcess::Options{.arguments = net->InPhone(arguments),
                                                                    .output = Stream::ToFile(out / "output.txt"),
                                                                    .error = Stream::SameAsOutput()});
    }

    LaunchRun Finish(ChildProcess& child, double maxSeconds) {
        LaunchRun run;
        run.exitCode = child.Wait(maxSeconds + 30);
        run.command = command;
        run.output = ReadText(out / "output.txt");
        run.log = ReadText(out / "launcher.log");
        run.events = ReadText(out / "events.jsonl");
        run.report = json::parse(ReadText(out / "report.json"), nullptr, false);
        if (run.report.is_object() && run.report.contains("dialogs"))
            for (const json& dialog : run.report["dialogs"]) run.dialogs.push_back(dialog);
        return run;
    }

    std::string Log() const { return ReadText(out / "launcher.log"); }
    fs::path Partial() const { return demo.Data() / "Temp" / "Voices.temp"; }
    fs::path Settings() const { return demo.Root() / "settings.json"; }

    E2e::DemoWorld demo;
    std::unique_ptr<Mobile::Network> net;
    std::unique_ptr<Mobile::Servers> servers;
    int64_t archiveBytes = 0;

private:
    fs::path out;
    std::string command;
    int launches = 0;
};

// The round trip the phone sees to the server (a TCP handshake, by curl).
double RoundTripMs(const MobileWorld& world) {
    ChildProcess probe({.arguments = world.net->InPhone({"curl", "-s", "-o", "/dev/null", "--max-time", "10",
                                                         "--cacert", world.servers->CaFile().string(), "-w",
                                                         "%{time_connect}", Mobile::Origin + "/"}),
                        .error = Stream::Null()});
    probe.Wait(20);
    return std::strtod(probe.Output().c_str(), nullptr) * 1000;
}

std::vector<json> StagesNamed(const json& report, const std::string& name) { return E2e::Stages(report, name); }

json DownloadOf(const json& report, const std::string& pack) {
    for (const json& stage : StagesNamed(report, "download"))
        if (stage.value("pack", "") == pack) return stage;
    return nullptr;
}

std::string Describe(const LaunchRun& run) {
    std::ostringstream text;
    text << "launcher: " << run.command << "\nexit: " << (run.exitCode ? std::to_string(*run.exitCode) : "killed")
         << "\ndialogs:";
    for (const json& dialog : run.dialogs) text << "\n  " << dialog.value("content", "");
    text << "\nstages:";
    if (run.report.is_object() && run.report.contains("stages"))
        for (const json& stage : run.report["stages"]) text << "\n  " << stage.dump();
    std::string log = run.log;
    size_t at = log.size();
    for (int lines = 0; lines < 30 && at != std::string::npos && at > 0; ++lines) at = log.rfind('\n', at - 1);
    text << "\n--- log (tail) ---\n" << (at == std::string::npos ? log : log.substr(at + 1));
    return text.str();
}

// Exit 0 with the served release installed and every file checked.
void ExpectVerifiedInstall(const MobileWorld& world, const LaunchRun& run) {
    EXPECT_EQ(run.exitCode, 0) << Describe(run);
    std::vector<std::string> problems = BlackBox::VerifyInstall(world.demo.Data(), world.demo.Package());
    EXPECT_TRUE(problems.empty()) << (problems.empty() ? "" : problems.front()) << "\n" << Describe(run);
    ASSERT_TRUE(run.report.is_object()) << Describe(run);
    EXPECT_EQ(run.report["installed_version"].value("GameVer", ""), "1.0.1") << Describe(run);
}

struct InstallCase {
    const char* name;
    const char* profile;
    double defaultMib;
    bool train;
};

void PrintTo(const InstallCase& each, std::ostream* out) { *out << each.name; }

class MobileInstall : public ::testing::TestWithParam<InstallCase> {};

TEST_P(MobileInstall, AReleaseInstallsFromNothingWithoutAFailureDialog) {
    const InstallCase& param = GetParam();
    const double mib = EnvironmentNumber("LAUNCHER_MOBILE_MIB", param.defaultMib);
    const double trainUp = EnvironmentNumber("LAUNCHER_MOBILE_TRAIN_UP", 10);
    MobileWorld world;
    std::string skip, error;
    if (!world.Start(param.profile, static_cast<int64_t>(mib * kMiB), skip, error)) {
        if (!skip.empty()) GTEST_SKIP() << skip;
        FAIL() << error;
    }
    const Mobile::Profile profile = Mobile::ProfileNamed(param.profile);
    const double roundTrip = RoundTripMs(world);
    // The link's delay is in place: load only adds to it.
    EXPECT_GE(roundTrip, 0.7 * (profile.roundTripMs - profile.jitterMs)) << "the profile's delay is missing";

    // Time enough at a third of the link's rate, and for each cut.
    const double transferSeconds = static_cast<double>(world.archiveBytes) / (profile.megabitsPerSecond * 1e6 / 8);
    double maxSeconds = 90 + 3 * transferSeconds;
    if (param.train) maxSeconds += 3 * transferSeconds / trainUp * 10;
    auto child = world.StartLaunch({}, maxSeconds);
    std::unique_ptr<Mobile::CutSchedule> train;
    if (param.train) {
        // The first cut comes 1 MiB into the big pack, then every
        // trainUp + 10 seconds.
        const fs::path partial = world.Partial();
        train = std::make_unique<Mobile::CutSchedule>(
            *world.net, [partial] { return Mobile::SizeOf(partial) >= kMiB; }, 10, trainUp);
    }
    LaunchRun run = world.Finish(*child, maxSeconds);
    int cuts = 0;
    if (train) {
        train->Stop();
        cuts = train->Cuts();
        EXPECT_FALSE(train->Failed()) << "a cut of the link failed";
    }

    ExpectVerifiedInstall(world, run);
    std::vector<std::string> contents;
    for (const json& dialog : run.dialogs) contents.push_back(dialog.value("content", ""));
    ASSERT_EQ(contents.size(), 1u) << "only the update's question may come\n" << Describe(run);
    EXPECT_NE(contents[0].find(kUpdateDialog), std::string::npos) << Describe(run);
    EXPECT_EQ(run.events.find("hotpatch_download_fail"), std::string::npos) << Describe(run);
    int64_t received = 0, archives = 0;
    for (const json& download : StagesNamed(run.report, "download")) {
        EXPECT_EQ(download.value("attempts", 0), 1) << download.dump();
        EXPECT_EQ(download.value("outcome", ""), "ok") << download.dump();
        received += download.value("bytes", int64_t(0));
        archives += download.value("archive_bytes", int64_t(0));
    }
    // Every archive arrives once: nothing fetched twice.
    EXPECT_LE(static_cast<double>(received), 1.01 * static_cast<double>(archives));
    const json voices = DownloadOf(run.report, "Voices");
    ASSERT_TRUE(voices.is_object()) << Describe(run);
    if (param.train) EXPECT_GE(cuts, 1) << "no cut came while the pack downloaded";
    std::printf(
        "[mobile] %s: %.1f MiB in %.1f s (the pack's download), round trip %.0f ms, %d cut(s), %lld bytes "
        "received for %lld of archives\n",
        param.name, static_cast<double>(world.archiveBytes) / kMiB, voices.value("duration_ms", 0) / 1000.0, roundTrip,
        cuts, static_cast<long long>(received), static_cast<long long>(archives));
}

INSTANTIATE_TEST_SUITE_P(MobileNetwork, MobileInstall,
                         ::testing::Values(InstallCase{"FourG", "4g", 30, false}, InstallCase{"ThreeG", "3g", 3, false},
                                           InstallCase{"Train", "train", 16, true}),
                         [](const ::testing::TestParamInfo<InstallCase>& each) { return each.param.name; });

// Waits up to that long for the condition, checking every 100 ms; false when
// the child ended first or the time ran out.
bool WaitFor(ChildProcess& child, double seconds, const std::function<bool()>& condition) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        if (child.HasEnded()) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

TEST(MobileNetwork, ACutLongerThanTheStallLimitShowsTheFailureDialogAndRetryResumesFromThePartialFile) {
    MobileWorld world;
    std::string skip, error;
    if (!world.Start("4g", 8 * kMiB, skip, error)) {
        if (!skip.empty()) GTEST_SKIP() << skip;
        FAIL() << error;
    }
    const double maxSeconds = 240;
    // The update's question, then the failure dialog.
    auto child = world.StartLaunch({"确定", "重试"}, maxSeconds);
    const fs::path partial = world.Partial();
    ASSERT_TRUE(WaitFor(*child, 120, [&] { return Mobile::SizeOf(partial) >= 2 * kMiB; }))
        << "the pack's download did not begin\n"
        << world.Log();
    ASSERT_TRUE(world.net->Cut(true));
    // The link stays cut until the launcher gives the transfer up.
    bool failed = WaitFor(*child, 120, [&] { return world.Log().find(kFailureLogLine) != std::string::npos; });
    const int64_t kept = Mobile::SizeOf(partial);
    ASSERT_TRUE(world.net->Cut(false));
    LaunchRun run = world.Finish(*child, maxSeconds);
    ASSERT_TRUE(failed) << "no failure after the link was cut\n" << Describe(run);

    ExpectVerifiedInstall(world, run);
    EXPECT_TRUE(run.log.find(std::string(kFailureLogLine) + kStalled) != std::string::npos ||
                run.log.find(std::string(kFailureLogLine) + kTooSlow) != std::string::npos)
        << Describe(run);
    ASSERT_EQ(run.dialogs.size(), 2u) << Describe(run);
    EXPECT_EQ(run.dialogs[1].value("content", ""), kFailureDialog) << Describe(run);
    EXPECT_EQ(run.dialogs[1]["buttons"], json::array({"重试", "退出"})) << Describe(run);
    EXPECT_EQ(run.dialogs[1].value("answer", ""), "重试") << Describe(run);
    EXPECT_EQ(E2e::CountLines(run.events, "hotpatch_download_fail"), 1) << run.events;

    // The retry went to the backup address and asked only for the rest. (The
    // first GET is logged when nginx notices the connection is gone, which
    // may come later.)
    std::vector<Mobile::Request> ranged;
    for (const Mobile::Request& request : world.servers->Requests())
        if (request.method == "GET" && request.path == "/Voices_1.zip" && !request.range.empty())
            ranged.push_back(request);
    ASSERT_EQ(ranged.size(), 1u);
    EXPECT_EQ(ranged[0].port, 8443);
    EXPECT_EQ(ranged[0].range, "bytes=" + std::to_string(kept) + "-");
    EXPECT_EQ(ranged[0].status, 206);
    EXPECT_EQ(ranged[0].bodyBytes, world.archiveBytes - kept);
    ASSERT_GE(kept, 2 * kMiB);
    const json voices = DownloadOf(run.report, "Voices");
    ASSERT_TRUE(voices.is_object()) << Describe(run);
    EXPECT_EQ(voices.value("attempts", 0), 2) << voices.dump();
    EXPECT_EQ(voices["addresses"],
              json::array({Mobile::Origin + "/Voices_1.zip", Mobile::BackupOrigin + "/Voices_1.zip"}))
        << voices.dump();
    // What arrived before the cut was kept: the pack cost its size once.
    const int64_t received = voices.value("bytes", int64_t(0));
    EXPECT_GE(received, world.archiveBytes);
    EXPECT_LE(static_cast<double>(received), 1.01 * static_cast<double>(world.archiveBytes)) << voices.dump();
    std::printf(
        "[mobile] LongCut: the failure dialog after the stall limit with %lld of %lld bytes kept; the retry "
        "fetched %lld; %lld bytes received in all\n",
        static_cast<long long>(kept), static_cast<long long>(world.archiveBytes),
        static_cast<long long>(ranged[0].bodyBytes), static_cast<long long>(received));
}

// A train's 10 s cut can come at any moment, also just before the launch asks
// the hot patch service (whose time limit is 15 s): the cut begins as the SDK
// is ready, about 2.6 s before the request, so the request meets the last
// 7 s of it. The phone's kernel sends a connection's SYNs 1, 2, 4 and 8 s
// apart, so after a SYN lost at 7 s one attempt would send its next at 15 s,
// when the time limit has ended the request; a connection attempt with no
// answer is begun afresh instead, and the request goes through once the link
// is back, without a failure dialog.
TEST(MobileNetwork, ATenSecondCutJustBeforeTheHotPatchRequestPassesWithoutAFailureDialog) {
    MobileWorld world;
    std::string skip, error;
    if (!world.Start("train", 2 * kMiB, skip, error)) {
        if (!skip.empty()) GTEST_SKIP() << skip;
        FAIL() << error;
    }
    const double maxSeconds = 120;
    auto child = world.StartLaunch({}, maxSeconds);
    ASSERT_TRUE(WaitFor(*child, 60, [&] { return world.Log().find(kSdkReady) != std::string::npos; })) << world.Log();
    ASSERT_TRUE(world.net->Cut(true));
    const auto cutAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor(*child, 10, [&] { return world.Log().find(kHotPatchRequest) != std::string::npos; }))
        << world.Log();
    const double requestInto = std::chrono::duration<double>(std::chrono::steady_clock::now() - cutAt).count();
    std::this_thread::sleep_until(cutAt + std::chrono::seconds(10));
    ASSERT_TRUE(world.net->Cut(false));
    LaunchRun run = world.Finish(*child, maxSeconds);

    ExpectVerifiedInstall(world, run);
    std::vector<std::string> contents;
    for (const json& dialog : run.dialogs) contents.push_back(dialog.value("content", ""));
    EXPECT_EQ(contents.size(), 1u) << "only the update's question may come; the link was back " << 10 - requestInto
                                   << " s into the request\n"
                                   << Describe(run);
    const std::vector<json> requests = StagesNamed(run.report, "hot_patch_request");
    ASSERT_FALSE(requests.empty()) << Describe(run);
    EXPECT_EQ(requests.size(), 1u) << "the first request must succeed\n" << Describe(run);
    std::printf(
        "[mobile] CutAtTheHotPatchRequest: the request %.1f s into the cut; %zu request(s), the first %s "
        "after %d ms\n",
        requestInto, requests.size(), requests.front().value("outcome", "").c_str(),
        requests.front().value("duration_ms", 0));
}

// A tunnel of 45 s: the link is back within the stall limit (60 s of no
// data). While the link is cut the server's retransmissions of the lost
// segment back off (about 0.2, 0.6, 1.4 ... 31, 63 s after the cut began), so
// on the old connection the first byte after a 45 s cut would come about
// 80 s in, past the limit. A transfer silent for 15 s is asked for afresh, on
// a new connection, from the partial file's end: the download goes on soon
// after the link is back, without a failure dialog, and no byte comes twice.
TEST(MobileNetwork, ACutThatEndsWithinTheStallLimitPassesWithoutAFailureDialog) {
    MobileWorld world;
    std::string skip, error;
    if (!world.Start("4g", 8 * kMiB, skip, error)) {
        if (!skip.empty()) GTEST_SKIP() << skip;
        FAIL() << error;
    }
    const double maxSeconds = 240;
    auto child = world.StartLaunch({}, maxSeconds);
    const fs::path partial = world.Partial();
    ASSERT_TRUE(WaitFor(*child, 120, [&] { return Mobile::SizeOf(partial) >= 2 * kMiB; }))
        << "the pack's download did not begin\n"
        << world.Log();
    ASSERT_TRUE(world.net->Cut(true));
    const auto cutAt = std::chrono::steady_clock::now();
    const int64_t before = Mobile::SizeOf(partial);
    std::this_thread::sleep_until(cutAt + std::chrono::seconds(45));
    ASSERT_TRUE(world.net->Cut(false));
    // When the transfer moved again, if it did before the launcher gave up.
    double movedAt = -1;
    WaitFor(*child, 60, [&] {
        if (Mobile::SizeOf(partial) > before + 256 * 1024) {
            movedAt = std::chrono::duration<double>(std::chrono::steady_clock::now() - cutAt).count();
            return true;
        }
        return world.Log().find(kFailureLogLine) != std::string::npos;
    });
    LaunchRun run = world.Finish(*child, maxSeconds);

    ExpectVerifiedInstall(world, run);
    std::vector<std::string> contents;
    for (const json& dialog : run.dialogs) contents.push_back(dialog.value("content", ""));
    EXPECT_EQ(contents.size(), 1u) << "only the update's question may come; the link was back 45 s into the cut, "
                                   << (movedAt < 0 ? std::string("and the transfer had not moved again when it was "
                                                                 "given up")
                                                   : "the transfer moved again " + std::to_string(movedAt) + " s in")
                                   << "\n"
                                   << Describe(run);
    const json voices = DownloadOf(run.report, "Voices");
    ASSERT_TRUE(voices.is_object()) << Describe(run);
    EXPECT_EQ(voices.value("attempts", 0), 1) << voices.dump();
    EXPECT_EQ(voices.value("outcome", ""), "ok") << voices.dump();
    EXPECT_NE(run.log.find("秒没有收到数据，从断点"), std::string::npos) << Describe(run);
    // The fresh request asked the same address for the rest only.
    std::vector<Mobile::Request> ranged;
    for (const Mobile::Request& request : world.servers->Requests())
        if (request.method == "GET" && request.path == "/Voices_1.zip" && !request.range.empty())
            ranged.push_back(request);
    ASSERT_FALSE(ranged.empty()) << Describe(run);
    const Mobile::Request& fresh = ranged.back();
    EXPECT_EQ(fresh.port, 443);
    EXPECT_EQ(fresh.status, 206);
    const int64_t from = std::strtoll(fresh.range.c_str() + std::strlen("bytes="), nullptr, 10);
    EXPECT_GE(from, before);
    EXPECT_EQ(fresh.bodyBytes, world.archiveBytes - from);
    // What arrived before the cut was kept: the pack cost its size once.
    const int64_t received = voices.value("bytes", int64_t(0));
    EXPECT_GE(received, world.archiveBytes);
    EXPECT_LE(static_cast<double>(received), 1.01 * static_cast<double>(world.archiveBytes)) << voices.dump();
    std::printf(
        "[mobile] CutWithinTheStallLimit: %zu dialog(s); the transfer moved again %s; asked afresh from %lld of "
        "%lld bytes; %lld bytes received in all\n",
        contents.size(),
        movedAt < 0 ? "only after the launcher gave it up" : (std::to_string(movedAt) + " s in").c_str(),
        static_cast<long long>(from), static_cast<long long>(world.archiveBytes), static_cast<long long>(received));
}

}  // namespace
