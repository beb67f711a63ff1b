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
#include <variant>

#include "CommandLine.h"
#include "DataFolder.h"
#include "RunReport.h"
#include "ScreenOutput.h"
#include "Signals.h"
#include "TerminalView.h"
#include "launch/GameEntry.h"
#include "launch/LaunchOutcome.h"
#include "launch/LaunchScenes.h"
#include "launch/PopoutHintForm.h"
#include "launch/ReleaseHealth.h"
#include "platform/base/Log.h"
#include "platform/base/RunRecord.h"
#include "platform/engine/Engine.h"
#include "platform/engine/web/WebRequest.h"
#include "platform/stand_ins/sdk/LocalPublishingSdk.h"
#include "settings/LauncherSettings.h"

#include "hot_update/AppHotUpdateDownloadHandler.h"

namespace {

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
    const std::string appName = Platform::Application{}.identifier;
    std::optional<std::string> defaultDataFolder = DefaultDataFolder(appName);
    auto commandLine = ReadCommandLine(argc, argv, appName, defaultDataFolder);
    if (const int* exitCode = std::get_if<int>(&commandLine)) return *exitCode;
    LauncherOptions& options = std::get<LauncherOptions>(commandLine);

    // From here a stop signal ends the run through the same way out as any
    // other end, with a report.
    Signals::Install();
    // By default --log keeps every line but the debug ones, and the error
    // output carries warnings and errors; --log-level sets both.
    std::optional<Platform::LogLevel> chosenLevel = Platform::LogLevelFromName(options.logLevel);
    Platform::LogLevel logLevel = chosenLevel.value_or(Platform::LogLevel::Info);
    Platform::Log::SetConsoleLevel(options.quiet ? Platform::LogLevel::Error
                                                 : chosenLevel.value_or(Platform::LogLevel::Warning));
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
            // Read-only to this user, full, failing, or unable to lock: the
            // update meets the refused writes and says so (the disk dialog
            // for a full disk); two launchers cannot harm what neither can
            // write.
            break;
        case DataFolderLock::Outcome::Failed:
            return fail("cannot use the data folder " + options.dataDir + ": " + dataFolderLock.error);
    }
    reportDataFolder = Absolute(options.dataDir);
    if (dataFolderLock.outcome == DataFolderLock::Outcome::Unlocked)
        Platform::Log::Warning("[Launcher]: the data folder " + reportDataFolder +
                               " cannot be locked, so another launcher is not kept out: " + dataFolderLock.error);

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

    // The driver gets the settings handed in, as it runs with them.
    GameEntry::SetHandlerFactory(
        [settings] { return std::make_unique<Framework::Inner::AppHotUpdateDownloadHandler>(settings); });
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
        // A release on trial is played until it is healthy.
        if (LaunchOutcome::IsGameStarted() && !LaunchOutcome::IsHeldByGame() && !ReleaseHealth::IsOnTrial())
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
