/*
 * Runs the built launcher as a separate process and checks what a user or a script would see: the
 * exit code, both outputs, and the event, log and report files. Launch runs it to its end without
 * a terminal, LaunchOnTerminal does so under script(1), and Start leaves it running so that a test
 * can signal or kill it. Profiles written into the test's folder decide how the SDK start goes.
 * With the empty package a launch that gets past the SDK start still ends with 20, so those tests
 * tell success by the printed player line, not by the exit code.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using TestSupport::ReadText;

// No run of the launcher here takes this long (the longest waits 91 s for
// its automatic answers); one that does is killed.
constexpr double kRunBoundSeconds = 240;

// The line ends are dropped and a final newline adds no empty line: "a\nb\n" gives two lines and
// an empty text gives none. A carriage return before the newline stays in the line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// Counts occurrences that do not overlap, since the search goes on behind each match: "aa" is
// found twice in "aaaa". The fragment must not be empty, or the search would never move forward.
size_t Count(const std::string& text, const std::string& fragment) {
    size_t count = 0;
    for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + fragment.size()))
        ++count;
    return count;
}

// What one finished run left behind. The exit code stays -1 when the process could not be started
// or gave no code in time; no test expects -1, so such a run fails its exit code check.
struct LaunchResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// How a test names the package.
enum class Package {
    Empty,  // --package empty.apk, a zip with nothing in it: the hot update stops at once
    None,   // no --package
};

// Runs the launcher as a process in the folder, with no terminal: standard
// input is /dev/null and both outputs go to files. XDG_DATA_HOME points into
// the folder, so a run without --data-dir never writes to the real home.
struct LauncherTest : ::testing::Test {
    // Must stay declared before folder, which is initialised from its path. Each test gets a
    // fixture of its own and so a folder of its own, while several launches within one test share
    // the files in it.
    TestSupport::TempFolder temp{"launcher_app"};
    fs::path folder = temp.Path();

    void SetUp() override {
        // The end-of-central-directory record alone: a valid, empty zip.
        std::ofstream(folder / "empty.apk", std::ios::binary) << std::string("PK\x05\x06", 4) << std::string(18, '\0');
    }

    std::vector<std::string> Environment() const { return {"XDG_DATA_HOME=" + (folder / "xdg").string()}; }

    // The test run names the folder of the binary in LAUNCHER_BIN_DIR; without it the current
    // folder is used.
    static fs::path Launcher() {
        const char* bin = std::getenv("LAUNCHER_BIN_DIR");
        return fs::path(bin ? bin : ".") / "launcher";
    }

    // The stream is a temporary that is closed at the end of the statement, so the text is on disk
    // before a launcher started next reads it. An existing file of that name is replaced.
    void Write(const std::string& name, const std::string& text) { std::ofstream(folder / name) << text; }

    // Waits for the launcher to end and returns copies of its outputs, so an earlier result stays
    // usable after the next launch. A test that passes its own --package, or wants none, must give
    // Package::None, because the default puts the empty package in front of its arguments.
    LaunchResult Launch(std::vector<std::string> args, Package package = Package::Empty,
                        std::vector<std::string> environment = {}) {
        std::vector<std::string> all{Launcher().string()};
        if (package == Package::Empty) all.insert(all.end(), {"--package", "empty.apk"});
        all.insert(all.end(), args.begin(), args.end());
        fs::path outPath = folder / "stdout.txt", errPath = folder / "stderr.txt";
        std::vector<std::string> env = environment;
        // The equals sign is part of the comparison, so only this exact variable counts. A test
        // that sets it itself, even to nothing, keeps its value; otherwise the folder inside the
        // test folder is added below.
        bool namesDataHome = std::any_of(env.begin(), env.end(),
                                         [](const std::string& entry) { return entry.starts_with("XDG_DATA_HOME="); });
        if (!namesDataHome) env.push_back(Environment().front());
        // Paths in the arguments are relative to the test folder.
        TestSupport::ChildProcess child({.arguments = all,
                                         .environment = env,
                                         .folder = folder,
                                         .output = TestSupport::Stream::ToFile(outPath),
                                         .error = TestSupport::Stream::ToFile(errPath)});
        LaunchResult run;
        if (!child.Started()) {
            ADD_FAILURE() << "cannot start " << all[0] << ": " << child.Error();
            return run;
        }
        // No code within the bound becomes -1, so a launcher that hangs shows up as a wrong exit
        // code in the test that started it.
        run.exitCode = child.Wait(kRunBoundSeconds).value_or(-1);
        run.out = ReadText(outPath);
        run.err = ReadText(errPath);
        return run;
    }

    // Runs a command on a pseudo terminal made by script(1), which copies
    // what the terminal shows to run.out and types the input file's lines.
    LaunchResult LaunchOnTerminal(const std::string& command, const std::string& inputPath) {
        fs::path outPath = folder / "tty.txt";
        // The option -e makes script(1) return the command's own exit code, which the tests
        // compare, and -q leaves out its start and end messages. The typescript goes to /dev/null
        // because the copy on the standard output is the one that is read. The command is a single
        // string since a shell runs it.
        TestSupport::ChildProcess child({.arguments = {"/usr/bin/script", "-q", "-e", "-c", command, "/dev/null"},
                                         .environment = Environment(),
                                         .folder = folder,
                                         .input = TestSupport::Stream::FromFile(inputPath),
                                         .output = TestSupport::Stream::ToFile(outPath),
                                         .error = TestSupport::Stream::SameAsOutput()});
        LaunchResult run;
        if (!child.Started()) {
            ADD_FAILURE() << "cannot start script(1): " << child.Error();
            return run;
        }
        std::optional<int> code = child.Wait(kRunBoundSeconds);
        // A code counts only when the process ended by itself; an end by a signal is turned into
        // -1 like a wait that ran out.
        run.exitCode = code && child.EndSignal() == 0 ? *code : -1;
        run.out = ReadText(outPath);
        return run;
    }

    // Starts the launcher in the folder and leaves it running: the output
    // comes through a pipe, the error output goes to the file.
    std::unique_ptr<TestSupport::ChildProcess> Start(std::vector<std::string> args, const std::string& errorFile) {
        // Adds the empty package every time, so callers must not pass --package. The caller owns
        // the child, and reads its output and ends it.
        std::vector<std::string> all{Launcher().string(), "--package", "empty.apk"};
        all.insert(all.end(), args.begin(), args.end());
        auto child = std::make_unique<TestSupport::ChildProcess>(
            TestSupport::ChildProcess::Options{.arguments = all,
                                               .environment = Environment(),
                                               .folder = folder,
                                               .error = TestSupport::Stream::ToFile(folder / errorFile)});
        // An EXPECT, because the ASSERT macros return without a value and cannot be used in a
        // function that returns one. The child is handed back even when it did not start, with the
        // failure already recorded.
        EXPECT_TRUE(child->Started()) << child->Error();
        return child;
    }

    // Builds the front part of an initOutcomes list: Failures(2) gives two failed outcomes with
    // domainCode 1 and 2. Each one ends with a comma, so the caller has to put one more outcome
    // behind them for the list to be valid JSON.
    static std::string Failures(int count) {
        std::string outcomes;
        for (int i = 0; i < count; ++i)
            outcomes +=
                "{\"success\": false, \"error\": {\"errorDomain\": \"net\", \"domainCode\": " + std::to_string(i + 1) +
                "}}, ";
        return outcomes;
    }
};

// The shortest full launch: the first initialisation succeeds and --auto gives whatever answers
// are needed. The run is checked from four sides, which are the printed player line, the order of
// the events, the log and the reason on the error output.
TEST_F(LauncherTest, AcceptanceRunStartsTheSdkEntersLoadAndStartsTheDriver) {
    Write("profile.json", "{\"callbackDelaySeconds\": 0.1}");
    // The 20 seconds are only a bound. A run that reached them would end with 124, so exit code 20
    // below, which merely happens to be the same number, shows that the launcher stopped by
    // itself.
    LaunchResult run = Launch({"--sdk-profile", "profile.json", "--events", "events.jsonl", "--auto", "--max-seconds",
                               "20", "--data-dir", "data", "--log", "log.txt"});
    // With an empty package the driver stops at once: nothing is left to do.
    EXPECT_EQ(run.exitCode, 20) << run.out << run.err;
    EXPECT_NE(run.out.find("玩家ID: local-player"), std::string::npos) << run.out;
    std::vector<std::string> events = Lines(ReadText(folder / "events.jsonl"));
    // An ASSERT, since the next lines index the first three events and would read past the end of
    // a shorter list.
    ASSERT_GE(events.size(), 3u) << ReadText(folder / "events.jsonl");
    EXPECT_EQ(events[0], "{\"event\": \"gameStart\", \"args\": {}}");
    EXPECT_EQ(events[1], "{\"event\": \"hotpatch_start\", \"args\": {}}");
    // Searching backwards from position 0 can match only at the start, so this compares the
    // beginning of the line and leaves the event's arguments open.
    EXPECT_EQ(events[2].rfind("{\"event\": \"beginLoadConfig\"", 0), 0u) << events[2];  // the driver runs
    std::string log = ReadText(folder / "log.txt");
    EXPECT_NE(log.find("[info] [VantorSDK]:引导页点击同意"), std::string::npos) << log;
    EXPECT_NE(log.find("[info] [VantorSDK]: vantor sdk init success."), std::string::npos) << log;
    EXPECT_TRUE(fs::is_directory(folder / "data"));
    EXPECT_NE(run.err.find("no way forward: nothing more is pending (see the log log.txt)"), std::string::npos)
        << run.err;
    // Not a terminal: the loading form is printed as plain lines, one for
    // each change of its texts, never the same line twice in a row.
    std::vector<std::string> status;
    for (const std::string& line : Lines(run.out))
        if (line.rfind("[加载] ", 0) == 0) status.push_back(line);
    ASSERT_FALSE(status.empty()) << run.out;
    // Starts at 1 because each line is compared with the one before it. The same text may come
    // again later, just not directly after itself.
    for (size_t i = 1; i < status.size(); ++i) EXPECT_NE(status[i], status[i - 1]) << run.out;
}

// Four initialisations take place. The first fails on the splash and shows the panel; the second,
// the retry on entering "Load", fails and brings the dialog; the first answer starts the third,
// which fails and brings the dialog again; the second answer starts the fourth, which succeeds.
// That makes one panel, two dialogs, two answers and three retries.
TEST_F(LauncherTest, FailingInitialisationsShowThePanelAndTheRetryDialogAnsweredTwice) {
    Write("profile.json",
          "{\"callbackDelaySeconds\": 0.1, \"initOutcomes\": [" + Failures(3) + "{\"success\": true}]}");
    LaunchResult run = Launch({"--sdk-profile", "profile.json", "--events", "events.jsonl", "--answer", "重试",
                               "--answer", "重试", "--max-seconds", "20", "--data-dir", "data", "--log", "log.txt"});
    EXPECT_EQ(run.exitCode, 20) << run.out << run.err;
    EXPECT_EQ(Count(run.out, "初始化SDK失败，请尝试重启游戏"), 1u) << run.out;
    EXPECT_EQ(Count(run.out, "[对话框] 网络连接失败，请确保网络畅通  [1] 重试  [2] 退出"), 2u) << run.out;
    EXPECT_EQ(Count(run.out, "> 重试"), 2u) << run.out;
    // The panel belongs to the first failure and the dialog to a later one, so the panel has to be
    // printed first.
    EXPECT_LT(run.out.find("初始化SDK失败"), run.out.find("[对话框]"));
    EXPECT_NE(run.out.find("玩家ID: local-player"), std::string::npos) << run.out;
    std::vector<std::string> events = Lines(ReadText(folder / "events.jsonl"));
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], "{\"event\": \"gameStart\", \"args\": {}}");
    EXPECT_EQ(events[1], "{\"event\": \"hotpatch_start\", \"args\": {}}");
    // The start event is sent once for the launch, not once for each of the four initialisations.
    EXPECT_EQ(Count(ReadText(folder / "events.jsonl"), "\"gameStart\""), 1u);

    std::string log = ReadText(folder / "log.txt");
    // One retry comes from entering "Load" and two from the answers; the first initialisation is
    // not a retry and is not logged as one.
    EXPECT_EQ(Count(log, "[info] [GlobalSDKAdapter]: retry init sdk."), 3u) << log;
    EXPECT_NE(log.find("[info] [VantorSDK]: vantor sdk init fail. : {errorDomain=net,domainCode=1}"),
              std::string::npos);
    // Neither the log nor an output that is not a terminal gets escape codes
    // or redraws.
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(run.out.find('\r'), std::string::npos);
}

TEST_F(LauncherTest, APanelShownAfterTheAnimationIsPrintedThoughTheSceneChangesInThatFrame) {
    // The guide page is agreed after the animation has ended: the failure
    // shows the panel and the splash leaves in the same frame.
    Write("profile.json", "{\"callbackDelaySeconds\": 0.1, \"guideDelaySeconds\": 3.2, \"initOutcomes\": [" +
                              Failures(1) + "{\"success\": true}]}");
    LaunchResult run = Launch({"--sdk-profile", "profile.json", "--auto", "--max-seconds", "20", "--data-dir", "data",
                               "--log-level", "info"});
    EXPECT_EQ(run.exitCode, 20) << run.out << run.err;
    // Exactly one panel line: the change of scene must neither swallow it nor print it again. The
    // only failure is this first one, so the retry in "Load" succeeds and no retry dialog is
    // needed.
    EXPECT_EQ(Count(run.out, "[失败] 初始化SDK失败，请尝试重启游戏"), 1u) << run.out;
    EXPECT_NE(run.out.find("玩家ID: local-player"), std::string::npos) << run.out;
    // Without --log and without a terminal the log goes to the error output
    // (from info up, as asked).
    EXPECT_NE(run.err.find("[info] [VantorSDK]: vantor sdk init fail."), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("(see the log above)"), std::string::npos) << run.err;
}

// Both initialisations fail, the first on the splash and the second in "Load", so the dialog
// appears once and its quit button is chosen. Code 10 sets a wanted quit apart from 20, where the
// launch could not go on.
TEST_F(LauncherTest, QuitOnTheDialogEndsWithTen) {
    Write("profile.json",
          "{\"callbackDelaySeconds\": 0.1, \"initOutcomes\": [" + Failures(1) + "{\"success\": false}]}");
    LaunchResult run = Launch({"--sdk-profile", "profile.json", "--answer", "退出", "--max-seconds", "20"});
    EXPECT_EQ(run.exitCode, 10) << run.out << run.err;
    EXPECT_NE(run.out.find("> 退出"), std::string::npos) << run.out;
}

// Goes through four endings with one report each: a quit, a time limit, a bad command line, and a
// report path that cannot be written. Each run writes to a file name of its own, so an earlier
// report cannot be taken for the one being checked.
TEST_F(LauncherTest, TheReportSaysHowTheRunEndedWithItsStagesAndTheAnswersGiven) {
    Write("failing.json",
          "{\"callbackDelaySeconds\": 0.1, \"initOutcomes\": [" + Failures(1) + "{\"success\": false}]}");
    Write("never.json", "{\"guidePage\": \"never\"}");
    // A quit on the retry dialog.
    LaunchResult quit = Launch({"--sdk-profile", "failing.json", "--answer", "退出", "--max-seconds", "20",
                                "--data-dir", "data", "--report", "quit.json"});
    EXPECT_EQ(quit.exitCode, 10) << quit.err;
    nlohmann::json report = nlohmann::json::parse(ReadText(folder / "quit.json"));
    EXPECT_EQ(report["exit_code"], 10);
    EXPECT_EQ(report["outcome"], "quit");
    // The three stages are the splash, the first initialisation and its retry. The size is
    // asserted because the checks below index them.
    ASSERT_GE(report["stages"].size(), 3u) << report.dump(2);
    EXPECT_EQ(report["stages"][0]["name"], "splash");
    EXPECT_EQ(report["stages"][1]["name"], "sdk_start");
    EXPECT_EQ(report["stages"][1]["outcome"], "failed");
    EXPECT_EQ(report["stages"][1]["detail"], "{errorDomain=net,domainCode=1}");
    EXPECT_EQ(report["stages"][2]["name"], "sdk_start");  // the retry in "Load"
    EXPECT_EQ(report["stages"][2]["outcome"], "failed");
    // Only the second failure leads to a dialog; the first one shows a panel, which is not listed
    // among the dialogs.
    ASSERT_EQ(report["dialogs"].size(), 1u) << report.dump(2);
    EXPECT_EQ(report["dialogs"][0]["content"], "网络连接失败，请确保网络畅通");
    EXPECT_EQ(report["dialogs"][0]["buttons"], nlohmann::json::array({"重试", "退出"}));
    EXPECT_EQ(report["dialogs"][0]["answer"], "退出");
    EXPECT_EQ(report["dialogs"][0]["answered_by"], "--answer");
    EXPECT_TRUE(report["installed_version"].is_null());  // the empty package installs nothing
    // Written as UTF-8, as it reads, with no \u escapes.
    std::string quitText = ReadText(folder / "quit.json");
    EXPECT_NE(quitText.find("\"content\": \"网络连接失败，请确保网络畅通\""), std::string::npos) << quitText;
    // The doubled backslash is one backslash in the text, so this looks for escapes written into
    // the file itself. Parsing the JSON would hide them, which is why the raw text is checked.
    EXPECT_EQ(quitText.find("\\u"), std::string::npos) << quitText;

    // Time ran out on the splash: its stages are unfinished.
    LaunchResult timeOut =
        Launch({"--sdk-profile", "never.json", "--max-seconds", "0.3", "--data-dir", "data", "--report", "time.json"});
    EXPECT_EQ(timeOut.exitCode, 124);
    report = nlohmann::json::parse(ReadText(folder / "time.json"));
    EXPECT_EQ(report["outcome"], "time ran out");
    ASSERT_EQ(report["stages"].size(), 2u) << report.dump(2);
    for (const nlohmann::json& stage : report["stages"]) {
        EXPECT_EQ(stage["outcome"], "unfinished");
        // The limit is 300 ms and the stages start a little after the process does, so the check
        // allows 50 ms less.
        EXPECT_GE(stage["duration_ms"].get<int64_t>(), 250);
    }

    // Bad input: the report still says so.
    LaunchResult bad = Launch({"--package", "missing.apk", "--report", "bad.json"}, Package::None);
    // The command line is refused, yet --report is still honoured, so a script that reads only the
    // report learns the reason. No stage has begun by then, hence the empty list below.
    EXPECT_EQ(bad.exitCode, 2);
    report = nlohmann::json::parse(ReadText(folder / "bad.json"));
    EXPECT_EQ(report["outcome"], "bad command line");
    EXPECT_EQ(report["message"], "the package file missing.apk does not exist");
    EXPECT_TRUE(report["stages"].empty());

    // A report that cannot be written is refused before the run.
    LaunchResult nowhere = Launch({"--report", "no/such/folder/r.json"});
    // Ends with 2, like other bad input, instead of running the launch and losing its report at
    // the end.
    EXPECT_EQ(nowhere.exitCode, 2);
    EXPECT_NE(nowhere.err.find("cannot write the report"), std::string::npos) << nowhere.err;
}

// The guide page is declined first in all three cases, and what is left to answer with decides the
// rest. With nothing left the launch stops on the splash; with a second --answer or with --auto
// the page is agreed to when it comes back and the SDK starts.
TEST_F(LauncherTest, ADeclinedGuidePageSaysWhatTheSplashWaitsForAndIsAskedAgain) {
    Write("profile.json", "{\"callbackDelaySeconds\": 0.1, \"guidePage\": \"ask\"}");
    const std::string page = "[对话框] 用户协议与隐私政策：请阅读并同意后开始游戏  [1] 同意  [2] 不同意";
    const std::string waiting = "[等待] 未同意用户协议与隐私政策：停在启动画面，同意后才初始化SDK并开始游戏";
    struct Case {
        std::vector<std::string> answers;
        int exitCode;
        const char* lastAnswer;
        const char* reason;  // in the error output
        bool agreed;
    } cases[] = {
        // Nothing can agree: the launch ends at once instead of waiting for --max-seconds.
        {{"--answer", "不同意"},
         20,
         "> 不同意 (--answer)",
         "the guide page was declined and the splash waits for an agreement that nothing can give: no --answer is "
         "left",
         false},
        // The page comes again and the next answer agrees: the launch goes on to "Load".
        {{"--answer", "不同意", "--answer", "同意"}, 20, "> 同意 (--answer)", "nothing more is pending", true},
        {{"--answer", "不同意", "--auto"}, 20, "> 同意 (--auto)", "nothing more is pending", true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"--sdk-profile", "profile.json", "--max-seconds", "60",
                                      "--data-dir",    "data",         "--log",         "log.txt"};
        args.insert(args.end(), c.answers.begin(), c.answers.end());
        LaunchResult run = Launch(args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        // Two showings in each case: the one that is declined, and the one that is then agreed to
        // or finds no answer left.
        EXPECT_EQ(Count(run.out, page), 2u) << run.out;
        EXPECT_EQ(Count(run.out, waiting), 1u) << run.out;
        // The waiting line has to stand before the last showing of the page, so the reader learns
        // why the page comes back before it does.
        EXPECT_LT(run.out.find(waiting), run.out.rfind(page)) << run.out;
        EXPECT_NE(run.out.find(c.lastAnswer), std::string::npos) << run.out;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        // Compares two truths, so it fails both when the player line is missing after an agreement
        // and when it is printed without one.
        EXPECT_EQ(run.out.find("玩家ID: local-player") != std::string::npos, c.agreed) << run.out;
        EXPECT_EQ(ReadText(folder / "log.txt").find("vantor sdk init success") != std::string::npos, c.agreed);
    }
}

TEST_F(LauncherTest, APersonWhoDeclinesTheGuidePageIsAskedAgainAndMayAgree) {
    if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "script(1) is needed for a pseudo terminal";
    Write("profile.json", "{\"callbackDelaySeconds\": 0.1, \"guidePage\": \"ask\"}");
    // The first line picks button 2, the refusal, by its number, and the second types the text of
    // the button that agrees. So one run covers both ways of answering.
    Write("input.txt", "2\n同意\n");
    LaunchResult run = LaunchOnTerminal(Launcher().string() +
                                            " --package empty.apk --sdk-profile profile.json "
                                            "--max-seconds 20 --data-dir data --log log.txt",
                                        (folder / "input.txt").string());
    EXPECT_EQ(run.exitCode, 20) << run.out;
    EXPECT_EQ(Count(run.out, "[对话框] 用户协议与隐私政策：请阅读并同意后开始游戏"), 2u) << run.out;
    EXPECT_NE(run.out.find("[等待] 未同意用户协议与隐私政策"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("玩家ID: local-player"), std::string::npos) << run.out;
}

// Three ways to be left without an answer, each with its own reason: none was given at all, the
// only one was used up on the first showing, or the one given names no button of the dialog.
TEST_F(LauncherTest, ADialogThatNothingCanAnswerStopsWithTwenty) {
    // The list holds a single failed outcome, yet the second case needs the retry after its answer
    // to fail too. The tests rely on the last outcome being used again for later attempts.
    Write("profile.json", "{\"callbackDelaySeconds\": 0.1, \"initOutcomes\": [{\"success\": false}]}");
    struct Case {
        std::vector<std::string> extra;
        const char* reason;
    } cases[] = {
        {{}, "needs an answer"},
        {{"--answer", "重试"}, "no --answer is left"},
        {{"--answer", "确定"}, "has no button \"确定\""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"--sdk-profile", "profile.json", "--max-seconds", "20"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        LaunchResult run = Launch(args);
        EXPECT_EQ(run.exitCode, 20) << c.reason << run.out << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        EXPECT_NE(run.out.find("[对话框] 网络连接失败，请确保网络畅通"), std::string::npos) << run.out;
    }
}

// The guide page never answers, so only the limit can end this run. 124 is also the code that
// timeout(1) gives for a command that ran out of time.
TEST_F(LauncherTest, TimeLimitEndsAWaitWithoutEndWith124) {
    Write("profile.json", "{\"guidePage\": \"never\"}");
    LaunchResult run = Launch({"--sdk-profile", "profile.json", "--max-seconds", "1"});
    EXPECT_EQ(run.exitCode, 124) << run.out << run.err;
}

TEST_F(LauncherTest, ASplashThatWaitsForTheSdkSaysSoOnce) {
    // The guide page never answers: the splash waits after its animation.
    Write("profile.json", "{\"guidePage\": \"never\"}");
    // Long enough for the animation to end and the waiting message to appear, with time left in
    // which a repeated message would be caught by the count.
    LaunchResult run = Launch({"--sdk-profile", "profile.json", "--max-seconds", "3.5"});
    EXPECT_EQ(run.exitCode, 124) << run.out << run.err;
    EXPECT_EQ(Count(run.out, "[等待] 启动动画已结束，等待SDK首次初始化结束（引导页同意后才开始）"), 1u) << run.out;
}

TEST_F(LauncherTest, BadCommandLineInputEndsWithTwoAndSaysWhy) {
    // The missing "s" in the second key is intended: the settings reader refuses unknown keys and
    // must name this one. The host is never contacted, since the launcher ends before the launch
    // begins.
    Write("settings.json", "{\"productionHost\": \"https://127.0.0.1:1\", \"archivePasword\": \"x\"}");
    // This key is written so that the profile reader does not know it; the message has to repeat
    // it.
    Write("profile.json", "{\"playerID\": \"p\"}");
    struct Case {
        std::vector<std::string> args;
        const char* message;
        // Cases that leave this out get the empty package, so that the bad argument is the only
        // thing wrong. The cases about the package itself turn it off.
        Package package = Package::Empty;
    } cases[] = {
        {{"--frame-rate", "fast"}, "--frame-rate"},
        {{"--max-seconds", "0"}, "--max-seconds"},
        {{"--no-such-option"}, "no-such-option"},
        {{"--settings", "settings.json"}, "archivePasword"},
        {{"--settings", "missing.json"}, "missing.json"},
        {{"--sdk-profile", "profile.json"}, "playerID"},
        {{"--package", "missing.apk"}, "missing.apk", Package::None},
        // Says what to pass.
        {{}, "--package is required: pass the game's package file, e.g. --package RELEASE/package.apk", Package::None},
        {{"--data-dir", "data"}, "--package is required", Package::None},
    };
    for (const Case& c : cases) {
        LaunchResult run = Launch(c.args, c.package);
        EXPECT_EQ(run.exitCode, 2) << c.message << "\n" << run.err;
        // Only a fragment is compared, enough to show that the message names the argument, file or
        // key at fault and leaving the rest of its wording free.
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

TEST_F(LauncherTest, OnATerminalTheStatusLineIsRedrawnInPlaceButTheLogStaysPlain) {
    if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "script(1) is needed for a pseudo terminal";
    Write("profile.json", "{\"callbackDelaySeconds\": 0.1}");
    std::string command =
        Launcher().string() +
        " --package empty.apk --sdk-profile profile.json --auto --max-seconds 20 --data-dir data --log log.txt";
    // With /dev/null as its input nobody types anything; the answers come from --auto.
    LaunchResult run = LaunchOnTerminal(command, "/dev/null");
    EXPECT_EQ(run.exitCode, 20) << run.out;
    // The carriage return goes back to the start of the line and the escape sequence erases it,
    // which is how the status is redrawn without scrolling. The log written by the same run must
    // not contain any escape.
    EXPECT_NE(run.out.find("\r\x1b[2K"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("玩家ID: local-player"), std::string::npos) << run.out;
    std::string log = ReadText(folder / "log.txt");
    EXPECT_NE(log.find("vantor sdk init success"), std::string::npos);
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
}

// The first failure shows the panel and the second, in "Load", the dialog. The third
// initialisation, started by the typed answer, succeeds, so there are two retries in the log.
TEST_F(LauncherTest, APersonAtTheTerminalAnswersTheDialogByTyping) {
    if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "script(1) is needed for a pseudo terminal";
    Write("profile.json",
          "{\"callbackDelaySeconds\": 0.1, \"initOutcomes\": [" + Failures(2) + "{\"success\": true}]}");
    // The 9 is outside the two buttons and must bring only a hint and a new prompt. The dialog
    // line is therefore counted once, although two lines are typed.
    Write("input.txt", "9\n重试\n");
    LaunchResult run = LaunchOnTerminal(
        Launcher().string() +
            " --package empty.apk --sdk-profile profile.json --max-seconds 20 --data-dir data --log log.txt",
        (folder / "input.txt").string());
    EXPECT_EQ(run.exitCode, 20) << run.out;
    EXPECT_NE(run.out.find("[失败] 初始化SDK失败，请尝试重启游戏"), std::string::npos) << run.out;
    EXPECT_EQ(Count(run.out, "[对话框] 网络连接失败，请确保网络畅通  [1] 重试  [2] 退出"), 1u) << run.out;
    EXPECT_NE(run.out.find("请输入 1 到 2 之间的编号"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("玩家ID: local-player"), std::string::npos) << run.out;
    EXPECT_EQ(Count(ReadText(folder / "log.txt"), "retry init sdk."), 2u);
    EXPECT_NE(run.out.find("(see the log log.txt)"), std::string::npos) << run.out;
}

TEST_F(LauncherTest, WhileThePersonThinksFramesGoOnAndTheTimeLimitStillHolds) {
    Write("profile.json", "{\"callbackDelaySeconds\": 0.1, \"initOutcomes\": [{\"success\": false}]}");
    // Nobody types: the prompt waits on a terminal that stays open.
    TestSupport::ChildProcess child({.arguments = {Launcher().string(), "--package", "empty.apk", "--sdk-profile",
                                                   "profile.json", "--max-seconds", "3", "--data-dir", "data"},
                                     .environment = Environment(),
                                     .folder = folder,
                                     .terminal = true});
    // Nothing can be checked without a running child, so the test ends here if it did not start.
    ASSERT_TRUE(child.Started()) << child.Error();
    std::optional<int> code = child.Wait(kRunBoundSeconds);
    const std::string& shown = child.Output();
    // Reaching 124 shows that waiting for input does not block the loop that watches the time. The
    // code counts only if the launcher ended by itself and not by a signal.
    EXPECT_TRUE(code && child.EndSignal() == 0 && *code == 124) << shown;
    EXPECT_NE(shown.find("选择 (编号或按钮文字): "), std::string::npos) << shown;
}

// Each case starts the launcher without --data-dir and looks at which folder it created. In the
// first one Launch adds its usual XDG_DATA_HOME, in the others the test's own value is used and
// HOME decides.
TEST_F(LauncherTest, WithoutDataDirTheDataFolderFollowsTheXdgBaseDirectories) {
    struct Case {
        std::vector<std::string> environment;
        fs::path expected;
    } cases[] = {
        {{}, folder / "xdg" / "com.harbek.olvast"},
        // Empty or relative: ignored, as the convention asks.
        {{"XDG_DATA_HOME=", "HOME=" + (folder / "home").string()},
         folder / "home" / ".local" / "share" / "com.harbek.olvast"},
        {{"XDG_DATA_HOME=relative", "HOME=" + (folder / "home2").string()},
         folder / "home2" / ".local" / "share" / "com.harbek.olvast"},
    };
    // The runs need to last only until the data folder exists; the splash then waits until the
    // short limit ends them with 124.
    Write("profile.json", "{\"guidePage\": \"never\"}");
    for (const Case& c : cases) {
        LaunchResult run =
            Launch({"--sdk-profile", "profile.json", "--max-seconds", "0.2"}, Package::Empty, c.environment);
        EXPECT_EQ(run.exitCode, 124) << run.err;
        EXPECT_TRUE(fs::is_directory(c.expected)) << c.expected;
    }
    // Never the current folder.
    EXPECT_FALSE(fs::exists(folder / "launcher-data"));
    // The launcher runs with the test folder as its current folder, so a relative value that was
    // used after all would have left this folder here.
    EXPECT_FALSE(fs::exists(folder / "relative"));

    // With both variables empty there is no place to derive a folder from. The launcher then
    // refuses to start and names the option that helps.
    LaunchResult noHome = Launch({"--max-seconds", "0.2"}, Package::Empty, {"XDG_DATA_HOME=", "HOME="});
    EXPECT_EQ(noHome.exitCode, 2);
    EXPECT_NE(noHome.err.find("pass --data-dir DIR"), std::string::npos) << noHome.err;

    LaunchResult help = Launch({"--help"}, Package::None);
    // The help shows the variable by name and not its value, so the text is the same on each
    // machine.
    EXPECT_NE(help.out.find("$XDG_DATA_HOME/com.harbek.olvast"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("~/.local/share/com.harbek.olvast"), std::string::npos) << help.out;
}

// Help needs no package and ends with 0. The fragments are samples of the options and exit codes,
// not the whole list.
TEST_F(LauncherTest, HelpListsTheOptionsAndExitCodes) {
    LaunchResult run = Launch({"--help"}, Package::None);
    EXPECT_EQ(run.exitCode, 0);
    for (const char* fragment : {"--data-dir", "--package", "--settings", "--sdk-profile", "--events", "--log",
                                 "--frame-rate", "--answer", "--auto", "--max-seconds", "124", "QuitGame"})
        EXPECT_NE(run.out.find(fragment), std::string::npos) << fragment;
}

TEST_F(LauncherTest, ASecondLauncherOnTheSameDataFolderEndsAtOnceNamingTheHolder) {
    // The first waits on its splash for a guide page that never answers.
    Write("never.json", "{\"guidePage\": \"never\"}");
    auto first = Start({"--sdk-profile", "never.json", "--max-seconds", "60", "--data-dir", "data"}, "first.err");
    // The second launcher may start only after this line has come, because by then the first one
    // holds the folder. Without the wait the second could get there first and the roles would be
    // swapped.
    ASSERT_TRUE(first->WaitForLine("[等待]", kRunBoundSeconds)) << first->Output();
    std::string holder = ReadText(folder / "data" / "launcher.lock");
    ASSERT_FALSE(holder.empty());

    // The second: refused before it reads or writes anything in the folder,
    // with no dialog and not even the splash.
    LaunchResult second = Launch({"--sdk-profile", "never.json", "--auto", "--max-seconds", "60", "--data-dir", "data",
                                  "--log", "second.log", "--report", "second.json"});
    EXPECT_EQ(second.exitCode, 20) << second.err;
    // The first line of the lock file is the process number. If there were no newline, the whole
    // text would be taken.
    std::string pid = holder.substr(0, holder.find('\n'));
    std::string expected =
        "the data folder " + (folder / "data").string() + " is in use by another launcher (process " + pid + ")";
    EXPECT_NE(second.err.find("launcher: " + expected), std::string::npos) << second.err;
    // Compared with an empty text, so any line at all, such as a splash or status line, makes the
    // test fail.
    EXPECT_EQ(second.out, "");
    nlohmann::json report = nlohmann::json::parse(ReadText(folder / "second.json"));
    EXPECT_EQ(report["outcome"], "data folder in use");
    EXPECT_EQ(report["exit_code"], 20);
    // The empty lists show that the refusal comes before the first stage and before any dialog
    // could be asked.
    EXPECT_TRUE(report["stages"].empty()) << report.dump(2);
    EXPECT_TRUE(report["dialogs"].empty()) << report.dump(2);
    EXPECT_TRUE(report["installed_version"].is_null());
    // Its log holds the one line that says why.
    std::vector<std::string> logLines = Lines(ReadText(folder / "second.log"));
    ASSERT_EQ(logLines.size(), 1u) << ReadText(folder / "second.log");
    EXPECT_NE(logLines[0].find("[error] [Launcher]: " + expected), std::string::npos) << logLines[0];
    // The holder was not disturbed: its file still names it.
    EXPECT_EQ(ReadText(folder / "data" / "launcher.lock"), holder);
    // Checked before the kill below, so it shows that the second launcher did not end the first.
    EXPECT_FALSE(first->HasEnded());

    // Once the first has ended, however it ended, the folder is free.
    first->Kill();
    // The first was killed and had no chance to tidy up, so its lock file may still be there.
    // Ending with 124 means that this launcher got the folder all the same and ran until its own
    // limit; a refused one would end with 20.
    LaunchResult third = Launch({"--sdk-profile", "never.json", "--max-seconds", "0.5", "--data-dir", "data"});
    EXPECT_EQ(third.exitCode, 124) << third.err;
}

// A folder where the lock file goes is no matter of the disk: the launcher
// refuses the data folder with exit 2 and says why.
TEST_F(LauncherTest, AFolderAtTheLockFilesPlaceEndsWithTwo) {
    // A folder with the name of the lock file makes it impossible to open that name as a file to
    // write to. This gives 2, unlike a folder held by another launcher, which gives 20.
    fs::create_directories(folder / "data" / "launcher.lock");
    LaunchResult run = Launch({"--auto", "--max-seconds", "60", "--data-dir", "data"});
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find("launcher: cannot use the data folder data: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("launcher.lock"), std::string::npos) << run.err;
}

// The codes are 128 plus the signal's number: SIGINT is 2 and gives 130, SIGTERM is 15 and gives
// 143, SIGHUP is 1 and gives 129.
TEST_F(LauncherTest, StopSignalsEndTheRunWithAReportThatNamesTheRunningStage) {
    Write("never.json", "{\"guidePage\": \"never\"}");
    struct Case {
        int signal;
        int exitCode;
        const char* name;
    } cases[] = {{SIGINT, 130, "SIGINT"}, {SIGTERM, 143, "SIGTERM"}, {SIGHUP, 129, "SIGHUP"}};
    for (const Case& c : cases) {
        // A report file for each signal, so a report left by the case before cannot stand in for
        // one that was not written.
        std::string report = std::string("report-") + c.name + ".json";
        auto child = Start({"--sdk-profile", "never.json", "--max-seconds", "60", "--data-dir", "data", "--report",
                            report, "--log", "log.txt"},
                           "signal.err");
        // Waiting for this line makes the moment of the signal certain: the launcher is up and its
        // first initialisation is waiting for the guide page, which is the stage the messages
        // below must name.
        ASSERT_TRUE(child->WaitForLine("[等待]", kRunBoundSeconds)) << child->Output();
        child->Signal(c.signal);
        std::optional<int> code = child->Wait(kRunBoundSeconds);
        // It ended by itself, with the code a shell gives a program the
        // signal stopped, and said why.
        EXPECT_EQ(child->EndSignal(), 0) << c.name;
        // The code is an optional, and an empty one is not equal to any number, so a launcher that
        // did not end in time fails here.
        EXPECT_EQ(code, c.exitCode) << c.name;
        std::string errors = ReadText(folder / "signal.err");
        EXPECT_NE(errors.find(std::string("launcher: interrupted by ") + c.name + " during the stage sdk_start"),
                  std::string::npos)
            << errors;
        // The last argument turns exceptions off. Text that is missing or not valid JSON gives a
        // discarded value, which is not an object, so the next line reports the failure instead of
        // an exception ending the test.
        nlohmann::json written = nlohmann::json::parse(ReadText(folder / report), nullptr, false);
        ASSERT_TRUE(written.is_object()) << c.name;
        EXPECT_EQ(written["outcome"], "interrupted");
        EXPECT_EQ(written["exit_code"], c.exitCode);
        // The whole object is compared, so the stage entry must hold the name and nothing else.
        EXPECT_EQ(written["stage"], nlohmann::json({{"name", "sdk_start"}})) << written.dump(2);
        // The stages still running are unfinished.
        ASSERT_FALSE(written["stages"].empty());
        for (const nlohmann::json& stage : written["stages"]) EXPECT_EQ(stage["outcome"], "unfinished");
    }
}

TEST_F(LauncherTest, OnATerminalAStopEndsTheLineThePromptLeftOpen) {
    Write("profile.json", "{\"callbackDelaySeconds\": 0.1, \"initOutcomes\": [{\"success\": false}]}");
    // Nobody types: the prompt waits on the terminal.
    TestSupport::ChildProcess child({.arguments = {Launcher().string(), "--package", "empty.apk", "--sdk-profile",
                                                   "profile.json", "--max-seconds", "60", "--data-dir", "data"},
                                     .environment = Environment(),
                                     .folder = folder,
                                     .terminal = true});
    ASSERT_TRUE(child.Started()) << child.Error();
    // Waits for the dialog's own line first. The prompt after it has no line end, so its text has
    // to be looked for in the collected output instead.
    ASSERT_TRUE(child.WaitForLine("[对话框] 网络连接失败", kRunBoundSeconds)) << child.Output();
    // The prompt's line has no end yet; the stop gives it one before the
    // last message.
    for (int i = 0; i < 100 && child.Output().find("选择 (编号或按钮文字): ") == std::string::npos; ++i)
        child.ReadLine(0.1);
    // By now the prompt has been seen, or 100 reads of 0.1 s each have been tried, about ten
    // seconds. If the prompt did not come, the last check of this test fails.
    child.Signal(SIGINT);
    std::optional<int> code = child.Wait(kRunBoundSeconds);
    EXPECT_TRUE(code && child.EndSignal() == 0 && *code == 130) << child.Output();
    const std::string& shown = child.Output();
    // The launcher's newline shows as a carriage return and a newline because the terminal adds
    // the first. The message must follow directly on a line of its own, not be glued to the
    // prompt.
    EXPECT_NE(shown.find("选择 (编号或按钮文字): \r\nlauncher: interrupted by SIGINT"), std::string::npos) << shown;
}

// Runs the same launch once for each set of options and compares four things: the view's lines,
// information lines and the font warning on the error output, and the levels in the log file. The
// error line and the closing message must come through in each case, even with --quiet.
TEST_F(LauncherTest, QuietAndLogLevelChooseWhatReachesTheOutputs) {
    // The empty package stops the update with an error line; the splash and
    // the SDK write information lines; the terminal view prints its plain
    // lines on the standard output.
    Write("profile.json", "{\"callbackDelaySeconds\": 0.1}");
    const std::string stopped = "launcher: the launch stopped with no way forward";
    struct Case {
        std::vector<std::string> options;
        bool viewLines;                      // "[加载] ..." on the standard output
        bool infoLines;                      // "[info]" on the error output
        bool warningLines;                   // the font warning on the error output
        std::vector<std::string> logLevels;  // of the --log file's lines
    } cases[] = {
        // By default the error output carries warnings and errors, the log
        // file every line from info up.
        {{}, true, false, true, {"info", "warning", "error"}},
        {{"--log-level", "info"}, true, true, true, {"info", "warning", "error"}},
        {{"--log-level", "debug"}, true, true, true, {"info", "warning", "error"}},
        {{"--log-level", "warning"}, true, false, true, {"warning", "error"}},
        {{"--log-level", "error"}, true, false, false, {"error"}},
        // Quiet: errors and the outcome only; the log file keeps its level.
        {{"--quiet"}, false, false, false, {"info", "warning", "error"}},
        {{"--quiet", "--log-level", "error"}, false, false, false, {"error"}},
    };
    // Fontconfig finds no font: the screen warns that it leaves texts out.
    Write("fonts.conf", "<?xml version=\"1.0\"?><fontconfig></fontconfig>");
    // Points fontconfig at a configuration without any font folder, so the font warning appears on
    // each machine, whatever fonts are installed. Launch adds the data folder variable to this
    // list.
    std::vector<std::string> noFonts{"FONTCONFIG_FILE=" + (folder / "fonts.conf").string()};
    for (const Case& c : cases) {
        // Removed before each case, so the levels collected below come from this run alone.
        fs::remove(folder / "log.txt");
        std::vector<std::string> args{"--sdk-profile", "profile.json", "--auto", "--max-seconds", "20",
                                      "--data-dir",    "data",         "--log",  "log.txt"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        LaunchResult run = Launch(args, Package::Empty, noFonts);
        std::string what = c.options.empty() ? std::string("default") : c.options.front();
        EXPECT_EQ(run.exitCode, 20) << what << run.err;
        // The text is found or not, and that must match the table. A line that shows up where it
        // should be silent fails just like one that is missing.
        EXPECT_EQ(run.out.find("[加载] ") != std::string::npos, c.viewLines) << what << "\n" << run.out;
        EXPECT_EQ(run.err.find("[info] ") != std::string::npos, c.infoLines) << what << "\n" << run.err;
        EXPECT_EQ(run.err.find("[warning] [Screen]") != std::string::npos, c.warningLines) << what << "\n" << run.err;
        EXPECT_NE(run.err.find("[error] [GameEntry]"), std::string::npos) << what << "\n" << run.err;
        EXPECT_NE(run.err.find(stopped), std::string::npos) << what << "\n" << run.err;
        if (c.options.size() && c.options.front() == "--quiet") {
            EXPECT_EQ(run.out, "") << what;
        }
        std::set<std::string> levels;
        for (const std::string& line : Lines(ReadText(folder / "log.txt"))) {
            std::smatch match;
            // Takes the word in the first pair of brackets, which has to follow one piece of text
            // without spaces and a blank. Lines of another shape are passed over, and the set
            // keeps each level once.
            if (std::regex_search(line, match, std::regex(R"(^\S+ \[(\w+)\] )"))) levels.insert(match[1]);
        }
        // Compared as whole sets, so a level too many fails as well as one too few. The case with
        // --log-level debug expects no debug lines, which means this launch writes none.
        EXPECT_EQ(levels, std::set<std::string>(c.logLevels.begin(), c.logLevels.end())) << what;
    }
    // An unknown level is refused as bad input and the message names the option.
    LaunchResult bad = Launch({"--log-level", "verbose"});
    EXPECT_EQ(bad.exitCode, 2) << bad.err;
    EXPECT_NE(bad.err.find("--log-level"), std::string::npos) << bad.err;
}

TEST_F(LauncherTest, AutomaticAnswersToADialogThatKeepsComingBackWaitLongerEachTimeAndThenGiveUp) {
    // Every initialisation fails: the retry dialog comes back after each
    // answer, for ever.
    Write("profile.json", "{\"callbackDelaySeconds\": 0.1, \"initOutcomes\": [{\"success\": false}]}");
    std::vector<std::string> args{"--sdk-profile", "profile.json", "--auto",     "--max-seconds",
                                  "300",           "--data-dir",   "data",       "--log",
                                  "log.txt",       "--report",     "report.json"};
    // The waits add up to 0 + 1 + 2 + 4 + 8 + 16 + 30 + 30 = 91 seconds. Both the 300 seconds of
    // --max-seconds and the bound of 240 seconds lie well above that, so the launcher's own giving
    // up is what ends the run.
    LaunchResult run = Launch(args);
    EXPECT_EQ(run.exitCode, 20) << run.out << run.err;
    const std::string reason =
        "gave up: the dialog \"网络连接失败，请确保网络畅通\" came back after 8 automatic answers in a row";
    EXPECT_NE(run.err.find("launcher: " + reason), std::string::npos) << run.err;
    EXPECT_NE(ReadText(folder / "log.txt").find("[error] [Launcher]: " + reason), std::string::npos);
    nlohmann::json report = nlohmann::json::parse(ReadText(folder / "report.json"));
    EXPECT_EQ(report["outcome"], "gave up");
    EXPECT_EQ(report["message"], reason);
    // Shown nine times: the first answer at once, then waits that double
    // up to 30 s, and no answer the ninth time.
    const int64_t waits[] = {0, 1000, 2000, 4000, 8000, 16000, 30000, 30000};
    // Eight answers and one showing without an answer. The waits double from one second to 16; the
    // next would be 32 seconds and is cut to 30, and so is the last.
    ASSERT_EQ(report["dialogs"].size(), 9u) << report.dump(2);
    for (size_t i = 0; i < 8; ++i) {
        const nlohmann::json& dialog = report["dialogs"][i];
        EXPECT_EQ(dialog["answer"], "重试") << i;
        EXPECT_EQ(dialog["answered_by"], "--auto") << i;
        // An answer given at once may have no waited_ms, so a missing value is read as 0. The
        // typed zero makes the result a 64-bit number like the expected one.
        EXPECT_EQ(dialog.value("waited_ms", int64_t(0)), waits[i]) << i;
        // The next showing came no sooner than the wait allowed.
        if (i > 0) {
            // The time between two showings includes the wait before the earlier one was answered:
            // the third showing, i = 2, comes at least waits[1], 1000 ms, after the second. It is
            // a lower bound only, since the retry itself takes time too.
            int64_t gap =
                report["dialogs"][i]["shown_ms"].get<int64_t>() - report["dialogs"][i - 1]["shown_ms"].get<int64_t>();
            EXPECT_GE(gap, waits[i - 1]) << i;
        }
    }
    // The ninth dialog is in the report although nobody answered it, which shows where the
    // launcher gave up.
    EXPECT_TRUE(report["dialogs"][8]["answer"].is_null());
    // The retry on entering "Load", then one for each answer.
    EXPECT_EQ(Count(ReadText(folder / "log.txt"), "retry init sdk."), 9u);

    // --answer counts the same way: a different dialog between two showings
    // would start the row again, but here none comes.
    std::vector<std::string> scripted{"--sdk-profile", "profile.json", "--max-seconds", "300",
                                      "--data-dir",    "data",         "--report",      "scripted.json"};
    // Three answers serve three showings; the fourth finds none left and ends the run. That is
    // fewer than the eight that lead to giving up, so the reason is the missing answer.
    for (int i = 0; i < 3; ++i) scripted.insert(scripted.end(), {"--answer", "重试"});
    LaunchResult answered = Launch(scripted);
    EXPECT_EQ(answered.exitCode, 20) << answered.err;
    EXPECT_NE(answered.err.find("no --answer is left"), std::string::npos) << answered.err;
    nlohmann::json scriptedReport = nlohmann::json::parse(ReadText(folder / "scripted.json"));
    ASSERT_EQ(scriptedReport["dialogs"].size(), 4u) << scriptedReport.dump(2);
    // The same waits as with --auto: 0, 1000 and 2000 ms.
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(scriptedReport["dialogs"][i].value("waited_ms", int64_t(0)), waits[i]) << i;
}

TEST_F(LauncherTest, APersonsAnswersAreNeverDelayed) {
    if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "script(1) is needed for a pseudo terminal";
    Write("profile.json", "{\"callbackDelaySeconds\": 0.1, \"initOutcomes\": [{\"success\": false}]}");
    // Five answers for five showings, by number and by text in turn. The first four retry and the
    // last picks button 2, the quit button, which gives exit code 10 and ends the otherwise
    // endless row of failures.
    Write("input.txt", "1\n重试\n1\n1\n2\n");
    LaunchResult run = LaunchOnTerminal(Launcher().string() +
                                            " --package empty.apk --sdk-profile profile.json --max-seconds 60 "
                                            "--data-dir data --report report.json",
                                        (folder / "input.txt").string());
    EXPECT_EQ(run.exitCode, 10) << run.out;
    nlohmann::json report = nlohmann::json::parse(ReadText(folder / "report.json"));
    ASSERT_EQ(report["dialogs"].size(), 5u) << report.dump(2);
    for (const nlohmann::json& dialog : report["dialogs"]) {
        EXPECT_EQ(dialog["answered_by"], "terminal");
        // The member must be missing altogether, not just 0: with automatic answers the second
        // showing would already have waited a second.
        EXPECT_FALSE(dialog.contains("waited_ms")) << dialog.dump();
    }
    EXPECT_EQ(report["dialogs"][4]["answer"], "退出");
}

}  // namespace
