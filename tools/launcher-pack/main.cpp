// launcher-pack: builds a content release (pack archives, MD5 lists,
// "HotUpdateConfig.json" and the package) from a description and folders.

#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>

#include "ReleaseBuilder.h"
#include "settings/LauncherSettings.h"

int main(int argc, char** argv) {
    CLI::App app{"Builds a content release from one folder per pack and a JSON description of the versions "
                 "and address templates."};
    LauncherPack::ReleaseOptions options;
    std::string settingsPath;
    std::string passwordFile;
    app.add_option("--description", options.descriptionPath, "release description (JSON)")->required();
    app.add_option("--content", options.contentRoot, "folder the description's pack folders are relative to")
        ->required();
    app.add_option("--out", options.outputFolder, "release folder to write")->required();
    app.add_option("--cdn", options.cdnOrigin, "origin put for ${CDN} in the address templates, e.g. http://127.0.0.1:8080")
        ->required();
    app.add_option("--cdn-backup", options.backupCdnOrigin, "origin put for ${CDN_BACKUP} (default: --cdn)");
    app.add_option("--package-name", options.packageName, "file name of the package in the release folder")
        ->capture_default_str();
    auto* settingsOption =
        app.add_option("--settings", settingsPath, "launcher settings file whose archivePassword protects the packs");
    app.add_option("--password-file", passwordFile, "file holding the archive password (first line)")
        ->excludes(settingsOption);
    CLI11_PARSE(app, argc, argv);

    if (!settingsPath.empty()) {
        auto loaded = Platform::LauncherSettings::LoadFromFile(settingsPath);
        if (!loaded) {
            std::cerr << "launcher-pack: " << loaded.Error() << "\n";
            return 2;
        }
        options.archivePassword = loaded->archivePassword;
    } else if (!passwordFile.empty()) {
        std::ifstream file(passwordFile);
        if (!file || !std::getline(file, options.archivePassword)) {
            std::cerr << "launcher-pack: cannot read " << passwordFile << "\n";
            return 2;
        }
    }
    if (options.archivePassword.empty()) {
        std::cerr << "launcher-pack: no archive password: give --settings or --password-file\n";
        return 2;
    }

    auto result = LauncherPack::BuildRelease(options);
    for (auto& line : result.lines) std::cout << line << "\n";
    if (!result.ok) {
        std::cerr << "launcher-pack: " << result.error << "\n";
        return 1;
    }
    return 0;
}
