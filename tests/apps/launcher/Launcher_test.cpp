#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/Files.h"
#include "support/TempFolder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using TestSupport::ReadText;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

size_t Count(const std::string& text, const std::string& fragment) {
    size_t count = 0;
    for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + fragment.size()))
        ++count;
    return count;
}

struct LaunchResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs the launcher as a process in the folder, with no terminal: standard
// input is /dev/null and both outputs go to files.
struct LauncherTest : ::testing::Test {
    TestSupport::TempFolder temp{"launcher_app"};
    fs::path folder = temp.Path();

    static fs::path Launcher() {
        const char* bin = std::getenv("LAUNCHER_BIN_DIR");
        return fs::path(bin ? bin : ".") / "launcher";
    }

    void Write(const std::string& name, const std::string& text) { std::ofstream(folder / name) << text; }

    LaunchResult Launch(std::vector<std::string> args) {
        std::vector<std::string> all{Launcher().string()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& arg : all) argv.push_back(arg.data());
        argv.push_back(nullptr);

        fs::path outPath = folder / "stdout.txt", errPath = folder / "stderr.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Paths in the arguments are relative to the test folder.
        fs::path previous = fs::current_path();
        fs::current_path(folder);
        pid_t pid = 0;
        int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        fs::current_path(previous);
        posix_spawn_file_actions_destroy(&actions);
        LaunchResult run;
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << argv[0];
            return run;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.out = ReadText(outPath);
        run.err = ReadText(errPath);
        return run;
    }

    // Runs a command on a pseudo terminal made by script(1), which copies
    // what the terminal shows to run.out and types the input file's lines.
    LaunchResult LaunchOnTerminal(const std::string& command, const std::string& inputPath) {
        std::vector<std::string> all{"/usr/bin/script", "-q", "-e", "-c", command, "/dev/null"};
        std::vector<char*> argv;
        for (std::string& arg : all) argv.push_back(arg.data());
        argv.push_back(nullptr);
        fs::path outPath = folder / "tty.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, inputPath.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, outPath.c_str(), O_WRONLY | O_APPEND, 0644);
        fs::path previous = fs::current_path();
        fs::current_path(folder);
        pid_t pid = 0;
        int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        fs::current_path(previous);
        posix_spawn_file_actions_destroy(&actions);
        LaunchResult run;
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start script(1)";
            return run;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = ReadText(outPath);
        return run;
    }

    static std::string Failures(int count) {
        std::string outcomes;
        for (int i = 0; i < count; ++i)
            outcomes += "{\"success\": false, \"error\": {\"errorDomain\": \"net\", \"domainCode\": " +
                        std::to_string(i + 1) + "}}, ";
        return outcomes;
    }
};

TEST_F(LauncherTest, AcceptanceRunStartsTheSdkEntersLoadAndStartsTheDriver) {
    Write("profile.json", "{\"callbackDelaySeconds\": 0.1}");
    LaunchResult run = Launch({"--sdk-profile", "profile.json", "--events", "events.jsonl", "--auto", "--max-seconds", "20",
                      "--data-dir", "data", "--log", "log.txt"});
    // Without a package the driver stops at once: nothing is left to do.
    EXPECT_EQ(run.exitCode, 20) << run.out << run.err;
    EXPECT_NE(run.out.find("玩家ID: local-player"), std::string::npos) << run.out;
    std::vector<std::string> events = Lines(ReadText(folder / "events.jsonl"));
    ASSERT_GE(events.size(), 3u) << ReadText(folder / "events.jsonl");
    EXPECT_EQ(events[0], "{\"event\": \"gameStart\", \"args\": {}}");
    EXPECT_EQ(events[1], "{\"event\": \"hotpatch_start\", \"args\": {}}");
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
    for (size_t i = 1; i < status.size(); ++i) EXPECT_NE(status[i], status[i - 1]) << run.out;
}

TEST_F(LauncherTest, FailingInitialisationsShowThePanelAndTheRetryDialogAnsweredTwice) {
    Write("profile.json", "{\"callbackDelaySeconds\": 0.1, \"initOutcomes\": [" + Failures(3) +
                              "{\"success\": true}]}");
    LaunchResult run = Launch({"--sdk-profile", "profile.json", "--events", "events.jsonl", "--answer", "重试", "--answer",
                      "重试", "--max-seconds", "20", "--data-dir", "data", "--log", "log.txt"});
    EXPECT_EQ(run.exitCode, 20) << run.out << run.err;
    EXPECT_EQ(Count(run.out, "初始化SDK失败，请尝试重启游戏"), 1u) << run.out;
    EXPECT_EQ(Count(run.out, "[对话框] 网络连接失败，请确保网络畅通  [1] 重试  [2] 退出"), 2u) << run.out;
    EXPECT_EQ(Count(run.out, "> 重试"), 2u) << run.out;
    EXPECT_LT(run.out.find("初始化SDK失败"), run.out.find("[对话框]"));
    EXPECT_NE(run.out.find("玩家ID: local-player"), std::string::npos) << run.out;
    std::vector<std::string> events = Lines(ReadText(folder / "events.jsonl"));
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], "{\"event\": \"gameStart\", \"args\": {}}");
    EXPECT_EQ(events[1], "{\"event\": \"hotpatch_start\", \"args\": {}}");
    EXPECT_EQ(Count(ReadText(folder / "events.jsonl"), "\"gameStart\""), 1u);

    std::string log = ReadText(folder / "log.txt");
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
    LaunchResult run = Launch({"--sdk-profile", "profile.json", "--auto", "--max-seconds", "20", "--data-dir", "data"});
    EXPECT_EQ(run.exitCode, 20) << run.out << run.err;
    EXPECT_EQ(Count(run.out, "[失败] 初始化SDK失败，请尝试重启游戏"), 1u) << run.out;
    EXPECT_NE(run.out.find("玩家ID: local-player"), std::string::npos) << run.out;
    // Without --log and without a terminal the log goes to the error output.
    EXPECT_NE(run.err.find("[info] [VantorSDK]: vantor sdk init fail."), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("(see the log above)"), std::string::npos) << run.err;
}

TEST_F(LauncherTest, QuitOnTheDialogEndsWithTen) {
    Write("profile.json", "{\"callbackDelaySeconds\": 0.1, \"initOutcomes\": [" + Failures(1) +
                              "{\"success\": false}]}");
    LaunchResult run = Launch({"--sdk-profile", "profile.json", "--answer", "退出", "--max-seconds", "20"});
    EXPECT_EQ(run.exitCode, 10) << run.out << run.err;
    EXPECT_NE(run.out.find("> 退出"), std::string::npos) << run.out;
}

TEST_F(LauncherTest, ADialogThatNothingCanAnswerStopsWithTwenty) {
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

TEST_F(LauncherTest, TimeLimitEndsAWaitWithoutEndWith124) {
    Write("profile.json", "{\"guidePage\": \"never\"}");
    LaunchResult run = Launch({"--sdk-profile", "profile.json", "--max-seconds", "1"});
    EXPECT_EQ(run.exitCode, 124) << run.out << run.err;
}

TEST_F(LauncherTest, BadCommandLineInputEndsWithTwoAndSaysWhy) {
    Write("settings.json", "{\"productionHost\": \"https://127.0.0.1:1\", \"archivePasword\": \"x\"}");
    Write("profile.json", "{\"playerID\": \"p\"}");
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--frame-rate", "fast"}, "--frame-rate"},
        {{"--max-seconds", "0"}, "--max-seconds"},
        {{"--no-such-option"}, "no-such-option"},
        {{"--settings", "settings.json"}, "archivePasword"},
        {{"--settings", "missing.json"}, "missing.json"},
        {{"--sdk-profile", "profile.json"}, "playerID"},
        {{"--package", "missing.apk"}, "missing.apk"},
    };
    for (const Case& c : cases) {
        LaunchResult run = Launch(c.args);
        EXPECT_EQ(run.exitCode, 2) << c.message << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

TEST_F(LauncherTest, OnATerminalTheStatusLineIsRedrawnInPlaceButTheLogStaysPlain) {
    if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "script(1) is needed for a pseudo terminal";
    Write("profile.json", "{\"callbackDelaySeconds\": 0.1}");
    std::string command = Launcher().string() +
                          " --sdk-profile profile.json --auto --max-seconds 20 --data-dir data --log log.txt";
    LaunchResult run = LaunchOnTerminal(command, "/dev/null");
    EXPECT_EQ(run.exitCode, 20) << run.out;
    EXPECT_NE(run.out.find("\r\x1b[2K"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("玩家ID: local-player"), std::string::npos) << run.out;
    std::string log = ReadText(folder / "log.txt");
    EXPECT_NE(log.find("vantor sdk init success"), std::string::npos);
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
}

TEST_F(LauncherTest, APersonAtTheTerminalAnswersTheDialogByTyping) {
    if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "script(1) is needed for a pseudo terminal";
    Write("profile.json", "{\"callbackDelaySeconds\": 0.1, \"initOutcomes\": [" + Failures(2) +
                              "{\"success\": true}]}");
    Write("input.txt", "9\n重试\n");
    LaunchResult run = LaunchOnTerminal(
        Launcher().string() + " --sdk-profile profile.json --max-seconds 20 --data-dir data --log log.txt",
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
    std::string launcher = Launcher().string();
    fs::path previous = fs::current_path();
    fs::current_path(folder);
    int terminal = -1;
    pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        // Nobody types: the prompt waits on a terminal that stays open.
        execl(launcher.c_str(), launcher.c_str(), "--sdk-profile", "profile.json", "--max-seconds", "3",
              "--data-dir", "data", static_cast<char*>(nullptr));
        _exit(127);
    }
    fs::current_path(previous);
    ASSERT_GT(pid, 0);
    std::string shown;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        pollfd ready{terminal, POLLIN, 0};
        if (poll(&ready, 1, 100) > 0) {
            char buffer[4096];
            ssize_t count = read(terminal, buffer, sizeof buffer);
            if (count > 0) shown.append(buffer, static_cast<size_t>(count));
        }
    }
    close(terminal);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 124) << shown;
    EXPECT_NE(shown.find("选择 (编号或按钮文字): "), std::string::npos) << shown;
}

TEST_F(LauncherTest, HelpListsTheOptionsAndExitCodes) {
    LaunchResult run = Launch({"--help"});
    EXPECT_EQ(run.exitCode, 0);
    for (const char* fragment : {"--data-dir", "--package", "--settings", "--sdk-profile", "--events", "--log",
                                 "--frame-rate", "--answer", "--auto", "--max-seconds", "124", "QuitGame"})
        EXPECT_NE(run.out.find(fragment), std::string::npos) << fragment;
}

}  // namespace
