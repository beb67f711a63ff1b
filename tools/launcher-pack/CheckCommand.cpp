// launcher-pack check: a release, before it ships.

#include <filesystem>
#include <iostream>

#include "CommandLine.h"
#include "Commands.h"
#include "ReleaseCheck.h"
#include "ReleaseSigning.h"
#include "settings/LauncherSettings.h"

namespace LauncherPack {

int CheckCommand(int argc, char** argv) {
    CLI::App app{
        "Checks a release folder before it ships, with the launcher's own rules: every archive opens with "
        "the archive password and passes its CRCs; every listed file is in its archive with its MD5 and "
        "no archive holds an unlisted file; the package holds every pack its configuration lists, with "
        "those files; AssetSize is the archive's size; every address names a file of cdn/; names pass the "
        "launcher's checks and no key is unknown; the package's and the server's ShopVer agree; the entry "
        "bundle holds \"GameStart\". Prints one line per problem.",
        "launcher-pack check"};
    CheckOptions options;
    std::string folder;
    PasswordSource password;
    app.add_option("RELEASE", folder, "release folder (as launcher-pack build writes it)")->required();
    password.AddTo(app);
    app.add_option("--package-name", options.release.packageName, "file name of the package in the release folder")
        ->capture_default_str();
    app.add_option("--cdn", options.cdnOrigins,
                   "origin the cdn/ folder is served under (repeatable); default: an address's path from its host on");
    std::vector<std::string> publicKeys;
    app.add_option("--public-key", publicKeys,
                   "a public key (base64, or its file) the release must be signed by (repeatable: any of them; "
                   "default: the --settings' releasePublicKeys), followed through the release's keys/");
    AddVersionFlag(app);
    app.footer(
        "Exit codes: 0 no problem, 1 problems found (one line each on standard output), 2 bad command line.\n"
        "A progress bar shows on standard error when it is a terminal.");
    if (auto exit = ParseCommandLine(app, argc, argv)) return *exit;

    std::optional<std::string> loaded = password.Load();
    if (!loaded) return BadCommandLine;
    options.archivePassword = *loaded;
    options.release.folder = folder;
    if (!std::filesystem::is_directory(options.release.folder)) {
        std::cerr << "launcher-pack: no release folder " << folder << "\n";
        return BadCommandLine;
    }
    // Without --public-key, the keys of the settings the package ships with.
    if (publicKeys.empty() && !password.settingsPath.empty())
        if (auto settings = Settings::LauncherSettings::LoadFromFile(password.settingsPath))
            publicKeys = settings->releasePublicKeys;
    std::vector<std::string> keys;
    for (const std::string& given : publicKeys) {
        auto key = LoadPublicKey(given);
        if (!key) {
            std::cerr << "launcher-pack: " << key.Error() << "\n";
            return BadCommandLine;
        }
        keys.push_back(*key);
    }
    TerminalProgress progress;
    std::vector<std::string> problems = CheckRelease(options, progress);
    progress.Finish();
    for (std::string& line : CheckStatement(options.release, keys)) problems.push_back(std::move(line));
    for (const std::string& line : problems) std::cout << line << "\n";
    if (!problems.empty()) {
        std::cerr << "launcher-pack: " << problems.size() << (problems.size() == 1 ? " problem" : " problems") << " in "
                  << folder << "\n";
        return 1;
    }
    std::cerr << "launcher-pack: " << folder << ": no problem found\n";
    return 0;
}

}  // namespace LauncherPack
