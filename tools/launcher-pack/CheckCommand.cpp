// launcher-pack check: a release, before it ships.

#include <filesystem>
#include <iostream>

#include "CommandLine.h"
#include "Commands.h"
#include "ReleaseCheck.h"
#include "ReleaseSigning.h"
#include "settings/LauncherSettings.h"

namespace LauncherPack {

// Turns the command line into CheckOptions, hands them to CheckRelease and prints its report as
// text or as one JSON document. What the options name is loaded or tested first, in the order
// password, settings, folders, public keys, so a wrong argument ends with exit code 2 before the
// check starts. The settings file given as a password source also supplies the keys the launcher
// trusts. Exit code 1 is kept for problems found in the release itself.
int CheckCommand(int argc, char** argv) {
    CLI::App app{
        "Checks a release folder before it ships, with the launcher's own rules: every archive opens with "
        "the archive password and passes its CRCs; every listed file is in its archive with its MD5 and "
        "no archive holds an unlisted file; the package holds every pack its configuration lists, with "
        "those files; AssetSize is the archive's size; every address names a file of cdn/; names pass the "
        "launcher's checks and no key is unknown; the package's and the server's ShopVer agree; the entry "
        "bundle holds \"GameStart\"; a signed release's statement is for these bytes, signed by a key the "
        "settings' releasePublicKeys trust, and not expired (a warning within 14 days). Prints one summary "
        "line, then the problems by pack and kind.",
        "launcher-pack check"};
    CheckOptions options;
    std::string folder;
    PasswordSource password;
    bool json = false;
    app.add_option("RELEASE", folder, "release folder (as launcher-pack build writes it)")->required();
    password.AddTo(app);
    app.add_option("--package-name", options.release.packageName, "file name of the package in the release folder")
        ->capture_default_str();
    app.add_option("--cdn", options.cdnOrigins,
                   "origin the cdn/ folder is served under (repeatable); default: an address's path from its host on");
    std::vector<std::string> publicKeys;
    app.add_option("--public-key", publicKeys,
                   "a public key (base64, or its file) the release must be signed by (repeatable: any of them)");
    app.add_option("--previous", options.previousRelease,
                   "the release devices have now: a pack changed under the same AssetVer, an AssetVer going down "
                   "or a release number that does not grow is a problem");
    app.add_flag("--json", json, "one JSON document for scripts instead of text");
    app.add_option("--jobs", options.jobs,
                   "threads that read the archives (default: LAUNCHER_PACK_JOBS, else one per usable CPU)")
        ->check(CLI::Range(1u, 1024u));
    AddVersionFlag(app);
    app.footer(
        "Exit codes: 0 no problem (warnings may be printed), 1 problems found, 2 bad command line.\n"
        "A progress bar shows on standard error when it is a terminal.");
    // The options above are bound to local variables by reference and hold their defaults until
    // this call; nothing may use them earlier. A value here means the command must not run: 0
    // after --help or --version, 2 after an error.
    if (auto exit = ParseCommandLine(app, argc, argv)) return *exit;

    std::optional<std::string> loaded = password.Load();
    // Load has already said on standard error what went wrong, so only the exit code is left to
    // give.
    if (!loaded) return BadCommandLine;
    options.archivePassword = *loaded;
    if (!password.settingsPath.empty()) {
        auto settings = Settings::LauncherSettings::LoadFromFile(password.settingsPath);
        if (!settings) {
            std::cerr << "launcher-pack: " << settings.Error() << "\n";
            return BadCommandLine;
        }
        // Without a settings path launcherKeys keeps its default, as the password then came from
        // elsewhere.
        options.launcherKeys = settings->releasePublicKeys;
    }
    options.release.folder = folder;
    // False for a missing path as well as for a plain file, so both end here.
    if (!std::filesystem::is_directory(options.release.folder)) {
        std::cerr << "launcher-pack: no release folder " << folder << "\n";
        return BadCommandLine;
    }
    if (!options.previousRelease.empty() && !std::filesystem::is_directory(options.previousRelease)) {
        std::cerr << "launcher-pack: --previous: no release folder " << options.previousRelease << "\n";
        return BadCommandLine;
    }
    // The first key that cannot be loaded ends the command, so CheckRelease never runs with only
    // some of the keys asked for.
    for (const std::string& given : publicKeys) {
        auto key = LoadPublicKey(given);
        if (!key) {
            std::cerr << "launcher-pack: " << key.Error() << "\n";
            return BadCommandLine;
        }
        options.publicKeys.push_back(*key);
    }
    TerminalProgress progress;
    CheckReport report = CheckRelease(options, progress);
    // The progress bar ends before the report is written, as both may share one terminal.
    progress.Finish();
    std::cout << (json ? CheckJson(report, folder) : CheckText(report));
    // Only problems decide the exit code; a report with warnings alone still gives 0.
    return report.problems.empty() ? 0 : 1;
}

}  // namespace LauncherPack
