/*
 * Holds what the subcommands share: the version flag, one mapping from parse results to exit
 * codes, and the archive password options. A command adds its options first, then parses, and only
 * then calls Load(), which reads the paths that parsing stored.
 */
#include "CommandLine.h"

#include <iostream>

#include "Release.h"
#include "platform/base/build_info/BuildInfo.h"

namespace LauncherPack {

void AddVersionFlag(CLI::App& app) {
    app.set_version_flag("--version", Platform::BuildInfo::VersionLine("launcher-pack"),
                         "print the version and the source revision, then exit");
}

std::optional<int> ParseCommandLine(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
        return std::nullopt;
    } catch (const CLI::Success& done) {
        // --help and --version print and end well.
        return app.exit(done);
    } catch (const CLI::ParseError& error) {
        app.exit(error);
        return BadCommandLine;
    }
}

void PasswordSource::AddTo(CLI::App& app) {
    auto* settings =
        app.add_option("--settings", settingsPath, "launcher settings file whose archivePassword protects the packs");
    // Giving both options is a parse error, so Load() gets at most one path that is set.
    app.add_option("--password-file", passwordFile, "file holding the archive password (first line)")
        ->excludes(settings);
}

std::optional<std::string> PasswordSource::Load() const {
    auto loaded = LoadArchivePassword(settingsPath, passwordFile);
    if (loaded) return *loaded;
    std::cerr << "launcher-pack: " << loaded.Error() << "\n";
    return std::nullopt;
}

}  // namespace LauncherPack
