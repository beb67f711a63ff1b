// launcher-pack diff: what a device on one release does when the next is
// published.

#include <iostream>

#include "CommandLine.h"
#include "Commands.h"
#include "ReleaseDiff.h"
#include "settings/LauncherSettings.h"

namespace LauncherPack {

// Reads two release folders and, if asked, launcher settings, has DiffReleases compare them and
// prints the result as text or JSON. Settings that cannot be loaded count as a bad command line
// and give 2, while a diff that cannot be made gives 1. A diff that lists problems also gives 1,
// but it is still printed in full first.
int DiffCommand(int argc, char** argv) {
    // Broken by hand: the help library does not wrap, and the help fits an
    // 80-column terminal.
    CLI::App app{
        "Shows what a device on release OLD does when release NEW is published, with\n"
        "the launcher's own planning: the packs it keeps, downloads and deletes (with\n"
        "sizes), the size the update dialog states, and whether NEW's package replaces\n"
        "the installed configuration (ShopVer); the bytes a device fetches, whole and\n"
        "with entryLevelUpdates (directories read included); the disk room a staged\n"
        "install (stagedInstall) needs beyond the installed release, beside what the\n"
        "disk test asks in place; and an estimate of the verification time at each\n"
        "launch of NEW. Names the packs whose files changed under the same AssetVer\n"
        "(devices on OLD never fetch them) and those whose AssetVer goes down.",
        "launcher-pack diff"};
    ReleaseFolder oldRelease;
    ReleaseFolder newRelease;
    std::string oldFolder;
    std::string newFolder;
    bool json = false;
    app.add_option("OLD", oldFolder, "the release the device has")->required();
    app.add_option("NEW", newFolder, "the release published")->required();
    // Bound to newRelease alone; the old release gets the same name after parsing.
    app.add_option("--package-name", newRelease.packageName, "file name of the package in the release folders")
        ->capture_default_str();
    app.add_flag("--json", json, "one JSON document for scripts instead of text");
    std::string settingsPath;
    app.add_option("--settings", settingsPath,
                   "launcher settings whose targetFrameRate and\n"
                   "verificationFrameBudgetMs the launch's\n"
                   "verification time is estimated with (default:\n"
                   "60 fps, no budget)");
    AddVersionFlag(app);
    app.footer(
        "Exit codes: 0 NEW follows OLD soundly, 1 a release cannot be read or NEW has\n"
        "problems (listed), 2 bad command line.");
    // The descriptions broken by hand above count on this width: 28 columns for the option names
    // leave 52 of 80 for the text.
    app.get_formatter()->column_width(28);
    if (auto exit = ParseCommandLine(app, argc, argv)) return *exit;

    oldRelease.folder = oldFolder;
    // Has to follow ParseCommandLine: copied earlier, it would hold the default even when
    // --package-name was given.
    oldRelease.packageName = newRelease.packageName;
    newRelease.folder = newFolder;
    // Keeps its defaults unless --settings is given; only the frame rate and the frame budget are
    // taken from that file.
    DiffSettings settings;
    if (!settingsPath.empty()) {
        auto loaded = Settings::LauncherSettings::LoadFromFile(settingsPath);
        if (!loaded) {
            std::cerr << "launcher-pack: " << loaded.Error() << "\n";
            return BadCommandLine;
        }
        settings.targetFrameRate = loaded->targetFrameRate;
        settings.verificationFrameBudgetMs = loaded->verificationFrameBudgetMs;
    }
    auto diff = DiffReleases(oldRelease, newRelease, settings);
    if (!diff) {
        std::cerr << "launcher-pack: " << diff.Error() << "\n";
        return 1;
    }
    // Problems go to standard error below, so with --json standard output holds just the one
    // document, even when the exit code is 1.
    std::cout << (json ? DiffJson(*diff) : DiffText(*diff));
    if (!diff->problems.empty()) {
        for (const std::string& line : diff->problems) std::cerr << "launcher-pack: " << line << "\n";
        return 1;
    }
    return 0;
}

}  // namespace LauncherPack
