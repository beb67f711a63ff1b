// launcher-pack sign: a release signed again, with a new expiry, key or
// number, its archives untouched.

#include <iostream>

#include "CommandLine.h"
#include "Commands.h"
#include "Sign.h"

namespace LauncherPack {

// Parses into locals first, then fills ReleaseFolder and SignOptions and leaves the signing to
// SignAgain. The options are bound by reference, so these locals must outlive ParseCommandLine. A
// refused release gives 1; an exit code from parsing is returned before SignAgain runs.
int SignCommand(int argc, char** argv) {
    CLI::App app{
        "Signs a release folder's statement again: a new expiry, a new key or a higher release number for the "
        "same content. The archives and HotUpdateConfig.json are not touched, and the statement still lists "
        "the same configuration digest, archives and entries. Refuses a number below the release's own, and, "
        "with --previous or --published, a number that other content carries there already.",
        "launcher-pack sign"};
    ReleaseFolder release;
    std::string folder;
    SignOptions options;
    std::string previous;
    std::string published;
    // Stays empty unless --release-number is given, so SignAgain can tell "keep the number" from
    // any number typed.
    std::optional<int64_t> releaseNumber;
    app.add_option("RELEASE", folder, "the release folder (from build)")->required();
    app.add_option("--signing-key", options.signingKeyPaths,
                   "private key (from keygen) to sign with; once per signature when the key list's threshold asks "
                   "for several")
        ->required();
    // capture_default_str takes the value held at this moment, so "30d" must be set before this
    // call to show in --help. The limit in the text is a literal: keep it in step with
    // MaxStatementValidityDays.
    app.add_option("--expires", options.expires,
                   "how long the statement may be adopted (30d, 12h, 90m, 45s) or until when (UTC, "
                   "2027-01-31T12:00:00Z); at most 400 days ahead")
        ->capture_default_str();
    app.add_option("--release-number", releaseNumber,
                   "the release's new number (default: its own); never below its own");
    app.add_option("--previous", previous,
                   "the release devices have now: refuse a number below its own, or its number for other content");
    app.add_option("--published", published,
                   "a tree of launcher-pack publish: refuse a number it holds with other content");
    app.add_option("--package-name", release.packageName, "file name of the package in the release folder")
        ->capture_default_str();
    AddVersionFlag(app);
    app.footer(
        "Signed releases: see docs/signed-releases.md.\n"
        "Exit codes: 0 signed, 1 not signed (why on standard error; nothing written), 2 bad command line.");
    if (auto exit = ParseCommandLine(app, argc, argv)) return *exit;
    // The paths are copied only after parsing, as the strings are empty until then. An option left
    // out gives an empty path, which SignOptions reads as none.
    release.folder = folder;
    options.releaseNumber = releaseNumber;
    options.previousRelease = previous;
    options.publishedRoot = published;

    std::vector<std::string> lines;
    Platform::Status signedRelease = SignAgain(release, options, lines);
    // Printed before the status is looked at, so lines gathered ahead of a failure still reach
    // standard output, apart from the errors.
    for (const std::string& line : lines) std::cout << line << "\n";
    if (!signedRelease) {
        std::cerr << "launcher-pack: " << signedRelease.Error() << "\n";
        std::cerr << "launcher-pack: " << folder << " was not signed\n";
        return 1;
    }
    return 0;
}

}  // namespace LauncherPack
