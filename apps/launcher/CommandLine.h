#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

// The launcher's command line: its options, its exit codes and --help.
// Kept apart from the frame loop, so that the command-line parser's heavy
// header is compiled in this one file.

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

struct LauncherOptions {
    std::string dataDir;  // empty: the default data folder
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
    std::string logLevel;  // empty: the defaults of each output
};

// The options, or the exit code to leave with at once: 0 after --help or
// --version (printed on the standard output), BadCommandLine after a
// message on the error output. The help names the default data folder of
// the app identifier, and where it is here when known.
std::variant<LauncherOptions, int> ReadCommandLine(int argc, char** argv, const std::string& appName,
                                                   const std::optional<std::string>& defaultDataFolder);
