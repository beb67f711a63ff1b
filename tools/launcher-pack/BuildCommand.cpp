// launcher-pack build: a content release from a description and folders.

#include <iostream>

#include "CommandLine.h"
#include "Commands.h"
#include "ReleaseBuilder.h"

namespace LauncherPack {

int BuildCommand(int argc, char** argv) {
    CLI::App app{
        "Builds a content release from one folder per pack and a JSON description of the versions "
        "and address templates. Writes nothing when the description, the content or the options have a "
        "problem (one line each on standard error, exit 1).",
        "launcher-pack build"};
    ReleaseOptions options;
    PasswordSource password;
    app.add_option("--description", options.descriptionPath, "release description (JSON)")->required();
    app.add_option("--content", options.contentRoot, "folder the description's pack folders are relative to")
        ->required();
    app.add_option("--out", options.outputFolder, "release folder to write (new or empty, or see --force)")->required();
    app.add_option("--cdn", options.cdnOrigin,
                   "origin put for ${CDN} in the address templates, e.g. https://cdn.example.com/game "
                   "(http or https, no trailing /)")
        ->required();
    app.add_option("--cdn-backup", options.backupCdnOrigin, "origin put for ${CDN_BACKUP} (default: --cdn)");
    app.add_option("--package-name", options.packageName, "file name of the package in the release folder")
        ->capture_default_str();
    app.add_flag("--force", options.force,
                 "empty --out first when it holds an earlier release (only a release folder is emptied)");
    app.add_option("--previous", options.previousRelease,
                   "the release devices have now: refuse a pack whose files changed under the same AssetVer, "
                   "or whose AssetVer goes down");
    password.AddTo(app);
    AddVersionFlag(app);
    app.footer(
        "The description and the release layout: see docs/launcher-pack.md.\n"
        "Exit codes: 0 built, 1 not built (problems on standard error), 2 bad command line.");
    if (auto exit = ParseCommandLine(app, argc, argv)) return *exit;

    std::optional<std::string> loaded = password.Load();
    if (!loaded) return BadCommandLine;
    options.archivePassword = *loaded;
    ReleaseResult result = BuildRelease(options);
    for (const std::string& line : result.lines) std::cout << line << "\n";
    if (!result.status) {
        for (const std::string& line : result.problems) std::cerr << "launcher-pack: " << line << "\n";
        std::cerr << "launcher-pack: nothing was built\n";
        return 1;
    }
    return 0;
}

}  // namespace LauncherPack
