// End-to-end: the phone's screen of the real launcher on the demo's update,
// as screenshots and as a live window under a virtual X display, read back
// by tools that know nothing of the launcher (libpng, tesseract, ImageMagick's
// import, xdotool).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "DemoWorld.h"
#include "platform/os/image/PngCodec.h"
#include "support/Files.h"
#include "support/Ocr.h"
#include "support/TempFolder.h"
#include "support/Xvfb.h"

namespace {

using namespace E2e;
using Platform::Bitmap;
using Platform::PngCodec;

// The colours of the loading screen's bar, its track and the dialog's confirm
// button, as the launcher paints them.
constexpr uint8_t BarColour[] = {84, 204, 115};
constexpr uint8_t TrackColour[] = {56, 66, 87};
constexpr uint8_t ConfirmColour[] = {242, 140, 46};

bool Is(const uint8_t* pixel, const uint8_t (&colour)[3]) {
    return pixel[0] == colour[0] && pixel[1] == colour[1] && pixel[2] == colour[2];
}

const uint8_t* PixelAt(const Bitmap& picture, int x, int y) {
    return picture.pixels.data() + (static_cast<size_t>(y) * picture.width + x) * picture.channels;
}

Bitmap Decode(const fs::path& png) {
    auto picture = PngCodec::Decode(TestSupport::ReadBytes(png));
    EXPECT_TRUE(picture) << png;
    return picture.value_or(Bitmap{});
}

// How full the bar is: on the row with the most bar and track pixels, the
// bar's share of both.
double BarFill(const Bitmap& picture) {
    int bestRow = -1, bestTotal = 0, bestBar = 0;
    for (int y = 0; y < picture.height; ++y) {
        int bar = 0, track = 0;
        for (int x = 0; x < picture.width; ++x) {
            bar += Is(PixelAt(picture, x, y), BarColour);
            track += Is(PixelAt(picture, x, y), TrackColour);
        }
        if (bar + track > bestTotal) bestRow = y, bestTotal = bar + track, bestBar = bar;
    }
    return bestRow < 0 ? -1 : static_cast<double>(bestBar) / bestTotal;
}

// The middle of the pixels of the colour (x, y from the top left), if any.
std::optional<std::pair<int, int>> CentreOf(const Bitmap& picture, const uint8_t (&colour)[3]) {
    long sumX = 0, sumY = 0, count = 0;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            if (Is(PixelAt(picture, x, y), colour)) sumX += x, sumY += y, ++count;
    if (count == 0) return std::nullopt;
    return std::make_pair(static_cast<int>(sumX / count), static_cast<int>(sumY / count));
}

// The share of pixels that differ by more than a little in any channel.
double Difference(const Bitmap& a, const Bitmap& b) {
    if (a.width != b.width || a.height != b.height) return 1;
    long differing = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const uint8_t* p = PixelAt(a, x, y);
            const uint8_t* q = PixelAt(b, x, y);
            for (int c = 0; c < 3; ++c)
                if (std::abs(p[c] - q[c]) > 8) {
                    ++differing;
                    break;
                }
        }
    return static_cast<double>(differing) / (static_cast<double>(a.width) * a.height);
}

// The screenshots in the folder, by name.
std::vector<std::string> Screenshots(const fs::path& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// "007-downloading-40.png" -> "downloading-40".
std::string Label(const std::string& name) { return name.substr(4, name.size() - 8); }

std::string Missing(const std::vector<const char*>& programs) {
    for (const char* program : programs)
        if (!fs::exists(program)) return std::string(program) + " is not installed";
    return {};
}

struct ScreenTest : ::testing::Test {
    DemoWorld world;
    TestSupport::TempFolder scratch{"screen"};
    fs::path shots = scratch.Path() / "screenshots";

    void SetUp() override {
        // A pack of 400 kB on a paced server takes two seconds, so the bar
        // is seen at each tenth of it in every build.
        world.AddNoise("v2/Voices/noise.bin", 400'000);
        ASSERT_TRUE(world.StartServer({"--bytes-per-second", "200000"}));
        ASSERT_TRUE(world.MakeRelease("v1", world.Content() / "release-v1.json"));
        ASSERT_TRUE(world.MakeRelease("v2", world.Content() / "release-v2.json"));
        world.InstallPackage("v1");
        world.Serve("v2");
    }

    std::vector<std::string> Arguments(std::vector<std::string> extra, bool autoConfirm = true) {
        std::vector<std::string> arguments = world.LaunchArguments(90);
        if (!autoConfirm) std::erase(arguments, std::string("--auto"));
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    }
};

TEST_F(ScreenTest, ScreenshotsShowEveryStageTheUpdateDialogAndEachTenthOfTheDownload) {
    ChildProcess launch({.arguments = Arguments({"--screenshots", shots.string()}),
                         .error = TestSupport::Stream::ToFile(scratch.Path() / "launcher.err")});
    ASSERT_EQ(launch.Wait(120), 0) << world.LastLog();

    std::vector<std::string> names = Screenshots(shots);
    ASSERT_FALSE(names.empty());
    std::vector<std::string> labels;
    const std::regex pattern(R"(\d{3}-[a-z]+(-[a-z0-9]+)?\.png)");
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_TRUE(std::regex_match(names[i], pattern)) << names[i];
        // Numbered in order, from 001.
        EXPECT_EQ(std::stoi(names[i].substr(0, 3)), static_cast<int>(i + 1)) << names[i];
        labels.push_back(Label(names[i]));
    }
    // Every stage, in the order of the launch, with the dialog while checking.
    std::vector<std::string> road = {"splash",    "checking",  "checking-dialog", "downloading",
                                     "unpacking", "verifying", "gamestart",       "end"};
    auto at = labels.begin();
    for (const std::string& stage : road) {
        at = std::find(at, labels.end(), stage);
        EXPECT_NE(at, labels.end()) << stage << " missing or out of order";
    }
    EXPECT_EQ(labels.back(), "end");
    // The run report lists them, in order.
    nlohmann::json report = nlohmann::json::parse(TestSupport::ReadText(world.ReportPath()), nullptr, false);
    ASSERT_TRUE(report.is_object() && report.contains("screenshots")) << report.dump();
    std::vector<std::string> listed;
    for (const auto& path : report["screenshots"]) listed.push_back(fs::path(path.get<std::string>()).filename());
    EXPECT_EQ(listed, names);
    for (const auto& path : report["screenshots"]) EXPECT_TRUE(fs::exists(path.get<std::string>())) << path;

    // Each tenth of the download, each picture's bar as full as its name says
    // (it may have gone a little further within the frame), rising within a
    // pack.
    std::map<int, int> tenths;
    int previous = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        std::smatch match;
        static const std::regex progress(R"(downloading-(\d+))");
        if (!std::regex_match(labels[i], match, progress)) continue;
        int percent = std::stoi(match[1]);
        if (previous < 100) {
            EXPECT_GT(percent, previous) << names[i];
        }
        previous = percent;
        tenths[percent]++;
        double fill = BarFill(Decode(shots / names[i]));
        EXPECT_GE(fill, percent / 100.0 - 0.01) << names[i];
        if (percent < 100) {
            EXPECT_LT(fill, percent / 100.0 + 0.11) << names[i];
        }
    }
    // A frame that takes long may see two tenths arrive at once; the bar is
    // seen part of the way all the same, and full.
    int partWay = 0;
    for (int percent = 10; percent < 100; percent += 10) partWay += tenths[percent] > 0;
    EXPECT_GE(partWay, 1);
    EXPECT_GE(tenths[100], 1);
    auto start = std::find(labels.begin(), labels.end(), "downloading");
    ASSERT_NE(start, labels.end());
    EXPECT_LT(BarFill(Decode(shots / names[static_cast<size_t>(start - labels.begin())])), 0.1);

    if (std::string missing = TestSupport::Ocr::Missing(); !missing.empty()) GTEST_SKIP() << missing;
    auto dialog = std::find(labels.begin(), labels.end(), "checking-dialog");
    std::string read = TestSupport::Ocr::Read(shots / names[static_cast<size_t>(dialog - labels.begin())]);
    EXPECT_NE(read.find("资源文件需要更新"), std::string::npos) << read;
    EXPECT_NE(read.find("是否进行更新"), std::string::npos) << read;
}

TEST_F(ScreenTest, TheWindowShowsTheScreenshotsPictureAndAClickOnAButtonAnswersTheDialog) {
    if (std::string missing = TestSupport::Xvfb::Missing(); !missing.empty()) GTEST_SKIP() << missing;
    const char* Import = "/usr/bin/import";
    const char* Xdotool = "/usr/bin/xdotool";
    if (std::string missing = Missing({Import, Xdotool}); !missing.empty())
        GTEST_SKIP() << missing << " (apt-get install imagemagick xdotool)";
    TestSupport::Xvfb display(900, 1400);
    ASSERT_FALSE(display.Display().empty()) << "Xvfb did not start";
    std::vector<std::string> environment = {"DISPLAY=" + display.Display(),
                                            // What the display libraries (D-Bus, X) keep until the
                                            // process ends is theirs; the other launches check ours.
                                            "ASAN_OPTIONS=detect_leaks=0"};

    // No --auto and no terminal: only the window can answer.
    ChildProcess launch({.arguments = Arguments({"--window", "--screenshots", shots.string()}, false),
                         .environment = environment,
                         .error = TestSupport::Stream::ToFile(scratch.Path() / "launcher.err")});
    std::string dialogShot;
    for (int i = 0; i < 600 && dialogShot.empty() && !launch.HasEnded(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // A screenshot being written is "NAME.png.tmp-PID-N" until its rename.
        for (const std::string& name : Screenshots(shots))
            if (name.ends_with("-dialog.png")) dialogShot = name;
    }
    ASSERT_FALSE(dialogShot.empty()) << TestSupport::ReadText(scratch.Path() / "launcher.err");

    auto run = [&](std::vector<std::string> arguments) {
        ChildProcess tool(
            {.arguments = std::move(arguments), .environment = environment, .error = TestSupport::Stream::Null()});
        auto code = tool.Wait(30);
        return std::make_pair(code, tool.Output());
    };
    std::string window;
    for (int i = 0; i < 100 && window.empty(); ++i) {
        auto [code, output] = run({Xdotool, "search", "--name", "^launcher$"});
        if (code == 0 && !output.empty()) window = output.substr(0, output.find('\n'));
        if (window.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(window.empty()) << "no window named launcher";

    // The window shows what the screenshot shows; it is drawn right after
    // the frame the screenshot was taken of, and nothing moves while the
    // dialog waits.
    Bitmap expected = Decode(shots / dialogShot);
    fs::path grabbed = scratch.Path() / "window.png";
    double difference = 1;
    for (int i = 0; i < 50 && difference > 0.001; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(run({Import, "-window", window, "png:" + grabbed.string()}).first, 0);
        difference = Difference(Decode(grabbed), expected);
    }
    EXPECT_LE(difference, 0.001);

    // Where the confirm button is drawn, a click answers the dialog with it.
    auto confirm = CentreOf(expected, ConfirmColour);
    ASSERT_TRUE(confirm);
    ASSERT_EQ(run({Xdotool, "mousemove", "--window", window, std::to_string(confirm->first),
                   std::to_string(confirm->second), "click", "1"})
                  .first,
              0);
    EXPECT_EQ(launch.Wait(90), 0) << world.LastLog();
    EXPECT_NE(launch.Output().find("> 确定 (窗口)"), std::string::npos) << launch.Output();
    EXPECT_NE(world.LastLog().find("[Screen] clicked 确定"), std::string::npos);
    nlohmann::json report = nlohmann::json::parse(TestSupport::ReadText(world.ReportPath()), nullptr, false);
    ASSERT_TRUE(report.is_object() && !report["dialogs"].empty()) << report.dump();
    EXPECT_EQ(report["dialogs"][0]["answer"], "确定");
    EXPECT_EQ(report["dialogs"][0]["answered_by"], "window");
    EXPECT_EQ(CountLines(world.LastLog(), "[GameStart]: 游戏开始运行！"), 1) << world.LastLog();
}

// A window under a virtual display of that size, the launcher waiting in it
// for the update dialog to be answered.
struct WindowedLaunch {
    std::unique_ptr<TestSupport::Xvfb> display;
    std::vector<std::string> environment;
    std::unique_ptr<ChildProcess> launch;
    std::string window;  // its X id, as xdotool names it
    std::string dialogShot;

    std::pair<std::optional<int>, std::string> Run(std::vector<std::string> arguments) {
        ChildProcess tool(
            {.arguments = std::move(arguments), .environment = environment, .error = TestSupport::Stream::Null()});
        auto code = tool.Wait(30);
        return {code, tool.Output()};
    }
};

constexpr const char* Xdotool = "/usr/bin/xdotool";
constexpr const char* Import = "/usr/bin/import";

void StartWindowed(ScreenTest& test, WindowedLaunch& windowed, int displayWidth, int displayHeight) {
    windowed.display = std::make_unique<TestSupport::Xvfb>(displayWidth, displayHeight);
    ASSERT_FALSE(windowed.display->Display().empty()) << "Xvfb did not start";
    windowed.environment = {"DISPLAY=" + windowed.display->Display(), "ASAN_OPTIONS=detect_leaks=0"};
    windowed.launch = std::make_unique<ChildProcess>(
        ChildProcess::Options{.arguments = test.Arguments({"--window", "--screenshots", test.shots.string()}, false),
                              .environment = windowed.environment,
                              .error = TestSupport::Stream::ToFile(test.scratch.Path() / "launcher.err")});
    for (int i = 0; i < 600 && windowed.dialogShot.empty() && !windowed.launch->HasEnded(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (const std::string& name : Screenshots(test.shots))
            if (name.ends_with("-dialog.png")) windowed.dialogShot = name;
    }
    ASSERT_FALSE(windowed.dialogShot.empty()) << TestSupport::ReadText(test.scratch.Path() / "launcher.err");
    for (int i = 0; i < 100 && windowed.window.empty(); ++i) {
        auto [code, output] = windowed.Run({Xdotool, "search", "--name", "^launcher$"});
        if (code == 0 && !output.empty()) windowed.window = output.substr(0, output.find('\n'));
        if (windowed.window.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(windowed.window.empty()) << "no window named launcher";
}

TEST_F(ScreenTest, OnADisplayLowerThanTheScreenTheWindowIsScaledToFitAndAClickStillAnswers) {
    if (std::string missing = TestSupport::Xvfb::Missing(); !missing.empty()) GTEST_SKIP() << missing;
    if (std::string missing = Missing({Import, Xdotool}); !missing.empty())
        GTEST_SKIP() << missing << " (apt-get install imagemagick xdotool)";
    // The default 720 x 1280 screen on a display 1024 pixels high.
    WindowedLaunch windowed;
    StartWindowed(*this, windowed, 1280, 1024);
    if (HasFatalFailure()) return;

    auto [code, geometry] = windowed.Run({Xdotool, "getwindowgeometry", "--shell", windowed.window});
    ASSERT_EQ(code, 0);
    std::map<std::string, int> values;
    std::istringstream lines(geometry);
    for (std::string line; std::getline(lines, line);)
        if (size_t equals = line.find('='); equals != std::string::npos)
            values[line.substr(0, equals)] = std::stoi(line.substr(equals + 1));
    // All of it on the display, as high as the display, in the screen's
    // proportions, in the middle.
    EXPECT_GE(values["X"], 0) << geometry;
    EXPECT_GE(values["Y"], 0) << geometry;
    EXPECT_EQ(values["HEIGHT"], 1024) << geometry;
    EXPECT_NEAR(values["WIDTH"], 720.0 * 1024 / 1280, 1) << geometry;
    EXPECT_LE(values["X"] + values["WIDTH"], 1280) << geometry;
    EXPECT_NEAR(values["X"], (1280 - values["WIDTH"]) / 2, 1) << geometry;

    // The window shows the whole screen, smaller: the confirm button sits
    // where the screenshot has it, scaled.
    Bitmap expected = Decode(shots / windowed.dialogShot);
    auto confirm = CentreOf(expected, ConfirmColour);
    ASSERT_TRUE(confirm);
    double scale = values["HEIGHT"] / 1280.0;
    fs::path grabbed = scratch.Path() / "window.png";
    std::optional<std::pair<int, int>> shown;
    for (int i = 0; i < 50 && !shown; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(windowed.Run({Import, "-window", windowed.window, "png:" + grabbed.string()}).first, 0);
        Bitmap picture = Decode(grabbed);
        EXPECT_EQ(picture.width, values["WIDTH"]);
        EXPECT_EQ(picture.height, values["HEIGHT"]);
        shown = CentreOf(picture, ConfirmColour);
    }
    ASSERT_TRUE(shown) << "no confirm button in the window";
    EXPECT_NEAR(shown->first, confirm->first * scale, 3);
    EXPECT_NEAR(shown->second, confirm->second * scale, 3);

    // A click there answers the dialog.
    ASSERT_EQ(windowed
                  .Run({Xdotool, "mousemove", "--window", windowed.window, std::to_string(shown->first),
                        std::to_string(shown->second), "click", "1"})
                  .first,
              0);
    EXPECT_EQ(windowed.launch->Wait(90), 0) << world.LastLog();
    nlohmann::json report = nlohmann::json::parse(TestSupport::ReadText(world.ReportPath()), nullptr, false);
    ASSERT_TRUE(report.is_object() && !report["dialogs"].empty()) << report.dump();
    EXPECT_EQ(report["dialogs"][0]["answer"], "确定");
    EXPECT_EQ(report["dialogs"][0]["answered_by"], "window");
}

TEST_F(ScreenTest, AWindowDestroyedByAnotherProgramEndsTheRunWithAReport) {
    if (std::string missing = TestSupport::Xvfb::Missing(); !missing.empty()) GTEST_SKIP() << missing;
    if (std::string missing = Missing({Xdotool}); !missing.empty())
        GTEST_SKIP() << missing << " (apt-get install xdotool)";
    WindowedLaunch windowed;
    StartWindowed(*this, windowed, 900, 1400);
    if (HasFatalFailure()) return;
    // Destroyed, not asked to close: X answers the launcher's next requests
    // to it with errors.
    ASSERT_EQ(windowed.Run({Xdotool, "windowclose", windowed.window}).first, 0);
    EXPECT_EQ(windowed.launch->Wait(60), 10);
    EXPECT_EQ(windowed.launch->EndSignal(), 0);
    std::string errors = TestSupport::ReadText(scratch.Path() / "launcher.err");
    EXPECT_EQ(errors.find("X Error"), std::string::npos) << errors;
    EXPECT_NE(errors.find("launcher: the window was closed"), std::string::npos) << errors;
    nlohmann::json report = nlohmann::json::parse(TestSupport::ReadText(world.ReportPath()), nullptr, false);
    ASSERT_TRUE(report.is_object()) << errors;
    EXPECT_EQ(report["outcome"], "quit");
    EXPECT_EQ(report["message"], "the window was closed");
    EXPECT_EQ(report["exit_code"], 10);
}

TEST_F(ScreenTest, TheWindowWithoutADisplayAndTheScreenWithoutAFontFailWithAClearMessage) {
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        std::string message;
    };
    fs::path settingsFile = world.Root() / "settings.json";
    nlohmann::json settings = nlohmann::json::parse(TestSupport::ReadText(settingsFile));
    Case cases[] = {
        {{"--window"}, {"DISPLAY=", "WAYLAND_DISPLAY="}, "--window: there is no display"},
        // A font file the settings name must be readable: a settings error at start.
        {{"--screenshots", shots.string()}, {}, "fontFile names " + (scratch.Path() / "missing.ttf").string()},
    };
    for (const Case& c : cases) {
        if (&c == &cases[1]) {
            // The launcher's settings name a font file that is not there.
            settings["fontFile"] = (scratch.Path() / "missing.ttf").string();
            TestSupport::WriteFile(settingsFile, settings.dump());
        }
        fs::path errors = scratch.Path() / "failed.err";
        ChildProcess launch({.arguments = Arguments(c.arguments),
                             .environment = c.environment,
                             .error = TestSupport::Stream::ToFile(errors)});
        EXPECT_EQ(launch.Wait(60), 2) << c.message;
        EXPECT_NE(TestSupport::ReadText(errors).find(c.message), std::string::npos) << TestSupport::ReadText(errors);
    }
}

}  // namespace
