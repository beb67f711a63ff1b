#pragma once

// Signed releases: the statement a release's signing key makes about it, and
// the check the launcher runs before it adopts the hot patch service's
// configuration.
//
// The statement is a JSON document, signed with Ed25519 over its exact
// bytes. It says which configuration it is for (the SHA-256 of the exact
// bytes the service sends as "content"), which release it is (a number that
// only grows), until when it may be adopted, and what the CDN serves for it
// (each archive's size and SHA-256):
//
//     {"format": "launcher-release-statement/1",
//      "releaseNumber": 7,
//      "expires": "2027-01-24T20:15:00Z",
//      "configSha256": "<64 hex digits>",
//      "archives": [{"file": "Voices_1.zip", "AssetName": "Voices", "FolderName": "Voices_1",
//                    "size": 176, "sha256": "<64 hex digits>"}, ...]}
//
// An archive may also list its entries, for launchers that fetch single
// entries of it with Range requests rather than the whole archive:
//
//      "entries": [{"name": "sub/a.bin", "offset": 0, "size": 5077,
//                   "sha256": "<64 hex digits>"}, ...]
//
// one per entry of the archive's central directory, in the directory's
// order. "offset" is where the entry's local header starts; "size" runs
// from there to where the next entry's local header (by offset) or the
// central directory starts. Those are exactly the bytes an entry-level
// fetch takes for it: the local header with its name and extra field, the
// stored (encrypted, compressed) data, and the data descriptor the writer
// puts after it. "sha256" is the digest of those bytes. While a verified
// release is in force, a launcher that fetches less than a whole archive
// checks that the central directory it read places each entry it fetches
// where the statement does, and each fetched entry's bytes against its
// digest before it decrypts, inflates or writes anything of the entry; it
// fetches the whole archive (checked against its size and SHA-256) when the
// statement lists no entries for it. Readers ignore keys they do not know,
// so a statement without entries reads as before.
//
// The statement and its signature travel in the hot patch answer's "data",
// beside "content", in fields the envelope's older readers ignore:
//
//     "statement":  the statement's bytes, base64
//     "signature":  the 64-byte Ed25519 signature, base64
//     "signingKey": the 32-byte public key that made it, base64
//     "signatures": [{"key": ..., "signature": ...}, ...] when several keys
//                   signed (a key list's threshold may need them)
//     "keyLists":   the key lists newer than the package's (KeyList.h)
//
// and in the release folder as "HotUpdateConfig.statement.json" (the exact
// bytes) and "HotUpdateConfig.statement.sig" ({"signingKey": ..., "signature": ...,
// and "signatures" when several keys signed}). The package carries its own
// release's two files in its assets: its floor (ReleaseTrust.h).
//
// Plain values and functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/CentralDirectory.h"
#include "hot_update/KeyList.h"
#include "platform/base/Result.h"
#include "platform/os/json/Json.h"

namespace Framework::Inner {

inline constexpr const char* ReleaseStatementFormat = "launcher-release-statement/1";
inline constexpr const char* StatementFileName = "HotUpdateConfig.statement.json";
inline constexpr const char* SignatureFileName = "HotUpdateConfig.statement.sig";

// The longest a statement may stay valid, counted from the clock of the
// device that checks it or of the tool that signs it. A stolen key can then
// freeze a device on an old release for at most this long, and the tools
// refuse to sign for longer, so both ends read this one figure.
inline constexpr int64_t MaxStatementValidityDays = 400;
inline constexpr int64_t MaxStatementValiditySeconds = MaxStatementValidityDays * 86400;

// One file inside an archive, for checks entry by entry.
struct StatementEntry {
    std::string name;
    int64_t offset = 0;
    int64_t size = 0;
    std::string sha256;
};
LAUNCHER_JSON_RECORD(StatementEntry, name, offset, size, sha256)

// One archive the CDN serves for the release.
struct StatementArchive {
    std::string file;  // its name in the release's cdn/ folder
    std::string AssetName;
    std::string FolderName;
    int64_t size = 0;
    std::string sha256;  // lowercase hexadecimal
    std::optional<std::vector<StatementEntry>> entries;
};
LAUNCHER_JSON_RECORD(StatementArchive, file, AssetName, FolderName, size, sha256, entries)

struct ReleaseStatement {
    std::string format = ReleaseStatementFormat;
    int64_t releaseNumber = 0;
    std::string expires;       // UTC, "YYYY-MM-DDTHH:MM:SSZ"
    std::string configSha256;  // lowercase hexadecimal
    std::vector<StatementArchive> archives;

    // The archive of a pack of the configuration, by its name and folder
    // name; none when the statement does not list it.
    const StatementArchive* ArchiveFor(const std::string& assetName, const std::string& folderName) const;
};
LAUNCHER_JSON_RECORD(ReleaseStatement, format, releaseNumber, expires, configSha256, archives)

// An entry to fetch as the statement vouches for it: where the archive's
// directory places it (checked to be where the statement does) and the
// SHA-256 its bytes must have.
struct StatedEntry {
    ArchiveEntryPlace place;
    std::string sha256;
};

// The entries a statement lists for an archive with this directory, without
// their digests: every entry, in the directory's order, placed as above.
std::vector<StatementEntry> StatementEntriesOf(const CentralDirectory& directory);

// The entries of `names` as the listed entries vouch for them, when the
// directory (read from the archive's end, untrusted) places each where the
// list does (same offset, same size); otherwise a failure naming the first
// entry that disagrees.
Platform::Result<std::vector<StatedEntry>> StatedEntriesOf(const std::vector<StatementEntry>& listed,
                                                           const CentralDirectory& directory,
                                                           const std::vector<std::string>& names);

// The entries of an archive file as the statement lists them, digests
// included: its central directory read with the checks an entry-level
// fetch makes, and each entry's bytes hashed.
Platform::Result<std::vector<StatementEntry>> ReadStatementEntries(const std::string& archivePath);

// Checks the entries of a file that holds at least their bytes where they
// lie in the archive (the whole archive, or one with holes that an
// entry-level fetch filled): each entry's bytes have the stated SHA-256 and
// agree with its directory record (CentralDirectory::CheckLocalHeader).
// Fails naming the first entry that does not.
Platform::Status CheckStatedEntries(const std::string& archivePath, const std::vector<StatedEntry>& entries);

// The statement's text as launcher-pack writes it (one line, one key order).
std::string StatementText(const ReleaseStatement& statement);

// Seconds since the Unix epoch for "YYYY-MM-DDTHH:MM:SSZ"; none for any other
// form or an impossible date.
std::optional<int64_t> ParseUtcTime(std::string_view text);
// The reverse, for whole seconds.
std::string FormatUtcTime(int64_t secondsSinceEpoch);

// The statement and its signatures as they travel: raw bytes, decoded from
// base64. An answer names one signature in `signature` and `signingKey`
// (what a single key writes, and what older launchers read) and may list
// every signature in "signatures"; both are read, a key counted once. The
// key lists newer than the package's travel with them ("keyLists").
struct SignedStatement {
    std::string statement;
    std::string signature;
    std::string signingKey;
    std::vector<RawSignature> signatures;
    std::vector<SignedKeyList> keyLists;

    // The single signature first, then the listed ones.
    std::vector<RawSignature> AllSignatures() const;
};

// Why a release was refused.
enum class ReleaseRefusal {
    None,
    Unsigned,          // the answer carries no statement or signature
    UnknownKey,        // signed by no key that is trusted
    RevokedKey,        // signed by a key that an earlier key list trusted, no longer
    BadSignature,      // a signature by a trusted key that does not verify, or is garbled
    TooFewSignatures,  // fewer distinct trusted keys signed than the key list's threshold
    BadStatement,      // a validly signed statement that cannot be read
    DigestMismatch,    // the statement is for other configuration bytes
    Expired,           // the statement's expiry has passed
    TooLong,           // its expiry lies more than MaxStatementValidityDays ahead
    Rollback,          // a release number below the floor
    OtherContent,      // the floor's number, with other content than the release at it
    KeyChain,          // the key lists the answer carries do not hold
};

// The lowest release a device adopts: a number, and the content of the
// release at that number when it is known (ContentDigest; empty: unknown,
// so any content is taken at that number, as a record of an older launcher
// gives).
struct ReleaseFloor {
    int64_t number = 0;
    std::string contentDigest;
};

// What makes a release the release it is, whatever its expiry: the SHA-256
// of its configuration's digest and of each archive's file, pack, folder,
// size and SHA-256. A statement signed again with another expiry has the
// same; another configuration or another archive has another.
std::string ContentDigest(const ReleaseStatement& statement);

struct ReleaseVerdict {
    ReleaseRefusal refusal = ReleaseRefusal::None;
    // For the log: "bad signature", "rollback from 7 to 6", ...
    std::string reason;
    // On acceptance: the statement, the first trusted key (base64) that
    // signed it and every one that did, and the key list's version.
    ReleaseStatement statement;
    std::string key;
    std::vector<std::string> keys;
    int64_t keyListVersion = 1;

    bool Accepted() const { return refusal == ReleaseRefusal::None; }
};

// The fields of the hot patch answer (base64 texts), decoded; a field that
// is absent or empty gives an empty text there.
SignedStatement DecodeSignedStatement(const std::optional<std::string>& statement,
                                      const std::optional<std::string>& signature,
                                      const std::optional<std::string>& signingKey,
                                      const std::optional<std::vector<WireSignature>>& signatures = std::nullopt,
                                      const std::optional<std::vector<SignedKeyList>>& keyLists = std::nullopt);

// The whole check of a release before its configuration is adopted:
//   - a statement and a signature are present ("unsigned");
//   - at least `threshold` distinct keys of the list in force signed the
//     statement's bytes ("unknown key" when none of them did, "revoked key"
//     when a key of `revoked` did, "bad signature" when a trusted key's
//     signature fails, "too few signatures: N of T" otherwise);
//   - the statement reads as one ("bad statement");
//   - its configSha256 is the SHA-256 of content ("digest mismatch");
//   - its expiry is after now ("expired at TIME") and no more than
//     MaxStatementValidityDays after it ("valid for more than 400 days");
//   - its releaseNumber is not below the floor ("rollback from N to M"),
//     and at the floor's number it is the same release ("release N is
//     installed with other content").
// A signature is checked only against a trusted key, so a garbled key field
// is an unknown key.
ReleaseVerdict VerifyRelease(const KeyList& keys, const std::vector<ReleaseKey>& revoked, const std::string& content,
                             const SignedStatement& signedStatement, int64_t now, const ReleaseFloor& floor);
// The same with version 1 of the keys (the settings' keys, threshold 1) and
// a floor of unknown content.
ReleaseVerdict VerifyRelease(const std::vector<Settings::PublicKey>& trustedKeys, const std::string& content,
                             const SignedStatement& signedStatement, int64_t now, int64_t lowestNumber);

// The release a data folder adopted last: its number, its content
// (ContentDigest) and the keys that signed it (the first also in `key`, as
// older launchers wrote it alone), and the key list in force then. Stored
// beside the installed configuration. A record without contentDigest or
// keys (an older launcher's) reads with them empty.
inline constexpr const char* AdoptedReleaseFileName = "HotUpdateRelease.json";
struct AdoptedRelease {
    int64_t releaseNumber = 0;
    std::string key;
    std::string contentDigest;
    std::vector<std::string> keys;
    int64_t keyListVersion = 1;

    // `keys`, or `key` alone for an older record.
    std::vector<std::string> Signers() const;
};
LAUNCHER_JSON_RECORD(AdoptedRelease, releaseNumber, key, contentDigest, keys, keyListVersion)

}  // namespace Framework::Inner
