// The launcher: runs the splash scene and the scene "Load" in a real frame
// loop until the game has started or the app quits, and shows on the
// terminal what a person would see on the phone.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "DataFolder.h"
#include "RunReport.h"
#include "ScreenOutput.h"
#include "Signals.h"
#include "TerminalView.h"
#include "launch/GameEntry.h"
#include "launch/LaunchOutcome.h"
#include "launch/LaunchScenes.h"
#include "launch/PopoutHintForm.h"
#include "platform/base/Log.h"
#include "platform/base/RunRecord.h"
#include "platform/base/build_info/BuildInfo.h"
#include "platform/engine/Engine.h"
#include "platform/engine/web/WebRequest.h"
#include "platform/stand_ins/sdk/LocalPublishingSdk.h"
#include "settings/LauncherSettings.h"

#include "hot_update/AppHotUpdateDownloadHandler.h"

namespace {

// Documented in --help.
enum ExitCode : int {
    GameStarted = 0,
    BadCommandLine = 2,
    QuitThroughGame = 10,
    NoWayForward = 20,
    TimeRanOut = 124,
    // 128 + the signal, as a shell reports a program the signal ended.
    Interrupted = 128,
};

constexpr const char* ExitCodesHelp =
    "Exit codes:\n"
    "  0    the game was started (a game that holds the launch: the code it ends with)\n"
    "  2    bad command-line input (a message says what)\n"
    "  10   the app quit through QuitGame (a \"退出\" choice, or the real-name check)\n"
    "  20   the launch stopped with no way forward: nothing is pending (no routine, web request,\n"
    "       tween, open dialog or SDK call), a dialog came that nothing could answer, the same\n"
    "       dialog came back after 8 automatic answers in a row (gave up), or another launcher\n"
    "       holds the data folder\n"
    "  124  --max-seconds ran out\n"
    "  129, 130, 143  stopped by SIGHUP, SIGINT or SIGTERM (the report says \"interrupted\")\n";

struct Options {
    std::string dataDir;  // default: DefaultDataFolder
    std::string package;
    std::string settings;
    std::string sdkProfile;
    std::string events;
    std::string log;
    std::optional<int> frameRate;
    std::vector<std::string> answers;
    bool autoConfirm = false;
    std::optional<double> maxSeconds;
    std::string screenshots;
    bool window = false;
    std::string report;
    bool quiet = false;
    std::string logLevel = "info";
};

std::string Absolute(const std::string& path) {
    if (path.empty()) return path;
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.lexically_normal().string();
}

}  // namespace

int main(int argc, char** argv) {
    // The run's clock starts here: the report's times count from now.
    Platform::RunRecord::Reset();
    Options options;
    const std::string appName = Platform::Application{}.identifier;
    std::optional<std::string> defaultDataFolder = DefaultDataFolder(appName);
    CLI::App app{"Runs the game launcher: the splash, the SDK start-up, the hot update and the hand-over to the game."};
    app.add_option("--data-dir", options.dataDir,
                   "the persistent data folder (made if missing); default: $XDG_DATA_HOME/" + appName +
                       ", or ~/.local/share/" + appName + " when XDG_DATA_HOME is not set" +
                       (defaultDataFolder ? " (here: " + *defaultDataFolder + ")" : std::string()));
    app.add_option("--package", options.package,
                   "required: the game's package file (a zip with everything under assets/, as launcher-pack "
                   "makes it)");
    app.add_option("--settings", options.settings, "the launcher settings, a JSON file");
    app.add_option("--sdk-profile", options.sdkProfile, "the local publishing SDK's behaviour, a JSON file");
    app.add_option("--events", options.events, "append the SDK's analytics events here, one JSON line each");
    app.add_option(
        "--log", options.log,
        "append the engine log here, each line starting with its local time (ISO 8601, milliseconds) and level");
    app.add_option("--log-level", options.logLevel,
                   "the least level of what the log writes, to the error output and to --log: info, warning or "
                   "error (default: info)")
        ->check(CLI::IsMember({"info", "warning", "error"}));
    app.add_flag("--quiet", options.quiet,
                 "print only errors, what a person must answer, and the final outcome (--log is unchanged)");
    app.add_option("--frame-rate", options.frameRate, "frames per second (default: the settings' targetFrameRate)")
        ->check(CLI::Range(1, 1000));
    app.add_option("--answer", options.answers,
                   "answer the coming dialogs in order by button caption (repeatable), e.g. --answer 重试");
    app.add_flag("--auto", options.autoConfirm, "answer every dialog with its confirm button");
    app.add_option("--max-seconds", options.maxSeconds, "stop with exit code 124 after this many seconds")
        ->check(CLI::PositiveNumber);
    app.add_option("--screenshots", options.screenshots,
                   "write a PNG of the screen into this folder at each stage, dialog and 10% of a download");
    app.add_flag("--window", options.window, "show the screen in a window; a click on a button answers a dialog");
    app.add_option("--report", options.report,
                   "write a JSON report of the run here at exit: outcome, stages with their times, dialogs and "
                   "answers, the installed version (see the README)");
    app.set_version_flag("--version", Platform::BuildInfo::VersionLine("launcher"),
                         "print the version and the source revision, then exit");
    app.footer(ExitCodesHelp);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::CallForVersion& version) {
        std::cout << version.what() << "\n";
        return 0;
    } catch (const CLI::ParseError& error) {
        std::cerr << "launcher: " << error.what() << "\n"
                  << "Run with --help for the options." << std::endl;
        return BadCommandLine;
    }

    // From here a stop signal ends the run through the same way out as any
    // other end, with a report.
    Signals::Install();
    Platform::LogLevel logLevel = Platform::LogLevelFromName(options.logLevel).value_or(Platform::LogLevel::Info);
    Platform::Log::SetConsoleLevel(options.quiet ? Platform::LogLevel::Error : logLevel);
    bool outputIsTerminal = isatty(STDOUT_FILENO) == 1;
    bool inputIsTerminal = isatty(STDIN_FILENO) == 1;
    // On a terminal the view owns the screen; the log goes to --log only.
    Platform::Log::SetConsoleEnabled(!outputIsTerminal);

    // Every way out once the options are read: the message, then the report.
    std::string reportDataFolder;  // set once the data folder is in use
    auto leave = [&](int code, const std::string& outcome, const std::string& message) {
        std::cerr << "launcher: " << message << std::endl;
        if (!options.report.empty()) {
            auto written = WriteRunReport(options.report, {code, outcome, message, reportDataFolder});
            if (!written) std::cerr << "launcher: cannot write the report: " << written.Error() << std::endl;
        }
        return code;
    };
    auto fail = [&](const std::string& message) { return leave(BadCommandLine, "bad command line", message); };
    if (!options.report.empty()) {
        std::filesystem::path folder = std::filesystem::path(Absolute(options.report)).parent_path();
        if (!std::filesystem::is_directory(folder))
            return fail("cannot write the report " + options.report + ": its folder does not exist");
    }

    Settings::LauncherSettings settings;
    if (!options.settings.empty()) {
        auto loaded = Settings::LauncherSettings::LoadFromFile(options.settings, Settings::NamedFiles::MustBeReadable);
        if (!loaded) return fail("bad settings file: " + loaded.Error());
        settings = *loaded;
    }
    Platform::LocalSdkProfile profile;
    if (!options.sdkProfile.empty()) {
        auto loaded = Platform::LocalPublishingSdk::LoadProfile(options.sdkProfile);
        if (!loaded) return fail("bad SDK profile: " + loaded.Error());
        profile = *loaded;
    }
    if (options.package.empty())
        return fail(
            "--package is required: pass the game's package file, e.g. --package RELEASE/package.apk "
            "(launcher-pack builds one; ./scripts/demo runs the demo's)");
    if (!std::filesystem::is_regular_file(options.package))
        return fail("the package file " + options.package + " does not exist");
    // The log first: a launcher that cannot go on says why in it too.
    std::unique_ptr<Platform::LogFile> logFile;
    if (!options.log.empty()) {
        logFile = std::make_unique<Platform::LogFile>(options.log, logLevel);
        if (!logFile->IsOpen()) return fail("cannot write the log file " + options.log);
    }
    if (options.dataDir.empty()) {
        if (!defaultDataFolder)
            return fail("no default data folder: neither XDG_DATA_HOME nor HOME is set; pass --data-dir DIR");
        options.dataDir = *defaultDataFolder;
    }
    {
        std::error_code error;
        std::filesystem::create_directories(options.dataDir, error);
        if (error || !std::filesystem::is_directory(options.dataDir))
            return fail("cannot use the data folder " + options.dataDir);
    }
    // One launcher per data folder: the lock comes before anything in the
    // folder is read or written, and a second launcher leaves at once,
    // without a dialog or a request.
    DataFolderLock dataFolderLock = LockDataFolder(Absolute(options.dataDir));
    switch (dataFolderLock.outcome) {
        case DataFolderLock::Outcome::Held: break;
        case DataFolderLock::Outcome::InUse: {
            std::string message = "the data folder " + Absolute(options.dataDir) +
                                  " is in use by another launcher (process " +
                                  (dataFolderLock.holder.empty() ? std::string("id unknown") : dataFolderLock.holder) +
                                  "); let it end first, or pass another --data-dir";
            Platform::Log::Error("[Launcher]: " + message);
            return leave(NoWayForward, "data folder in use", message);
        }
        case DataFolderLock::Outcome::Unlocked:
            // Read-only to this user: the update meets the refused writes
            // and says so; two launchers cannot harm what neither can write.
            break;
        case DataFolderLock::Outcome::Failed:
            return fail("cannot use the data folder " + options.dataDir + ": " + dataFolderLock.error);
    }
    reportDataFolder = Absolute(options.dataDir);
    if (dataFolderLock.outcome == DataFolderLock::Outcome::Unlocked)
        Platform::Log::Warning("[Launcher]: the data folder " + reportDataFolder +
                               " cannot be locked, so another launcher is not kept out: " + dataFolderLock.error);

    Settings::LauncherSettings::SetCurrent(settings);
    Platform::WebRequest::SetExtraCaFile(settings.caFile);

    Platform::Engine engine(std::make_unique<Platform::RealClock>());
    engine.App().persistentDataPath = Absolute(options.dataDir);
    engine.App().dataPath = Absolute(options.package);
    engine.SetTargetFrameRate(options.frameRate.value_or(settings.targetFrameRate));

    Platform::LocalPublishingSdk sdk(engine, profile, options.events);
    Platform::PublishingSdk::SetCurrent(&sdk);

    auto screenOutput = ScreenOutput::Start(engine, settings, {options.screenshots, options.window});
    if (!screenOutput) {
        Platform::PublishingSdk::SetCurrent(nullptr);
        return fail(screenOutput.Error());
    }
    ScreenOutput& screen = **screenOutput;

    TerminalView view(
        {options.answers, options.autoConfirm, outputIsTerminal, inputIsTerminal, options.window, options.quiet},
        stdout, stdin);
    screen.OnButtonClicked([&view](const std::string& caption) { view.AnsweredInWindow(caption); });
    engine.AddFrameHook(Platform::FrameStage::Render, [&view, &engine] { view.OnFrameDrawn(engine); });
    sdk.SetGuidePrompt([&view](std::function<void(bool)> answer) { view.AskGuidePage(std::move(answer)); });
    PopoutHintForm::SetOpenedListener([&view](PopoutHintForm& dialog) { view.OnDialogOpened(dialog); });

    GameEntry::SetHandlerFactory([] { return std::make_unique<Framework::Inner::AppHotUpdateDownloadHandler>(); });
    LaunchScenes::RegisterScenes(engine);
    engine.LoadScene(LaunchScenes::SplashSceneName);

    // On a terminal the log goes to --log only; without it there is none.
    std::string whereTheLogIs = !options.log.empty() ? "see the log " + options.log
                                : outputIsTerminal   ? "run with --log FILE to see why"
                                                     : "see the log above";
    auto started = std::chrono::steady_clock::now();
    // Every way out: one more frame delivers the quit to every component
    // (partial downloads are saved).
    auto finish = [&](int code, const std::string& outcome, const std::string& message) {
        view.Finish();
        screen.Finish();
        engine.Quit(code);
        engine.Tick();
        leave(code, outcome, message);
        PopoutHintForm::SetOpenedListener(nullptr);
        Platform::PublishingSdk::SetCurrent(nullptr);
        return code;
    };

    for (;;) {
        engine.Tick();
        screen.Update();
        if (Signals::TakeResize()) view.TerminalResized();
        view.Update(engine);
        if (int signal = Signals::StopRequested()) {
            Platform::Json::Value stage = RunningStage(Platform::RunRecord::Read());
            std::string during;
            if (stage.is_object()) {
                during = " during the stage " + stage["name"].get<std::string>();
                if (stage.contains("pack")) during += " (" + stage["pack"].get<std::string>() + ")";
            }
            Platform::Log::Warning("[Launcher]: stopped by " + Signals::Name(signal) + during);
            return finish(Interrupted + signal, "interrupted", "interrupted by " + Signals::Name(signal) + during);
        }
        if (view.HasGivenUp()) return finish(NoWayForward, "gave up", view.GaveUpReason());
        if (engine.IsQuitRequested()) return finish(QuitThroughGame, "quit", "the app quit (QuitGame)");
        if (screen.WindowClosed()) return finish(QuitThroughGame, "quit", "the window was closed");
        if (LaunchOutcome::IsGameEnded()) return finish(LaunchOutcome::GameExitCode(), "game ended", "the game ended");
        if (LaunchOutcome::IsGameStarted() && !LaunchOutcome::IsHeldByGame())
            return finish(GameStarted, "game started", "the game was started");
        if (view.IsStuck()) return finish(NoWayForward, "no way forward", view.StuckReason());
        if (!engine.HasPendingWork() && !view.HasOpenDialog() && !view.HasPendingQuestion())
            return finish(NoWayForward, "no way forward",
                          "the launch stopped with no way forward: nothing more is pending (" + whereTheLogIs + ")");
        if (options.maxSeconds) {
            std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
            if (elapsed.count() >= *options.maxSeconds)
                return finish(TimeRanOut, "time ran out", "--max-seconds ran out");
        }
    }
}
