/*
 * Puts a release folder into a publishing tree in two stages: everything is read, hashed and
 * checked first, and files are written only when no problem was found. Publish has the release
 * described by digests and sizes, holds that against the tree's index and live answer, plans each
 * archive as new, reused or conflicting, and builds the answer text in memory. It then writes
 * archives, record, index and answer in that order, and prunes last. The steps share state through
 * the tree on disk, which a real run guards with a lock file. Archive lists are kept sorted by
 * file name without duplicates, because content is compared position by position.
 */
#include "Publish.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "hot_update/ReleaseStatement.h"
#include "platform/os/crypto/Base64.h"
#include "platform/os/crypto/Sha256.h"
#include "platform/os/fs/FileSystem.h"
#include "platform/os/fs/LockedFile.h"

namespace LauncherPack {

namespace {

namespace fs = std::filesystem;
namespace FS = Platform::FileSystem;
using Framework::Inner::ReleaseStatement;

// Relative to the tree's root. WriteRecord makes the record's folder below releases/, so this
// file's folder exists by the time the index is written.
constexpr const char* IndexPath = "releases/index.json";
constexpr const char* LockFileName = "publish.lock";

// Whole seconds since the Unix epoch, in UTC. The expiry check and the publication time both use
// it.
int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A key list of the release's keys/ folder, as the chain names it.
std::string KeyListFileName(int version) { return "launcher-release-keys-" + std::to_string(version) + ".json"; }

// For messages only: comparisons use the whole digest. A digest shorter than 12 characters is
// shown whole, still followed by the ellipsis.
std::string Short(const std::string& sha256) { return sha256.substr(0, 12) + "…"; }

// Reads releaseNumber and configSha256, so both must be filled in before the name is set. Release
// 7 gives "7"; an unsigned one gives "unsigned-" and the first 16 digits of its digest. The name
// is also the key by which Publish replaces an index entry.
std::string NameOf(const PublishedRelease& release) {
    if (release.releaseNumber) return std::to_string(*release.releaseNumber);
    return "unsigned-" + release.configSha256.substr(0, 16);
}

// For messages: "release 7 (GameVer 1.2)", or just "unsigned release" when there is neither a
// number nor a GameVer.
std::string Describe(const PublishedRelease& release) {
    std::string text = release.releaseNumber ? "release " + std::to_string(*release.releaseNumber) : "unsigned release";
    if (!release.GameVer.empty()) text += " (GameVer " + release.GameVer + ")";
    return text;
}

// Gives the list the order SameContent relies on.
void SortArchives(std::vector<PublishedArchive>& archives) {
    std::sort(archives.begin(), archives.end(),
              [](const PublishedArchive& a, const PublishedArchive& b) { return a.file < b.file; });
    // std::unique drops only neighbours, so it has to follow the sort. Two packs with the same
    // FolderName share one zip: a.zip, b.zip, a.zip becomes a.zip, b.zip.
    archives.erase(std::unique(archives.begin(), archives.end(),
                               [](const PublishedArchive& a, const PublishedArchive& b) { return a.file == b.file; }),
                   archives.end());
}

// Never fails: text that is not JSON, a missing GameVer or one that is not a string gives an empty
// string.
std::string GameVerOf(const std::string& configText) {
    // The last argument turns exceptions off. Malformed text then gives a discarded value, for
    // which is_object() is false.
    auto value = nlohmann::ordered_json::parse(configText, nullptr, false);
    if (value.is_object() && value.contains("GameVer") && value["GameVer"].is_string())
        return value["GameVer"].get<std::string>();
    return "";
}

// The archive files a configuration's packs are served from.
std::vector<std::string> ArchiveFilesOf(const Framework::Inner::HotUpdateConfig& config) {
    // A pack with FolderName "maps" gives "maps.zip". The list keeps the configuration's order and
    // may hold duplicates, which the callers remove with a set or with SortArchives.
    std::vector<std::string> files;
    for (const auto& pack : config.AllNormalAssets) files.push_back(pack.FolderName + ".zip");
    return files;
}

// The live answer of a tree: the release it gives, and every archive it
// names (by its configuration and by its statement).
struct LiveAnswer {
    // For a signed answer its archives come from the statement alone, so files can hold names that
    // this list does not.
    PublishedRelease release;
    std::set<std::string> files;
};

// Tells three cases apart: no answer file is a success holding none, a readable answer is a
// success holding a value, and a damaged one is a failure. A damaged answer therefore stops a
// publish instead of passing for an empty tree.
Platform::Result<std::optional<LiveAnswer>> ReadLiveAnswer(const fs::path& root) {
    fs::path path = root / PublishedAnswerFileName;
    if (!FS::Exists(path.string())) return std::optional<LiveAnswer>{};
    auto text = FS::ReadAllText(path.string());
    // An unreadable file becomes a null value and malformed JSON a discarded one; the is_object()
    // check below turns both away.
    auto envelope = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
    if (!envelope.is_object() || !envelope.contains("data") || !envelope["data"].is_object() ||
        !envelope["data"].contains("content") || !envelope["data"]["content"].is_string())
        return Platform::Fail(path.string() + " is not a hot patch answer");
    const nlohmann::json& data = envelope["data"];
    std::string content = data["content"].get<std::string>();
    auto config = Platform::Json::FromJson<Framework::Inner::HotUpdateConfig>(content);
    if (!config) return Platform::Fail(path.string() + ": its content is not a configuration");
    LiveAnswer live;
    // The digest is taken over the unescaped string, which is the configuration's text as
    // AnswerFor put it in. It therefore equals the digest DescribeRelease takes of the file, and
    // the two can be compared.
    auto contentDigest = Platform::Sha256::HexOf(content);
    if (!contentDigest) return Platform::Fail(contentDigest.Error());
    live.release.configSha256 = *contentDigest;
    live.release.GameVer = config->GameVer;
    for (const std::string& file : ArchiveFilesOf(*config)) live.files.insert(file);
    // The presence of a statement is what makes the answer count as signed and gives it a number.
    if (data.contains("statement") && data["statement"].is_string()) {
        auto bytes = Platform::Base64::Decode(data["statement"].get<std::string>());
        auto statement = bytes ? Platform::Json::FromJson<ReleaseStatement>(std::string(bytes->begin(), bytes->end()))
                               : std::nullopt;
        if (!statement) return Platform::Fail(path.string() + ": its statement cannot be read");
        live.release.releaseNumber = statement->releaseNumber;
        // Sizes and digests are taken as the statement gives them; the archives in cdn/ are not
        // read for a signed answer.
        for (const auto& archive : statement->archives) {
            live.files.insert(archive.file);
            live.release.archives.push_back({archive.file, archive.size, archive.sha256});
        }
    } else {
        // An unsigned answer names its archives only: they are described as
        // the tree holds them.
        for (const std::string& file : live.files) {
            fs::path object = root / "cdn" / file;
            auto size = FS::FileSize(object.string());
            // An archive that is not in the tree is left out of the description; it does not make
            // the read fail.
            if (!size) continue;
            auto digest = Platform::Sha256::HexOfFile(object.string());
            if (digest) live.release.archives.push_back({file, *size, *digest});
        }
    }
    SortArchives(live.release.archives);
    live.release.name = NameOf(live.release);
    return std::optional<LiveAnswer>(std::move(live));
}

// A tree without an index gives an empty one in the current format, so a first publish needs no
// special case.
Platform::Result<PublishedIndex> ReadIndex(const fs::path& root) {
    fs::path path = root / IndexPath;
    if (!FS::Exists(path.string())) return PublishedIndex{};
    auto text = FS::ReadAllText(path.string());
    auto index = text ? Platform::Json::FromJson<PublishedIndex>(*text) : std::nullopt;
    // An index of another format is a failure, not an empty list: Publish rewrites the whole file
    // and would otherwise drop the entries it could not read.
    if (!index || index->format != PublishedIndexFormat)
        return Platform::Fail(path.string() + " is not an index of published releases (" + PublishedIndexFormat + ")");
    return *index;
}

// New is copied, Reused is left as it is, and Conflict becomes a problem that stops the publish.
enum class ObjectState { New, Reused, Conflict };

// What a publish will do with one archive. The problem text is set only for a Conflict.
struct PlannedObject {
    PublishedArchive archive;
    ObjectState state = ObjectState::New;
    std::string problem;
};

// Compares an archive with whatever has its name in cdn/, and only reads, so dry runs use it too.
PlannedObject PlanObject(const fs::path& root, const PublishedArchive& archive) {
    // The state starts as New, which is returned unchanged when nothing has that name.
    PlannedObject planned{archive};
    fs::path object = root / "cdn" / archive.file;
    FS::EntryKind kind = FS::KindOf(object.string());
    if (kind == FS::EntryKind::None) return planned;
    const std::string name = "cdn/" + archive.file;
    if (kind != FS::EntryKind::File) {
        planned.state = ObjectState::Conflict;
        planned.problem = name + " is in the tree, and is not a file";
        return planned;
    }
    auto size = FS::FileSize(object.string());
    std::optional<std::string> digest;
    // The file is hashed only when its size matches. With 900 bytes published and 1000 in the
    // release the bytes must differ, so the read is spared and the message shows no published
    // digest.
    if (size && *size == archive.size)
        if (auto read = Platform::Sha256::HexOfFile(object.string())) digest = *read;
    // Reuse needs a size and a digest that were both read and both match. A file that cannot be
    // read is thus a Conflict, never taken for the same archive.
    if (size && digest && *digest == archive.sha256) {
        planned.state = ObjectState::Reused;
        return planned;
    }
    planned.state = ObjectState::Conflict;
    std::string published = size ? std::to_string(*size) + " bytes" : "unreadable";
    if (digest) published += ", SHA-256 " + Short(*digest);
    planned.problem = name + " is published already with other bytes (" + published +
                      "; this release's: " + std::to_string(archive.size) + " bytes, SHA-256 " + Short(archive.sha256) +
                      "): an archive's address is never given other bytes, since caches keep what they hold " +
                      "under it; give the pack a new AssetVer";
    return planned;
}

// The statement of a signed release against the release's own files, and
// its expiry: a release whose statement does not hold would be refused by
// every device that checks signatures.
void CheckStatementFits(const ReleaseFolder& release, const PublishedRelease& described,
                        const ReleaseStatement& statement, std::vector<std::string>& problems) {
    // Each check adds its own problem and goes on, so one run reports everything that does not
    // fit.
    if (!FS::FileExists((release.folder / Framework::Inner::SignatureFileName).string()))
        problems.push_back(std::string("the release has a statement but no ") + Framework::Inner::SignatureFileName);
    // The digest covers the configuration's exact bytes, so even a changed space or line ending
    // counts as a mismatch.
    if (statement.configSha256 != described.configSha256)
        problems.push_back(
            "the statement is not for this HotUpdateConfig.json (digest mismatch): build or sign the "
            "release again");
    for (const PublishedArchive& archive : described.archives) {
        auto listed = std::find_if(statement.archives.begin(), statement.archives.end(),
                                   [&](const auto& stated) { return stated.file == archive.file; });
        if (listed == statement.archives.end())
            problems.push_back("the statement lists no archive " + archive.file);
        else if (listed->size != archive.size || listed->sha256 != archive.sha256)
            problems.push_back("cdn/" + archive.file + " is not the archive the statement lists (" +
                               std::to_string(archive.size) + " bytes, SHA-256 " + Short(archive.sha256) +
                               "; the statement's: " + std::to_string(listed->size) + " bytes, " +
                               Short(listed->sha256) + ")");
    }
    auto expires = Framework::Inner::ParseUtcTime(statement.expires);
    if (!expires)
        problems.push_back("the statement's expiry \"" + statement.expires + "\" cannot be read");
    else if (*expires <= Now())
        problems.push_back("the statement expired at " + statement.expires +
                           ": devices refuse it; sign it again (launcher-pack sign RELEASE --signing-key KEY)");
}

// The number rules against what the tree holds: one content per number, and
// numbers that only grow.
void CheckAgainstPublished(const PublishedRelease& next, const std::vector<PublishedRelease>& published,
                           const std::optional<LiveAnswer>& live, std::vector<std::string>& problems) {
    // Stays empty when only unsigned releases were published. The whole list is scanned because it
    // is in order of publication, which this check does not take to be the order of the numbers.
    std::optional<int64_t> highest;
    for (const PublishedRelease& release : published)
        if (release.releaseNumber && (!highest || *release.releaseNumber > *highest)) highest = release.releaseNumber;
    // An unsigned release has no number to compare. It is turned away only when the live answer is
    // signed; signed releases that are merely in the index do not count here.
    if (!next.releaseNumber) {
        if (live && live->release.releaseNumber)
            problems.push_back("the release is not signed, and the live " + Describe(live->release) +
                               " is: devices that check signatures would refuse it");
        return;
    }
    const int64_t number = *next.releaseNumber;
    // Publishing the same number with the same content is allowed. With 5, 6 and 7 published,
    // another 7 with other content is refused and 8 is suggested. The matching entry has a number,
    // so highest has a value here. Returning at once keeps a reused lower number from being
    // reported a second time as a rollback.
    for (const PublishedRelease& release : published) {
        if (release.releaseNumber != next.releaseNumber || release.SameContent(next)) continue;
        problems.push_back("release " + std::to_string(number) + " is published already with other content (" +
                           Describe(release) + ", configuration SHA-256 " + Short(release.configSha256) + ", " +
                           release.publishedAt + "): a release number carries one content; sign this one as " +
                           "release " + std::to_string(*highest + 1) + " (launcher-pack sign --release-number)");
        return;
    }
    // Equal to the highest is accepted, for publishing that release again. With 7 as the highest,
    // 5 is refused even when its content is the same as the published 5.
    if (highest && number < *highest)
        problems.push_back("release " + std::to_string(number) + " is below release " + std::to_string(*highest) +
                           ", published already: devices that adopted it refuse " + std::to_string(number) +
                           " as a rollback");
}

// Copies the release's answer files into its record folder.
Platform::Status WriteRecord(const ReleaseFolder& release, const fs::path& folder) {
    if (Platform::Status made = FS::CreateDirectories(folder.string()); !made) return made;
    for (const char* name :
         {"HotUpdateConfig.json", Framework::Inner::StatementFileName, Framework::Inner::SignatureFileName}) {
        fs::path from = release.folder / name;
        if (!FS::FileExists(from.string())) {
            // The folder may be left from an earlier publish under the same name. A file this
            // release lacks is removed so that the record does not mix two releases.
            if (Platform::Status removed = FS::DeleteFile((folder / name).string()); !removed) return removed;
            continue;
        }
        if (Platform::Status copied = FS::CopyFile(from.string(), (folder / name).string()); !copied) return copied;
    }
    // The key lists the answer carries.
    for (int version = 2;; ++version) {
        // Versions are tried from 2 upwards until the first gap: with lists 2, 3 and 5 present,
        // only 2 and 3 are copied. AnswerFor stops in the same way, so both take the same lists.
        fs::path from = release.folder / "keys" / KeyListFileName(version);
        if (!FS::Exists(from.string())) break;
        if (Platform::Status made = FS::CreateDirectories((folder / "keys").string()); !made) return made;
        if (Platform::Status copied = FS::CopyFile(from.string(), (folder / "keys" / from.filename()).string());
            !copied)
            return copied;
    }
    return {};
}

std::string Bytes(int64_t bytes) { return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes"); }

std::string Archives(int count) { return std::to_string(count) + (count == 1 ? " archive" : " archives"); }

}  // namespace

// Compares entries by position, so both lists must have been through SortArchives. Name, number,
// GameVer and publication time are left out, which lets a release signed again still count as the
// same content.
bool PublishedRelease::SameContent(const PublishedRelease& other) const {
    if (configSha256 != other.configSha256 || archives.size() != other.archives.size()) return false;
    for (size_t i = 0; i < archives.size(); ++i)
        if (archives[i].file != other.archives[i].file || archives[i].size != other.archives[i].size ||
            archives[i].sha256 != other.archives[i].sha256)
            return false;
    return true;
}

// Stops at the first file that is missing or cannot be read, so a described release has a size and
// a digest for every archive its configuration names.
Platform::Result<PublishedRelease> DescribeRelease(const ReleaseFolder& release) {
    auto configText = FS::ReadAllText(release.Config().string());
    if (!configText) return Platform::Fail("cannot read " + release.Config().string());
    auto config = ReadServerConfig(release);
    if (!config) return Platform::Fail(release.Config().string() + ": " + config.Error());
    PublishedRelease described;
    // Hashes the text as read, not a rewritten form of the parsed configuration, because the
    // statement's digest is compared with it.
    auto configDigest = Platform::Sha256::HexOf(*configText);
    if (!configDigest) return Platform::Fail(configDigest.Error());
    described.configSha256 = *configDigest;
    described.GameVer = config->GameVer;
    fs::path statementPath = release.folder / Framework::Inner::StatementFileName;
    // A statement that exists but cannot be read is a failure. Taking the release for an unsigned
    // one would skip the number rules.
    if (FS::Exists(statementPath.string())) {
        auto text = FS::ReadAllText(statementPath.string());
        auto statement = text ? Platform::Json::FromJson<ReleaseStatement>(*text) : std::nullopt;
        if (!statement) return Platform::Fail("cannot read the statement " + statementPath.string());
        described.releaseNumber = statement->releaseNumber;
    }
    for (const std::string& file : ArchiveFilesOf(*config)) {
        fs::path path = release.Cdn() / file;
        auto size = FS::FileSize(path.string());
        if (!size) return Platform::Fail("no archive " + path.string());
        auto digest = Platform::Sha256::HexOfFile(path.string());
        if (!digest) return Platform::Fail("cannot read " + path.string() + ": " + digest.Error());
        described.archives.push_back({file, *size, *digest});
    }
    SortArchives(described.archives);
    // Set last, since it is made from the number and the digest filled in above.
    described.name = NameOf(described);
    return described;
}

Platform::Result<std::vector<PublishedRelease>> ReadPublishedReleases(const fs::path& root) {
    auto index = ReadIndex(root);
    if (!index) return Platform::Fail(index.Error());
    auto live = ReadLiveAnswer(root);
    if (!live) return Platform::Fail(live.Error());
    std::vector<PublishedRelease> releases = index->releases;
    if (*live) {
        // Matches by number and content, not by name. Two missing numbers compare equal, so
        // unsigned releases are matched by content alone.
        bool recorded = std::any_of(releases.begin(), releases.end(), [&](const PublishedRelease& release) {
            return release.releaseNumber == (*live)->release.releaseNumber && release.SameContent((*live)->release);
        });
        // Added to the returned list only; the index on disk is not changed. This entry has no
        // publication time, since the answer does not carry one.
        if (!recorded) releases.push_back((*live)->release);
    }
    return releases;
}

Platform::Result<std::string> AnswerFor(const ReleaseFolder& release) {
    auto content = FS::ReadAllText(release.Config().string());
    if (!content) return Platform::Fail("cannot read " + release.Config().string());
    nlohmann::ordered_json envelope;
    envelope["state"]["code"] = 0;
    envelope["state"]["msg"] = "success";
    // The configuration goes in as a JSON string, not as nested JSON, so parsing the answer gives
    // back the same text and its digest still holds.
    envelope["data"]["content"] = *content;
    envelope["data"]["gameVersion"] = GameVerOf(*content);
    fs::path statementPath = release.folder / Framework::Inner::StatementFileName;
    if (FS::Exists(statementPath.string())) {
        auto statement = FS::ReadAllText(statementPath.string());
        fs::path signaturePath = release.folder / Framework::Inner::SignatureFileName;
        auto signatureText = FS::ReadAllText(signaturePath.string());
        // A statement without a readable signature file gives no answer at all, rather than an
        // unsigned one.
        if (!statement || !signatureText) return Platform::Fail("cannot read the statement and its signature");
        auto signature = nlohmann::ordered_json::parse(*signatureText, nullptr, false);
        if (!signature.is_object()) return Platform::Fail(signaturePath.string() + " is not a signature file");
        // Base64 carries the statement's text unchanged, where parsing it and writing it again
        // could alter spacing or key order.
        envelope["data"]["statement"] = Platform::Base64::Encode(*statement);
        // The signature file's fields go into the answer as they are, as the
        // dev server sends them.
        for (const char* key : {"signature", "signingKey", "signatures"})
            if (signature.contains(key)) envelope["data"][key] = signature[key];
        // The key lists after version 1 that the release carries, in
        // version order.
        nlohmann::ordered_json lists = nlohmann::ordered_json::array();
        // Stops at the first missing version, so the lists sent have no gap between them.
        for (int version = 2;; ++version) {
            fs::path path = release.folder / "keys" / KeyListFileName(version);
            if (!FS::Exists(path.string())) break;
            auto text = FS::ReadAllText(path.string());
            auto list = text ? nlohmann::ordered_json::parse(*text, nullptr, false) : nlohmann::ordered_json();
            if (!list.is_object()) return Platform::Fail(path.string() + " is not a key list");
            lists.push_back(list);
        }
        if (!lists.empty()) envelope["data"]["keyLists"] = lists;
    }
    try {
        // Compact output with non-ASCII characters left as they are. dump throws on invalid UTF-8,
        // which the catch turns into an ordinary failure.
        return envelope.dump(-1, ' ', false);
    } catch (const nlohmann::json::exception&) {
        return Platform::Fail(release.Config().string() + " is not UTF-8 text");
    }
}

PublishResult Publish(const ReleaseFolder& release, const PublishOptions& options) {
    PublishResult result;
    const fs::path& root = options.root;
    // Adds the reason to the problems found so far and returns a copy of the result, so the lines
    // and problems gathered earlier are kept.
    auto refuse = [&](const std::string& why) {
        result.problems.push_back(why);
        result.status = Platform::Fail(why);
        return result;
    };
    // Checked before anything is created. It also ensures that the later conversion to size_t
    // cannot turn a negative count into a huge one.
    if (options.pruneKeep && *options.pruneKeep < 1) return refuse("--prune keeps at least 1 release");

    // One publish at a time: the lock is held to the end. A dry run writes
    // nothing, not even the lock.
    FS::LockedFile lock;
    if (!options.dryRun) {
        // Making cdn/ also makes the root, where the lock file is opened next.
        if (Platform::Status made = FS::CreateDirectories((root / "cdn").string()); !made)
            return refuse("cannot make " + (root / "cdn").string() + ": " + made.Error());
        auto locked = FS::LockedFile::Open((root / LockFileName).string());
        if (!locked && FS::LockedFile::IsHeldByAnother(locked.GetFailure()))
            return refuse("another publish into " + root.string() + " is under way");
        if (!locked) return refuse(locked.Error());
        // Moved into the outer variable because locked ends with this block, while the lock must
        // last until the function returns.
        lock = std::move(*locked);
    }

    auto described = DescribeRelease(release);
    if (!described) return refuse(described.Error());
    fs::path statementPath = release.folder / Framework::Inner::StatementFileName;
    if (described->releaseNumber) {
        // Read again because DescribeRelease keeps only the number, and the checks need the
        // statement's archive list, digest and expiry.
        auto text = FS::ReadAllText(statementPath.string());
        auto statement = text ? Platform::Json::FromJson<ReleaseStatement>(*text) : std::nullopt;
        if (statement) CheckStatementFits(release, *described, *statement, result.problems);
    }
    // Read after the lock is taken, so in a real run no other publish can change the index or the
    // answer between these checks and the writes.
    auto published = ReadPublishedReleases(root);
    if (!published) return refuse(published.Error());
    auto live = ReadLiveAnswer(root);
    if (!live) return refuse(live.Error());
    CheckAgainstPublished(*described, *published, *live, result.problems);

    std::vector<PlannedObject> planned;
    for (const PublishedArchive& archive : described->archives) {
        planned.push_back(PlanObject(root, archive));
        // Conflicts are collected without leaving the loop, so every archive that needs a new name
        // shows up in one run.
        if (planned.back().state == ObjectState::Conflict) result.problems.push_back(planned.back().problem);
    }
    // Built before the first archive is copied, so a bad signature file or key list stops the
    // publish while the published files are untouched.
    auto answer = AnswerFor(release);
    if (!answer) result.problems.push_back(answer.Error());
    // The gate between checking and writing. Dry runs pass through it as well, so they report the
    // same refusals.
    if (!result.problems.empty()) {
        result.status = Platform::Fail("release not published: " + std::to_string(result.problems.size()) +
                                       (result.problems.size() == 1 ? " problem" : " problems"));
        return result;
    }

    int newCount = 0;
    int reusedCount = 0;
    for (const PlannedObject& object : planned) {
        if (object.state == ObjectState::New) {
            result.newBytes += object.archive.size;
            ++newCount;
            // The brackets make a std::string of the file part first; the text chosen on the left
            // is a plain pointer, to which a string literal could not be added.
            result.lines.push_back((options.dryRun ? "would write  " : "new     ") + ("cdn/" + object.archive.file) +
                                   " (" + Bytes(object.archive.size) + ")");
        } else {
            result.reusedBytes += object.archive.size;
            ++reusedCount;
            result.lines.push_back(std::string(options.dryRun ? "would reuse  " : "reused  ") + "cdn/" +
                                   object.archive.file + " (" + Bytes(object.archive.size) +
                                   ", published already with these bytes)");
        }
    }

    // The release's record, with its publication time.
    PublishedRelease record = *described;
    record.publishedAt = Framework::Inner::FormatUtcTime(Now());
    // Read afresh instead of using the published list, which may also hold the live answer's
    // release.
    auto index = ReadIndex(root);
    if (!index) return refuse(index.Error());
    // Removing the old entry before adding the new one keeps names unique and moves a repeated
    // release to the end: A, B with A published again becomes B, A. Pruning counts from that end.
    std::erase_if(index->releases, [&](const PublishedRelease& entry) { return entry.name == record.name; });
    index->releases.push_back(record);

    if (!options.dryRun) {
        // The leftovers of a publish killed before its renames (the lock
        // keeps any other publish out meanwhile).
        for (const fs::path& folder : {root / "cdn", root}) {
            auto leftovers = FS::DeleteInterruptedWrites(folder.string());
            if (leftovers)
                for (const std::string& path : *leftovers)
                    result.lines.push_back("removed the leftover of an interrupted publish: " + path);
        }
        // Archives first, each complete under its name before anything
        // names it.
        for (const PlannedObject& object : planned) {
            // Reused archives are not written again; PlanObject has already found the same bytes
            // under that name.
            if (object.state != ObjectState::New) continue;
            fs::path target = root / "cdn" / object.archive.file;
            if (Platform::Status copied = FS::CopyFile((release.Cdn() / object.archive.file).string(), target.string());
                !copied)
                return refuse("cannot write " + target.string() + ": " + copied.Error());
        }
        // The record comes before the index, so an index entry is not written until its folder is
        // filled.
        if (Platform::Status recorded = WriteRecord(release, root / "releases" / record.name); !recorded)
            return refuse(recorded.Error());
        // A publish stopped after this step leaves the release in the index while the old answer
        // is still live. Running it again passes the number check, as the content is the same, and
        // replaces the entry by name.
        if (Platform::Status written = FS::WriteAllText(
                (root / IndexPath).string(), Platform::Json::ToJson(*index, Platform::Json::Layout::Indented) + "\n");
            !written)
            return refuse(written.Error());
        // The answer last, by one rename: a device sees the old release or
        // the new one, and every archive of either is there.
        if (Platform::Status written = FS::WriteAllText((root / PublishedAnswerFileName).string(), *answer); !written)
            return refuse(written.Error());
    }
    result.lines.push_back((options.dryRun ? "would answer " : "answer  ") + std::string(PublishedAnswerFileName) +
                           ": " + Describe(record) + ", configuration SHA-256 " + Short(record.configSha256));

    std::string summary = Bytes(result.newBytes) + " new (" + Archives(newCount) + "), " + Bytes(result.reusedBytes) +
                          " reused (" + Archives(reusedCount) + ")";

    if (options.pruneKeep) {
        // What stays: every archive of the last N releases, and of the live
        // answer (now this release's).
        std::set<std::string> kept;
        size_t keep = static_cast<size_t>(*options.pruneKeep);
        // The comparison keeps the unsigned subtraction from wrapping. With 5 releases and 2 to
        // keep, first is 3 and entries 3 and 4 stay; with 9 to keep, first is 0 and all stay. The
        // new record is already in this list, in a dry run too.
        size_t first = index->releases.size() > keep ? index->releases.size() - keep : 0;
        for (size_t i = first; i < index->releases.size(); ++i)
            for (const PublishedArchive& archive : index->releases[i].archives) kept.insert(archive.file);
        for (const PublishedArchive& archive : record.archives) kept.insert(archive.file);
        int64_t removedBytes = 0;
        int removedCount = 0;
        for (const std::string& path : FS::ListFiles((root / "cdn").string())) {
            std::string file = fs::path(path).filename().string();
            // Names are the only test, so a file in cdn/ that no release ever listed is removed as
            // well.
            if (kept.count(file)) continue;
            // Taken before the file is deleted. A size that cannot be read counts as 0 bytes and
            // does not prevent the removal.
            int64_t size = FS::FileSize(path).value_or(0);
            if (!options.dryRun) {
                // The new answer is in place by now, so archives named only by the previous answer
                // can go. A failure here ends the pruning but leaves the new release live.
                if (Platform::Status removed = FS::DeleteFile(path); !removed)
                    return refuse("cannot remove " + path + ": " + removed.Error());
            }
            removedBytes += size;
            ++removedCount;
            result.lines.push_back((options.dryRun ? "would remove " : "removed ") + ("cdn/" + file) + " (" +
                                   Bytes(size) + ", in none of the last " +
                                   (keep == 1 ? std::string("release") : std::to_string(keep) + " releases") + ")");
        }
        summary += ", " + Bytes(removedBytes) + " removed (" + Archives(removedCount) + ")";
    }
    result.lines.push_back((options.dryRun ? "dry run, nothing written: " : "published into " + root.string() + ": ") +
                           summary);
    return result;
}

}  // namespace LauncherPack
