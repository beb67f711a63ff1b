// End-to-end: the launcher's terminal view on the demo's update, in a real
// terminal (tmux) of a given width, read back from tmux's own record of the
// screen and its scrollback.

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include "DemoWorld.h"
#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/TempFolder.h"

namespace {

using namespace E2e;

constexpr const char* TmuxProgram = "/usr/bin/tmux";

// The columns a text takes on a terminal: two for the Chinese characters
// and full-width punctuation the launcher's texts use, one for the rest.
int Columns(const std::string& text) {
    int columns = 0;
    for (size_t i = 0; i < text.size();) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t code = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
        for (size_t k = 1; k < length && i + k < text.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        bool wide = (code >= 0x2E80 && code <= 0x9FFF) || (code >= 0xFF00 && code <= 0xFF60) ||
                    (code >= 0x3000 && code <= 0x303F);
        columns += wide ? 2 : 1;
        i += length;
    }
    return columns;
}

std::vector<std::string> Rows(const std::string& text) {
    std::vector<std::string> rows;
    std::istringstream stream(text);
    for (std::string row; std::getline(stream, row);) rows.push_back(row);
    return rows;
}

// A tmux server of the test's own (its own socket and no user
// configuration) with one detached session of a given size running one
// command; the pane stays after the command ends, so its screen can be read.
class Tmux {
public:
    Tmux(const fs::path& folder, int columns, int rows, const std::vector<std::string>& command)
        : socket((folder / "tmux.sock").string()), config((folder / "tmux.conf").string()) {
        TestSupport::WriteFile(config, "set -g remain-on-exit on\nset -g history-limit 20000\nset -g status off\n");
        std::vector<std::string> start = {"new-session",        "-d", "-x", std::to_string(columns), "-y",
                                          std::to_string(rows), "--"};
        start.insert(start.end(), command.begin(), command.end());
        started = Run(start).first == 0;
    }
    ~Tmux() { Run({"kill-server"}); }

    bool Started() const { return started; }
    // The pane's screen with everything scrolled off it, one row a line.
    std::string Capture() { return Run({"capture-pane", "-p", "-S", "-", "-E", "-"}).second; }
    void Resize(int columns) { Run({"resize-window", "-x", std::to_string(columns)}); }
    // Whether the command ended within the time. (Its exit status is read
    // from the launcher's report: tmux does not always learn it.)
    bool WaitForEnd(double seconds) {
        for (auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
             std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(100)))
            if (Run({"list-panes", "-F", "#{pane_dead}"}).second.starts_with("1")) return true;
        return false;
    }

private:
    std::pair<int, std::string> Run(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {TmuxProgram, "-S", socket, "-f", config});
        TestSupport::ChildProcess tmux({.arguments = arguments, .error = TestSupport::Stream::Null()});
        std::optional<int> code = tmux.Wait(30);
        return {code.value_or(-1), tmux.Output()};
    }

    std::string socket;
    std::string config;
    bool started = false;
};

struct TerminalTest : ::testing::Test {
    DemoWorld world;
    TestSupport::TempFolder scratch{"terminal"};

    int ReportExitCode() {
        nlohmann::json report = nlohmann::json::parse(ReadText(world.ReportPath()), nullptr, false);
        return report.is_object() ? report.value("exit_code", -1) : -1;
    }

    void SetUp() override {
        if (!fs::exists(TmuxProgram)) GTEST_SKIP() << "tmux is not installed (apt-get install tmux)";
        // A pack that takes seconds to arrive at the server's pace: the live
        // line is redrawn many times while it grows.
        world.AddNoise("v2/Voices/noise.bin", 1'200'000);
        ASSERT_TRUE(world.StartServer({"--bytes-per-second", "300000"}));
        ASSERT_TRUE(world.MakeRelease("v1", world.Content() / "release-v1.json"));
        ASSERT_TRUE(world.MakeRelease("v2", world.Content() / "release-v2.json"));
        world.InstallPackage("v1");
        world.Serve("v2");
    }
};

// The rows that hold a status line: its progress bar and percentage.
std::vector<std::string> StatusRows(const std::string& screen) {
    static const std::regex bar(R"(\[[#-]{10,20}\] \d{1,3}% )");
    std::vector<std::string> rows;
    for (const std::string& row : Rows(screen))
        if (std::regex_search(row, bar)) rows.push_back(row);
    return rows;
}

TEST_F(TerminalTest, TheStatusLineFitsTheTerminalsWidthAndEveryRedrawReplacesIt) {
    for (int columns : {80, 100}) {
        SCOPED_TRACE(std::to_string(columns) + " columns");
        Tmux tmux(scratch.Path(), columns, 40, world.LaunchArguments(90));
        ASSERT_TRUE(tmux.Started());
        ASSERT_TRUE(tmux.WaitForEnd(150)) << tmux.Capture();
        EXPECT_EQ(ReportExitCode(), 0) << tmux.Capture();
        std::string screen = tmux.Capture();
        // One status row is left, the last state, ended when the launcher
        // ended; the redraws before it left nothing behind.
        std::vector<std::string> status = StatusRows(screen);
        EXPECT_EQ(status.size(), 1u) << screen;
        for (const std::string& row : status) EXPECT_LT(Columns(row), columns) << row;
        EXPECT_NE(screen.find("launcher: the game ended"), std::string::npos) << screen;
        // The dialog that was answered is still there to read.
        EXPECT_NE(screen.find("[对话框] 检查到有资源文件需要更新"), std::string::npos) << screen;
        fs::remove_all(world.Data());
    }
}

TEST_F(TerminalTest, AResizeDuringTheDownloadFitsTheNextRedrawToTheNewWidth) {
    struct Case {
        int from;
        int to;
    } cases[] = {{100, 80}, {80, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to) + " columns");
        Tmux tmux(scratch.Path(), c.from, 40, world.LaunchArguments(90));
        ASSERT_TRUE(tmux.Started());
        // Resized while the download is under way.
        bool downloading = false;
        for (int i = 0; i < 1200 && !downloading; ++i) {
            downloading = tmux.Capture().find("正在下载Voices") != std::string::npos;
            if (!downloading) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(downloading) << tmux.Capture();
        tmux.Resize(c.to);
        ASSERT_TRUE(tmux.WaitForEnd(150)) << tmux.Capture();
        EXPECT_EQ(ReportExitCode(), 0) << tmux.Capture();
        std::string screen = tmux.Capture();
        std::vector<std::string> status = StatusRows(screen);
        EXPECT_EQ(status.size(), 1u) << screen;
        for (const std::string& row : status) EXPECT_LT(Columns(row), c.to) << row;
        fs::remove_all(world.Data());
    }
}

}  // namespace
