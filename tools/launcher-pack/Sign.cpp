/*
 * Signs a release folder, either for the first time or again with a new number or expiry. The
 * folder's files are described and any existing statement is checked against them, then a release
 * number is settled and compared with the previous release and the published ones. The checks of
 * number, content and options come before the signing, so a refusal there leaves the release as it
 * was. The statement that was there before is kept in memory throughout, because signing replaces
 * it and the new one is compared with it at the end.
 */
#include "Sign.h"

#include <algorithm>
#include <chrono>

#include "Publish.h"
#include "ReleaseSigning.h"
#include "SigningExpiry.h"
#include "hot_update/ReleaseStatement.h"
#include "platform/os/fs/FileSystem.h"

namespace LauncherPack {

namespace {

namespace fs = std::filesystem;
namespace FS = Platform::FileSystem;
using Framework::Inner::ReleaseStatement;

// Wall-clock time in whole seconds, because an expiry is an absolute time that other machines
// compare with their own clocks.
int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Has three outcomes: a failure when the file exists but cannot be read or parsed, an empty
// optional when there is no file, and the statement otherwise. Callers therefore test twice, first
// the result and then the optional inside it.
Platform::Result<std::optional<ReleaseStatement>> ReadStatement(const fs::path& folder) {
    fs::path path = folder / Framework::Inner::StatementFileName;
    if (!FS::Exists(path.string())) return std::optional<ReleaseStatement>{};
    auto text = FS::ReadAllText(path.string());
    // Unreadable text and invalid JSON both end as nullopt here, so they share one failure
    // message.
    auto statement = text ? Platform::Json::FromJson<ReleaseStatement>(*text) : std::nullopt;
    if (!statement) return Platform::Fail("cannot read the statement " + path.string());
    return std::optional<ReleaseStatement>(std::move(*statement));
}

// The statement against the folder's files: re-signing vouches again for
// what the statement says, so it must still be what the folder holds.
Platform::Status CheckStatementHolds(const ReleaseStatement& statement, const PublishedRelease& described) {
    // The configuration hash goes first: if it differs, the statement belongs to another build and
    // comparing archives would tell nothing more.
    if (statement.configSha256 != described.configSha256)
        return Platform::Fail(
            "the statement is not for this HotUpdateConfig.json (it changed after signing): "
            "build the release again");
    // Archives are matched by file name, so their order in the statement does not matter here,
    // unlike in SameArchives.
    for (const PublishedArchive& archive : described.archives) {
        auto listed = std::find_if(statement.archives.begin(), statement.archives.end(),
                                   [&](const auto& stated) { return stated.file == archive.file; });
        if (listed == statement.archives.end())
            return Platform::Fail("the statement lists no archive " + archive.file + ": build the release again");
        if (listed->size != archive.size || listed->sha256 != archive.sha256)
            return Platform::Fail("cdn/" + archive.file +
                                  " is not the archive the statement lists (it changed after signing): build the "
                                  "release again");
    }
    return {};
}

// Describes a release briefly for a refusal message, so that the user can tell which content holds
// the number. The game version is left out when empty, and 12 characters of the hash are enough to
// recognise it.
std::string Where(const PublishedRelease& release) {
    std::string text = release.GameVer.empty() ? "" : "GameVer " + release.GameVer + ", ";
    return text + "configuration SHA-256 " + release.configSha256.substr(0, 12) + "…";
}

// Compares what two statements vouch for; the release number and expiry are left out, since those
// may change when signing again. Archives are compared position by position, so the same archives
// in another order count as different.
bool SameArchives(const ReleaseStatement& a, const ReleaseStatement& b) {
    if (a.configSha256 != b.configSha256 || a.archives.size() != b.archives.size()) return false;
    for (size_t i = 0; i < a.archives.size(); ++i) {
        const auto& x = a.archives[i];
        const auto& y = b.archives[i];
        if (x.file != y.file || x.AssetName != y.AssetName || x.FolderName != y.FolderName || x.size != y.size ||
            x.sha256 != y.sha256)
            return false;
        // Entry lists are compared only when both statements have them. If just one does, the
        // archive's size and SHA-256, already found equal, decide.
        if (x.entries && y.entries) {
            if (x.entries->size() != y.entries->size()) return false;
            for (size_t j = 0; j < x.entries->size(); ++j) {
                const auto& e = (*x.entries)[j];
                const auto& f = (*y.entries)[j];
                if (e.name != f.name || e.offset != f.offset || e.size != f.size || e.sha256 != f.sha256) return false;
            }
        }
    }
    return true;
}

}  // namespace

Platform::Status SignAgain(const ReleaseFolder& release, const SignOptions& options, std::vector<std::string>& lines) {
    const int64_t now = Now();
    // The expiry is settled first, so a mistyped one fails before any archive is read.
    auto expires = ExpiryToSign(options.expires, now);
    if (!expires) return Platform::Fail(expires.Error());

    auto described = DescribeRelease(release);
    if (!described) return Platform::Fail(described.Error());
    // Must be read before SignRelease, which overwrites this file.
    auto own = ReadStatement(release.folder);
    if (!own) return Platform::Fail(own.Error());
    if (*own) {
        if (Platform::Status holds = CheckStatementHolds(**own, *described); !holds) return holds;
    }

    std::optional<PublishedRelease> previous;
    if (!options.previousRelease.empty()) {
        ReleaseFolder previousFolder;
        previousFolder.folder = options.previousRelease;
        // Only a folder is given for the previous release, so it is described under this release's
        // package name.
        previousFolder.packageName = release.packageName;
        auto read = DescribeRelease(previousFolder);
        if (!read) return Platform::Fail("--previous: " + read.Error());
        // A previous release without a number is dropped, so it neither supplies a number nor
        // limits one. Later code can therefore dereference previous->releaseNumber unchecked.
        if (read->releaseNumber) previous = *read;
    }

    // The number: the one given, else the release's own, else (a first
    // signing) the previous release's plus 1.
    int64_t number = 0;
    // With no number given, a release signed as 7 stays 7 even if the previous one is 9, and is
    // then refused below as lower. An unsigned release after a previous 4 becomes 5.
    if (options.releaseNumber)
        number = *options.releaseNumber;
    else if (*own)
        number = (*own)->releaseNumber;
    else if (previous)
        number = *previous->releaseNumber + 1;
    else
        return Platform::Fail("the release is not signed yet: give --release-number N or --previous RELEASE");
    if (number < 1) return Platform::Fail("--release-number must be 1 or more");
    // An equal number passes: that is the usual case of extending the expiry.
    if (*own && number < (*own)->releaseNumber)
        return Platform::Fail("release number " + std::to_string(number) + " is below the release's own " +
                              std::to_string((*own)->releaseNumber) +
                              ": devices that adopted it would refuse the lower number as a rollback");
    if (previous) {
        const int64_t previousNumber = *previous->releaseNumber;
        if (number < previousNumber)
            return Platform::Fail("release number " + std::to_string(number) + " is below --previous " +
                                  options.previousRelease.string() + "'s " + std::to_string(previousNumber) +
                                  ": devices on it would refuse this release as a rollback");
        // The same number with the same content is accepted, as the two folders then hold one
        // release.
        if (number == previousNumber && !previous->SameContent(*described))
            return Platform::Fail("release " + std::to_string(number) + " is --previous " +
                                  options.previousRelease.string() + " already, with other content (" +
                                  Where(*previous) + "): a release number carries one content; give " +
                                  "--release-number " + std::to_string(previousNumber + 1));
    }
    if (!options.publishedRoot.empty()) {
        auto published = ReadPublishedReleases(options.publishedRoot);
        if (!published) return Platform::Fail("--published: " + published.Error());
        int64_t highest = 0;
        // The highest number is found in a pass of its own because the refusal in the next loop
        // suggests one above it. With 5, 6 and 8 published and other content under 6, signing as 6
        // is refused and 9 is suggested.
        for (const PublishedRelease& other : *published)
            if (other.releaseNumber) highest = std::max(highest, *other.releaseNumber);
        for (const PublishedRelease& other : *published) {
            if (other.releaseNumber == number && !other.SameContent(*described))
                return Platform::Fail("release " + std::to_string(number) + " is published in " +
                                      options.publishedRoot.string() + " already, with other content (" + Where(other) +
                                      (other.publishedAt.empty() ? "" : ", " + other.publishedAt) +
                                      "): a release number carries one content; give --release-number " +
                                      std::to_string(highest + 1) + " or above");
        }
        // Only a note, since signing itself does not publish; the user learns early that
        // publishing would be refused.
        if (number < highest)
            lines.push_back("note: release " + std::to_string(highest) + " is published in " +
                            options.publishedRoot.string() + "; publish refuses the lower " + std::to_string(number));
    }

    SigningOptions signing;
    signing.signingKeyPaths = options.signingKeyPaths;
    signing.releaseNumber = number;
    // Passed on as a fixed UTC time, so a duration such as "30d" is not counted again from a
    // slightly later moment.
    signing.expires = Framework::Inner::FormatUtcTime(*expires);
    // Catches an unusable key file or option while nothing has been written yet.
    if (Platform::Status ready = CheckSigningOptions(signing); !ready) return ready;
    if (Platform::Status signedRelease = SignRelease(release, signing, lines); !signedRelease) return signedRelease;

    // The new statement vouches for exactly what the old one did.
    auto written = ReadStatement(release.folder);
    // An empty optional counts as a failure here, because a statement must exist once signing has
    // succeeded.
    if (!written || !*written) return Platform::Fail("the new statement cannot be read back");
    if (*own) {
        // Files could have changed between the check at the start and the signing, which reads
        // them again; comparing the two statements reveals that.
        if (!SameArchives(**own, **written))
            return Platform::Fail(
                "the new statement lists other archives than the old one: the release's files "
                "changed while it was signed; build the release again");
        lines.push_back("signed again: release " + std::to_string((*own)->releaseNumber) + " → " +
                        std::to_string(number) + ", expires " + (*own)->expires + " → " + (*written)->expires +
                        "; the configuration and " + std::to_string((*own)->archives.size()) +
                        " archives are as they were");
    } else {
        lines.push_back("signed for the first time: release " + std::to_string(number) + ", expires " +
                        (*written)->expires);
    }
    return {};
}

}  // namespace LauncherPack
