// launcher-pack publish: a release into the CDN tree that holds every release.

#include <iostream>

#include "CommandLine.h"
#include "Commands.h"
#include "Publish.h"

namespace LauncherPack {

// Turns the command line into a ReleaseFolder and PublishOptions, hands both to Publish and
// reports what comes back. The folder, root and prune values are parsed into local variables and
// copied over only after parsing has let the command go on; when it has not, its own exit code is
// returned and Publish is not called. Result lines go to standard output even when publishing
// failed, problems to standard error.
int PublishCommand(int argc, char** argv) {
    CLI::App app{
        "Publishes a release into a CDN tree that holds every release: its archives into ROOT/cdn (an archive "
        "published already with the same bytes is left alone; one with other bytes is refused before "
        "anything is written), then its record, then the hot patch answer ROOT/getBunble.json, replaced at "
        "once, so that no device sees an answer whose archives are not there yet. Refuses a release number "
        "below a published one, and another content under a published number.",
        "launcher-pack publish"};
    ReleaseFolder release;
    std::string folder;
    PublishOptions options;
    std::string root;
    int prune = 0;
    app.add_option("RELEASE", folder, "the release folder (from build)")->required();
    app.add_option("--to", root, "the CDN tree (made when missing)")->required();
    app.add_flag("--dry-run", options.dryRun, "list what would be written and removed; write nothing");
    auto* pruneOption = app.add_option("--prune", prune,
                                       "then remove the archives that none of the last N releases published "
                                       "references (the live answer's never are)");
    app.add_option("--package-name", release.packageName, "file name of the package in the release folder")
        ->capture_default_str();
    AddVersionFlag(app);
    app.footer(
        "The tree's layout: see docs/serving-content.md.\n"
        "Exit codes: 0 published, 1 not published (the reasons on standard error), 2 bad command line.");
    if (auto exit = ParseCommandLine(app, argc, argv)) return *exit;
    release.folder = folder;
    options.root = root;
    // Copied only when the option was given. The variable starts at 0, so its value alone could
    // not tell "--prune 0" from no --prune; without the option pruneKeep keeps the default
    // PublishOptions gives it.
    if (pruneOption->count() > 0) options.pruneKeep = prune;

    PublishResult result = Publish(release, options);
    for (const std::string& line : result.lines) std::cout << line << "\n";
    if (!result.status) {
        for (const std::string& line : result.problems) std::cerr << "launcher-pack: " << line << "\n";
        std::cerr << "launcher-pack: " << folder << " was not published\n";
        return 1;
    }
    return 0;
}

}  // namespace LauncherPack
