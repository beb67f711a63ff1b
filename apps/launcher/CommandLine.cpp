/*
 * Turns argv into a LauncherOptions, or into the exit code to leave with. Each option is bound to
 * a field of one local struct, which the parser fills in place; range and word checks run inside
 * the parse, so bad values end up in the same error path as unknown options. Help, version and
 * errors leave the parser as exceptions and become printed text plus a code. Options left out keep
 * the struct's own defaults, and those defaults are not resolved here.
 */
#include "CommandLine.h"

#include <iostream>

#include <CLI/CLI.hpp>

#include "platform/base/build_info/BuildInfo.h"

namespace {

// Written by hand next to the ExitCode enum, so a code changed there has to be changed here too.
// The signal codes are 128 plus the signal number: SIGHUP 1 gives 129, SIGINT 2 gives 130, SIGTERM
// 15 gives 143.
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

}  // namespace

std::variant<LauncherOptions, int> ReadCommandLine(int argc, char** argv, const std::string& appName,
                                                   const std::optional<std::string>& defaultDataFolder) {
    LauncherOptions options;
    CLI::App app{"Runs the game launcher: the splash, the SDK start-up, the hot update and the hand-over to the game."};
    // The default folder is only told in the help text. Without the option dataDir stays empty,
    // which the caller must take as "use the default".
    app.add_option("--data-dir", options.dataDir,
                   "the persistent data folder (made if missing); default: $XDG_DATA_HOME/" + appName +
                       ", or ~/.local/share/" + appName + " when XDG_DATA_HOME is not set" +
                       (defaultDataFolder ? " (here: " + *defaultDataFolder + ")" : std::string()));
    // The parser is not told that this is required: a run without it still returns options, with
    // an empty package.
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
                   "the least level of what the log writes, to the error output and to --log: debug (adds the "
                   "hot patch answer's text), info, warning or error (default: info to --log, warning to the "
                   "error output)")
        ->check(CLI::IsMember({"debug", "info", "warning", "error"}));
    app.add_flag("--quiet", options.quiet,
                 "print only errors, what a person must answer, and the final outcome (--log is unchanged)");
    // Both ends are allowed, 1 and 1000. Without the option the optional stays empty, which keeps
    // "not given" apart from a number.
    app.add_option("--frame-rate", options.frameRate, "frames per second (default: the settings' targetFrameRate)")
        ->check(CLI::Range(1, 1000));
    // Repeats collect in the order given: --answer A --answer B gives {"A", "B"}, and TerminalView
    // takes them from the front.
    app.add_option("--answer", options.answers,
                   "answer the coming dialogs in order by button caption (repeatable), e.g. --answer 重试");
    app.add_flag("--auto", options.autoConfirm, "answer every dialog with its confirm button");
    // Zero is refused as well as negative numbers; fractions such as 0.5 pass.
    app.add_option("--max-seconds", options.maxSeconds, "stop with exit code 124 after this many seconds")
        ->check(CLI::PositiveNumber);
    app.add_option("--screenshots", options.screenshots,
                   "write a PNG of the screen into this folder at each stage, dialog and 10% of a download");
    app.add_flag("--window", options.window, "show the screen in a window; a click on a button answers a dialog");
    app.add_option("--report", options.report,
                   "write a JSON report of the run here at exit: outcome, stages with their times, dialogs and "
                   "answers, the installed version (see docs/run-report.md)");
    app.set_version_flag("--version", Platform::BuildInfo::VersionLine("launcher"),
                         "print the version and the source revision, then exit");
    app.footer(ExitCodesHelp);
    // The order of the handlers matters: CLI11 derives its help and version exceptions from
    // ParseError, so with the ParseError handler first, --help would print an error and return 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        // Success as the int alternative: the caller must look at which alternative the variant
        // holds, since a 0 here still means leave now.
        return 0;
    } catch (const CLI::CallForVersion& version) {
        std::cout << version.what() << "\n";
        return 0;
    } catch (const CLI::ParseError& error) {
        std::cerr << "launcher: " << error.what() << "\n"
                  << "Run with --help for the options." << std::endl;
        return BadCommandLine;
    }
    return options;
}
