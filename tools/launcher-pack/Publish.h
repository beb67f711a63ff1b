#pragma once

// Publishing releases into one CDN tree that holds every release:
//
//   ROOT/cdn/<FolderName>.zip     the archives of every release published,
//                                 each under its own name, never replaced
//   ROOT/getBunble.json           the live hot patch answer: the envelope as
//                                 the service sends it, with the statement,
//                                 its signatures and the key lists
//   ROOT/releases/index.json      the releases published, oldest first
//   ROOT/releases/<name>/         each release's answer files, as its
//                                 release folder had them (keys/ included)
//   ROOT/publish.lock             held while a publish runs
//
// A publish never lets a device see an answer whose archives are not all
// there: every new archive goes first (a temporary name, flushed, renamed),
// then the release's record, and the answer last, by one atomic rename. An
// archive already published with the same bytes is left alone; one with
// other bytes is refused before anything is written, since caches may hold
// the old bytes under that address for ever.
//
// A release's <name> is its release number when it is signed, otherwise
// "unsigned-" and the start of its configuration's SHA-256.
//
// Plain functions; any thread. Two publishes into one tree are kept apart
// by the lock file: the second is refused while the first runs.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Release.h"
#include "platform/base/Result.h"
#include "platform/os/json/Json.h"

namespace LauncherPack {

inline constexpr const char* PublishedAnswerFileName = "getBunble.json";
inline constexpr const char* PublishedIndexFormat = "launcher-published-releases/1";

// One archive of a published release.
struct PublishedArchive {
    std::string file;  // its name in ROOT/cdn
    int64_t size = 0;
    std::string sha256;
};
LAUNCHER_JSON_RECORD(PublishedArchive, file, size, sha256)

// What a release is, for telling "the same release, signed again" from
// "another release under the same number": its configuration's bytes and
// its archives.
struct PublishedRelease {
    std::string name;                      // its folder under ROOT/releases
    std::optional<int64_t> releaseNumber;  // none: unsigned
    std::string configSha256;
    std::string GameVer;
    std::string publishedAt;                 // UTC, "YYYY-MM-DDTHH:MM:SSZ"
    std::vector<PublishedArchive> archives;  // sorted by file

    bool SameContent(const PublishedRelease& other) const;
};
LAUNCHER_JSON_RECORD(PublishedRelease, name, releaseNumber, configSha256, GameVer, publishedAt, archives)

struct PublishedIndex {
    std::string format = PublishedIndexFormat;
    std::vector<PublishedRelease> releases;  // oldest first; a release published again moves to the end
};
LAUNCHER_JSON_RECORD(PublishedIndex, format, releases)

struct PublishOptions {
    std::filesystem::path root;
    bool dryRun = false;
    // Remove the archives none of the last N releases published references
    // (nor the live answer); none: remove nothing.
    std::optional<int> pruneKeep;
};

struct PublishResult {
    Platform::Status status;
    // What was (or, in a dry run, would be) written and removed, for a person.
    std::vector<std::string> lines;
    // Every reason the release was refused; nothing was written then.
    std::vector<std::string> problems;
    int64_t newBytes = 0;
    int64_t reusedBytes = 0;
};

// Publishes the release folder into the tree (made when missing).
PublishResult Publish(const ReleaseFolder& release, const PublishOptions& options);

// The release folder's content as the tree records it: its configuration's
// SHA-256, its archives' sizes and SHA-256 (read from cdn/), its number when
// it is signed.
Platform::Result<PublishedRelease> DescribeRelease(const ReleaseFolder& release);

// The releases published into a tree: the index, and the live answer's
// release when the index does not hold it (a publish stopped between the
// two). Empty for a tree that does not exist yet.
Platform::Result<std::vector<PublishedRelease>> ReadPublishedReleases(const std::filesystem::path& root);

// The live answer of a tree, as a device receives it, built from a release
// folder: the configuration's bytes as "content", its GameVer as
// "gameVersion", and a signed release's statement (base64), "signature",
// "signingKey" ("signatures" when several keys signed) and the key lists of
// its keys/ folder after version 1 as "keyLists", as the dev server sends
// them for the release folder.
Platform::Result<std::string> AnswerFor(const ReleaseFolder& release);

}  // namespace LauncherPack
