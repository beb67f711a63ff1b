// launcher-pack build: a content release from a description and folders.

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iostream>

#include "CommandLine.h"
#include "Commands.h"
#include "ReleaseBuilder.h"
#include "ReleaseSigning.h"
#include "SigningExpiry.h"

namespace LauncherPack {

namespace {

// The entries' time: SOURCE_DATE_EPOCH when set (reproducible-builds.org),
// else the builder's fixed time.
std::optional<int64_t> EntryTime() {
    const char* text = std::getenv("SOURCE_DATE_EPOCH");
    // An empty value has to be caught here: strtoll would turn it into 0 with nothing left over,
    // and it would pass as the year 1970.
    if (text == nullptr || *text == '\0') return ReleaseOptions::FixedEntryTime;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would
    // otherwise look like a bad number.
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    // Refuses overflow, trailing text and negative times: "1700000000" passes, "1700000000s" stops
    // at the "s" and gives none. The caller treats none as a bad command line and does not fall
    // back to the fixed time.
    if (errno != 0 || *end != '\0' || value < 0) return std::nullopt;
    return value;
}

}  // namespace

// Checks run from cheap to costly: the command line, the signing options, the entry time and the
// password come first, and BuildRelease is called only when all of them hold.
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
                   "or whose AssetVer goes down; a signed release is numbered after it");
    app.add_option("--jobs", options.jobs,
                   "threads that digest and compress (default: LAUNCHER_PACK_JOBS, else the CPUs it may run on); "
                   "the bytes are the same for any number");
    password.AddTo(app);
    SigningOptions signing;
    // Optional, so that a number that was not given can be told from any number that was; the
    // check after parsing depends on that.
    std::optional<int64_t> releaseNumber;
    app.add_option("--signing-key", signing.signingKeyPaths,
                   "private key (from keygen) to sign the release with: writes HotUpdateConfig.statement.json/.sig, "
                   "and puts them into the package; give it once per key when the key list needs several");
    app.add_option("--release-number", releaseNumber,
                   "the signed release's number; it must grow from release to release (default: --previous's "
                   "number plus 1)");
    app.add_option("--expires", signing.expires,
                   "how long the signed statement may be adopted (30d, 12h, 90m, 45s) or until when (UTC, "
                   "2027-01-31T12:00:00Z)")
        ->capture_default_str();
    AddVersionFlag(app);
    app.footer(
        "The description and the release layout: see docs/launcher-pack.md.\n"
        "Exit codes: 0 built, 1 not built (problems on standard error), 2 bad command line.");
    // A value here means the run ends now with that exit code; none means parsing went well and
    // the build goes on.
    if (auto exit = ParseCommandLine(app, argc, argv)) return *exit;
    signing.releaseNumber = releaseNumber;
    // One --previous serves two purposes: the builder compares packs against it, and signing takes
    // the next release number from it.
    signing.previousRelease = options.previousRelease;
    // A number without a key would be dropped silently, so it is refused. --expires has a default
    // and is not checked this way; without a key it has no effect.
    if (signing.signingKeyPaths.empty() && releaseNumber) {
        std::cerr << "launcher-pack: --release-number needs --signing-key\n";
        return BadCommandLine;
    }
    if (!signing.signingKeyPaths.empty()) {
        // Everything signing needs is checked before anything is built.
        Platform::Status ready = CheckSigningOptions(signing);
        if (ready) {
            const int64_t now =
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                    .count();
            // Only tests that the text, such as 30d, gives a usable expiry at this moment. The
            // computed time is dropped, and signing is handed the text itself later.
            if (auto expires = ExpiryToSign(signing.expires, now); !expires) ready = Platform::Fail(expires.Error());
        }
        // Either failed check ends here with exit code 1, not the bad command line code, and
        // before the output folder is handed to the builder.
        if (!ready) {
            std::cerr << "launcher-pack: " << ready.Error() << "\n";
            std::cerr << "launcher-pack: nothing was built\n";
            return 1;
        }
    }
    std::optional<int64_t> entryTime = EntryTime();
    if (!entryTime) {
        std::cerr << "launcher-pack: SOURCE_DATE_EPOCH is not a number of seconds since 1970\n";
        return BadCommandLine;
    }
    options.entryTime = *entryTime;

    std::optional<std::string> loaded = password.Load();
    if (!loaded) return BadCommandLine;
    options.archivePassword = *loaded;
    // The options hold a plain pointer to this object, so it has to live until BuildRelease
    // returns.
    TerminalProgress progress;
    options.progress = &progress;
    // Names the same folder and package file as the build options, so that signing works on the
    // release being built.
    ReleaseFolder release;
    release.folder = options.outputFolder;
    release.packageName = options.packageName;
    // The hook is set only when there is a key; an unsigned build leaves it unset. The lambda
    // captures release and signing by reference, which holds because BuildRelease runs inside this
    // function.
    if (!signing.signingKeyPaths.empty()) {
        // Signed before the package is written, which carries the statement.
        options.beforePackage = [&](PackageAssets& assets, std::vector<std::string>& lines) {
            Platform::Status signedRelease = SignRelease(release, signing, lines);
            // A failed signing returns before StatementForPackage, so no statement is added to the
            // package's assets in that case.
            if (!signedRelease) return signedRelease;
            return StatementForPackage(release, assets);
        };
    }
    ReleaseResult result = BuildRelease(options);
    // These lines are printed before the status is looked at, so whatever the build or the signing
    // noted also appears when the build fails. Problems go to standard error, apart from them.
    for (const std::string& line : result.lines) std::cout << line << "\n";
    if (!result.status) {
        for (const std::string& line : result.problems) std::cerr << "launcher-pack: " << line << "\n";
        std::cerr << "launcher-pack: nothing was built\n";
        return 1;
    }
    return 0;
}

}  // namespace LauncherPack
