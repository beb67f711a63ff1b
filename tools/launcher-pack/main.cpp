// launcher-pack: the content team's tool. Builds a content release (pack
// archives, MD5 lists, "HotUpdateConfig.json" and the package) from a
// description and folders; checks a release before it ships; shows what a
// device on one release does when the next is published.

#include <CLI/CLI.hpp>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "Progress.h"
#include "Release.h"
#include "ReleaseBuilder.h"
#include "ReleaseCheck.h"
#include "ReleaseDiff.h"
#include "ReleaseSigning.h"

namespace {

const char* const Overview =
    "launcher-pack: builds, checks and compares content releases.\n"
    "\n"
    "  launcher-pack [build] --description FILE --content DIR --out RELEASE --cdn ORIGIN --settings FILE\n"
    "      builds a release: cdn/<FolderName>.zip per pack (password-protected), md5/, HotUpdateConfig.json\n"
    "      and the package. 'launcher-pack build --help' lists the options.\n"
    "  launcher-pack check RELEASE --settings FILE\n"
    "      checks a release before it ships; one line per problem, exit 1 when there is any.\n"
    "  launcher-pack diff OLD NEW [--json]\n"
    "      what a device on release OLD does when NEW is published: packs kept, downloaded and\n"
    "      deleted, the size the update dialog states, whether the package is replaced.\n"
    "  launcher-pack keygen --out DIR\n"
    "      makes a release signing key pair: DIR/release-signing.key (secret) and DIR/release-signing.pub.\n"
    "\n"
    "Exit codes: 0 done (check: no problem), 1 failed (check: problems found), 2 bad command line.\n";

// Options for the archive password shared by build and check. The password
// itself is never printed.
struct PasswordSource {
    std::string settingsPath;
    std::string passwordFile;

    void AddTo(CLI::App& app) {
        auto* settings = app.add_option("--settings", settingsPath,
                                        "launcher settings file whose archivePassword protects the packs");
        app.add_option("--password-file", passwordFile, "file holding the archive password (first line)")
            ->excludes(settings);
    }

    // The password; none after saying on standard error why it cannot be had.
    std::optional<std::string> Load() const {
        auto loaded = LauncherPack::LoadArchivePassword(settingsPath, passwordFile);
        if (loaded) return *loaded;
        std::cerr << "launcher-pack: " << loaded.Error() << "\n";
        return std::nullopt;
    }
};

int Build(int argc, char** argv) {
    CLI::App app{
        "Builds a content release from one folder per pack and a JSON description of the versions "
        "and address templates.",
        "launcher-pack build"};
    LauncherPack::ReleaseOptions options;
    PasswordSource password;
    app.add_option("--description", options.descriptionPath, "release description (JSON)")->required();
    app.add_option("--content", options.contentRoot, "folder the description's pack folders are relative to")
        ->required();
    app.add_option("--out", options.outputFolder, "release folder to write")->required();
    app.add_option("--cdn", options.cdnOrigin,
                   "origin put for ${CDN} in the address templates, e.g. http://127.0.0.1:8080")
        ->required();
    app.add_option("--cdn-backup", options.backupCdnOrigin, "origin put for ${CDN_BACKUP} (default: --cdn)");
    app.add_option("--package-name", options.packageName, "file name of the package in the release folder")
        ->capture_default_str();
    password.AddTo(app);
    LauncherPack::SigningOptions signing;
    std::optional<int64_t> releaseNumber;
    app.add_option("--signing-key", signing.signingKeyPath,
                   "private key (from keygen) to sign the release with: writes HotUpdateConfig.statement.json/.sig");
    app.add_option("--release-number", releaseNumber,
                   "the signed release's number; it must grow from release to "
                   "release (default: --previous's number plus 1)");
    app.add_option("--previous", signing.previousRelease, "the release published before this one (signed)");
    app.add_option("--expires", signing.expires,
                   "how long the statement may be adopted (30d, 12h, 90m, 45s) or until when (UTC, "
                   "2027-01-31T12:00:00Z)")
        ->capture_default_str();
    app.footer("The description and the release layout: see docs/launcher-pack.md.");
    CLI11_PARSE(app, argc, argv);
    signing.releaseNumber = releaseNumber;
    if (signing.signingKeyPath.empty() && (releaseNumber || !signing.previousRelease.empty())) {
        std::cerr << "launcher-pack: --release-number and --previous need --signing-key\n";
        return 2;
    }

    std::optional<std::string> loaded = password.Load();
    if (!loaded) return 2;
    options.archivePassword = *loaded;
    auto result = LauncherPack::BuildRelease(options);
    for (auto& line : result.lines) std::cout << line << "\n";
    if (!result.status) {
        std::cerr << "launcher-pack: " << result.status.Error() << "\n";
        return 1;
    }
    if (!signing.signingKeyPath.empty()) {
        LauncherPack::ReleaseFolder release;
        release.folder = options.outputFolder;
        release.packageName = options.packageName;
        std::vector<std::string> lines;
        Platform::Status signedRelease = LauncherPack::SignRelease(release, signing, lines);
        for (auto& line : lines) std::cout << line << "\n";
        if (!signedRelease) {
            std::cerr << "launcher-pack: " << signedRelease.Error() << "\n";
            return 1;
        }
    }
    return 0;
}

int Keygen(int argc, char** argv) {
    CLI::App app{
        "Makes a key pair for signing releases: the private key (PEM, readable by its owner alone) and the "
        "public key, one line of base64 to put into the launcher settings' releasePublicKeys. Never "
        "overwrites a key.",
        "launcher-pack keygen"};
    std::string folder;
    app.add_option("--out", folder, "folder for release-signing.key and release-signing.pub")->required();
    CLI11_PARSE(app, argc, argv);
    std::vector<std::string> lines;
    Platform::Status made = LauncherPack::GenerateKeyPair(folder, lines);
    for (auto& line : lines) std::cout << line << "\n";
    if (!made) {
        std::cerr << "launcher-pack: " << made.Error() << "\n";
        return 1;
    }
    return 0;
}

int Check(int argc, char** argv) {
    CLI::App app{
        "Checks a release folder before it ships, with the launcher's own rules: every archive opens with "
        "the archive password and passes its CRCs; every listed file is in its archive with its MD5 and "
        "no archive holds an unlisted file; AssetSize is the archive's size; every address names a file "
        "of cdn/; names pass the launcher's checks; the package's and the server's ShopVer agree; the "
        "entry bundle holds \"GameStart\". Prints one line per problem.",
        "launcher-pack check"};
    LauncherPack::CheckOptions options;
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
                   "a public key (base64, or its file) the release must be signed by (repeatable: any of them)");
    app.footer(
        "Exit codes: 0 no problem, 1 problems found (one line each on standard output), 2 bad command line.\n"
        "A progress bar shows on standard error when it is a terminal.");
    CLI11_PARSE(app, argc, argv);

    std::optional<std::string> loaded = password.Load();
    if (!loaded) return 2;
    options.archivePassword = *loaded;
    options.release.folder = folder;
    if (!std::filesystem::is_directory(options.release.folder)) {
        std::cerr << "launcher-pack: no release folder " << folder << "\n";
        return 2;
    }
    std::vector<std::string> keys;
    for (const std::string& given : publicKeys) {
        auto key = LauncherPack::LoadPublicKey(given);
        if (!key) {
            std::cerr << "launcher-pack: " << key.Error() << "\n";
            return 2;
        }
        keys.push_back(*key);
    }
    LauncherPack::TerminalProgress progress;
    std::vector<std::string> problems = LauncherPack::CheckRelease(options, progress);
    progress.Finish();
    for (std::string& line : LauncherPack::CheckStatement(options.release, keys)) problems.push_back(std::move(line));
    for (const std::string& line : problems) std::cout << line << "\n";
    if (!problems.empty()) {
        std::cerr << "launcher-pack: " << problems.size() << (problems.size() == 1 ? " problem" : " problems") << " in "
                  << folder << "\n";
        return 1;
    }
    std::cerr << "launcher-pack: " << folder << ": no problem found\n";
    return 0;
}

int Diff(int argc, char** argv) {
    CLI::App app{
        "Shows what a device on release OLD does when release NEW is published, with the launcher's own "
        "planning: the packs it keeps, downloads and deletes (with sizes), the size the update dialog "
        "states, and whether NEW's package replaces the installed configuration (ShopVer).",
        "launcher-pack diff"};
    LauncherPack::ReleaseFolder oldRelease;
    LauncherPack::ReleaseFolder newRelease;
    std::string oldFolder;
    std::string newFolder;
    bool json = false;
    app.add_option("OLD", oldFolder, "the release the device has")->required();
    app.add_option("NEW", newFolder, "the release published")->required();
    app.add_option("--package-name", newRelease.packageName, "file name of the package in the release folders")
        ->capture_default_str();
    app.add_flag("--json", json, "one JSON document for scripts instead of text");
    CLI11_PARSE(app, argc, argv);

    oldRelease.folder = oldFolder;
    oldRelease.packageName = newRelease.packageName;
    newRelease.folder = newFolder;
    auto diff = LauncherPack::DiffReleases(oldRelease, newRelease);
    if (!diff) {
        std::cerr << "launcher-pack: " << diff.Error() << "\n";
        return 1;
    }
    std::cout << (json ? LauncherPack::DiffJson(*diff) : LauncherPack::DiffText(*diff));
    if (diff->oldReleaseNumber && diff->newReleaseNumber && *diff->newReleaseNumber <= *diff->oldReleaseNumber) {
        std::cerr << "launcher-pack: NEW's release number " << *diff->newReleaseNumber << " does not grow from OLD's "
                  << *diff->oldReleaseNumber << ": launchers that adopted OLD refuse NEW as a rollback\n";
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // "launcher-pack --description ..." (no command) builds, as it always has.
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "check") return Check(argc - 1, argv + 1);
    if (command == "diff") return Diff(argc - 1, argv + 1);
    if (command == "build") return Build(argc - 1, argv + 1);
    if (command == "keygen") return Keygen(argc - 1, argv + 1);
    if (command == "-h" || command == "--help" || command == "help" || argc == 1) {
        std::cout << Overview;
        return argc == 1 ? 2 : 0;
    }
    return Build(argc, argv);
}
