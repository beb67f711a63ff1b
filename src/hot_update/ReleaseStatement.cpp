/*
 * Decides whether a downloaded release may be adopted, and whether bytes of its archives are the
 * ones that were signed. DecodeSignedStatement turns the answer's base64 fields into raw bytes,
 * and VerifyRelease checks the signatures over those bytes before it parses them and compares the
 * result with the configuration, the clock and the floor. For fetches of single entries,
 * StatedEntriesOf ties the signed list to the archive's directory and CheckStatedEntries then
 * hashes the bytes on disk. ReadStatementEntries produces such a list from an archive with the
 * same hashing. The functions share no state: what one finds reaches the next through arguments
 * and results.
 */
#include "hot_update/ReleaseStatement.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/os/crypto/Base64.h"
#include "platform/os/crypto/Ed25519.h"
#include "platform/os/crypto/Sha256.h"
#include "platform/os/fs/FileReader.h"

namespace Framework::Inner {

namespace {

// Digests are compared as plain strings further down, so only one spelling is accepted: 64
// lowercase digits for the 32 bytes of a SHA-256.
bool IsHexDigest(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Later code leans on these checks: VerifyRelease dereferences the parsed expiry without testing
// it, and StatedEntriesOf casts offsets and sizes to unsigned, where a negative number would
// become a huge one. An archive may have size 0, but an entry may not, because its span includes
// its local header.
bool IsReadable(const ReleaseStatement& statement) {
    if (statement.format != ReleaseStatementFormat) return false;
    if (statement.releaseNumber < 0) return false;
    if (!ParseUtcTime(statement.expires)) return false;
    if (!IsHexDigest(statement.configSha256)) return false;
    for (const StatementArchive& archive : statement.archives) {
        if (archive.size < 0 || !IsHexDigest(archive.sha256) || archive.AssetName.empty()) return false;
        // The entry list is optional; an archive without one is judged by its own size and digest
        // alone.
        if (!archive.entries) continue;
        for (const StatementEntry& entry : *archive.entries)
            if (entry.name.empty() || entry.offset < 0 || entry.size <= 0 || !IsHexDigest(entry.sha256)) return false;
    }
    return true;
}

// An absent and an empty field both come out empty, which VerifyRelease reports as unsigned. A
// field that fails to decode stays non-empty, so it is refused for its key or signature instead.
std::string FromBase64(const std::optional<std::string>& text) {
    if (!text || text->empty()) return {};
    // A garbled field is kept as a text that cannot verify.
    return Platform::Base64::Decode(*text).value_or(std::string("\x01garbled"));
}

// Feeds bytes [offset, offset + length) of the file into the digest, in
// blocks of the buffer's size.
Platform::Status HashRange(const Platform::FileSystem::FileReader& file, uint64_t offset, uint64_t length,
                           Platform::Sha256& digest, std::vector<uint8_t>& block) {
    // With a block of 1048576 bytes, a length of 2500000 is read as 1048576, 1048576 and 402848
    // bytes; a length of 0 reads nothing. The block must not be empty, since a `want` of 0 would
    // never advance `done`. A successful ReadAt is taken to have filled all of `want`.
    for (uint64_t done = 0; done < length;) {
        const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(length - done, block.size()));
        if (Platform::Status read = file.ReadAt(static_cast<int64_t>(offset + done), block.data(), want); !read)
            return read;
        digest.Update(block.data(), want);
        done += want;
    }
    return {};
}

// 1 MiB. Each caller allocates one block and reuses it for all entries of the archive, so memory
// use does not grow with entry size.
constexpr std::size_t HashBlockBytes = 1 << 20;

}  // namespace

// The size is the distance from the local header to the place's end: a header at 5077 with an end
// of 9000 gives offset 5077 and size 3923. The digest stays empty until ReadStatementEntries fills
// it, and IsReadable would refuse a statement that listed entries in that state.
std::vector<StatementEntry> StatementEntriesOf(const CentralDirectory& directory) {
    std::vector<StatementEntry> entries;
    for (const ArchiveEntryPlace& place : directory.entries)
        entries.push_back({place.name, static_cast<int64_t>(place.localHeaderOffset),
                           static_cast<int64_t>(place.end - place.localHeaderOffset), ""});
    return entries;
}

// The result follows the order of `names`, not the directory's. One missing or disagreeing entry
// fails the whole call, so a caller never gets a partial list.
Platform::Result<std::vector<StatedEntry>> StatedEntriesOf(const std::vector<StatementEntry>& listed,
                                                           const CentralDirectory& directory,
                                                           const std::vector<std::string>& names) {
    std::vector<StatedEntry> stated;
    for (const std::string& name : names) {
        auto place = std::find_if(directory.entries.begin(), directory.entries.end(),
                                  [&](const ArchiveEntryPlace& entry) { return entry.name == name; });
        auto entry =
            std::find_if(listed.begin(), listed.end(), [&](const StatementEntry& item) { return item.name == name; });
        if (place == directory.entries.end() || entry == listed.end())
            return Platform::Fail("the signed statement does not list the entry \"" + name + "\"");
        // Offset and size must both agree: with the same start but another length, the digest
        // would be taken over a different span than the one signed.
        if (static_cast<uint64_t>(entry->offset) != place->localHeaderOffset ||
            static_cast<uint64_t>(entry->size) != place->end - place->localHeaderOffset)
            return Platform::Fail("the archive's directory places the entry \"" + name + "\" at " +
                                  std::to_string(place->localHeaderOffset) + " (" +
                                  std::to_string(place->end - place->localHeaderOffset) +
                                  " bytes), the signed statement at " + std::to_string(entry->offset) + " (" +
                                  std::to_string(entry->size) + " bytes)");
        // The place comes from the directory and the digest from the signed list;
        // CheckStatedEntries needs both.
        stated.push_back({*place, entry->sha256});
    }
    return stated;
}

// The archive is read for its directory first and opened again for hashing, so it must not change
// in between. Any failure discards the entries hashed so far.
Platform::Result<std::vector<StatementEntry>> ReadStatementEntries(const std::string& archivePath) {
    Platform::Result<CentralDirectory> directory = CentralDirectory::ReadFromFile(archivePath);
    if (!directory) return directory.GetFailure();
    Platform::Result<Platform::FileSystem::FileReader> opened = Platform::FileSystem::FileReader::Open(archivePath);
    if (!opened) return opened.GetFailure();
    std::vector<StatementEntry> entries = StatementEntriesOf(*directory);
    std::vector<uint8_t> block(HashBlockBytes);
    for (StatementEntry& entry : entries) {
        Platform::Sha256 digest;
        if (Platform::Status hashed = HashRange(*opened, static_cast<uint64_t>(entry.offset),
                                                static_cast<uint64_t>(entry.size), digest, block);
            !hashed)
            return hashed.GetFailure();
        Platform::Result<std::string> hex = digest.FinishHex();
        if (!hex) return hex.GetFailure();
        entry.sha256 = std::move(*hex);
    }
    return entries;
}

// Each entry is hashed in full before its header is looked at, and the first failure ends the
// check. A failed read keeps its system error, so the caller can still tell what went wrong on
// disk.
Platform::Status CheckStatedEntries(const std::string& archivePath, const std::vector<StatedEntry>& entries) {
    Platform::Result<Platform::FileSystem::FileReader> opened = Platform::FileSystem::FileReader::Open(archivePath);
    if (!opened) return opened.GetFailure();
    std::vector<uint8_t> block(HashBlockBytes);
    for (const StatedEntry& entry : entries) {
        const ArchiveEntryPlace& place = entry.place;
        const uint64_t length = place.end - place.localHeaderOffset;
        Platform::Sha256 digest;
        if (Platform::Status hashed = HashRange(*opened, place.localHeaderOffset, length, digest, block); !hashed)
            return Platform::Fail("the entry \"" + place.name + "\": " + hashed.Error(), hashed.SystemError());
        Platform::Result<std::string> hex = digest.FinishHex();
        if (!hex) return Platform::Fail("the entry \"" + place.name + "\": " + hex.Error());
        if (*hex != entry.sha256)
            return Platform::Fail("the entry \"" + place.name +
                                  "\" has another SHA-256 than the signed statement says");
        // An entry shorter than LocalHeadBytes gets a smaller buffer, so the read does not run
        // past the entry's end.
        std::vector<uint8_t> head(static_cast<std::size_t>(std::min(length, CentralDirectory::LocalHeadBytes)));
        if (Platform::Status read =
                opened->ReadAt(static_cast<int64_t>(place.localHeaderOffset), head.data(), head.size());
            !read)
            return Platform::Fail("the entry \"" + place.name + "\": " + read.Error(), read.SystemError());
        // The digest shows that the bytes are the signed ones, but says nothing of the directory
        // record, which the signature does not cover. This comparison ties the record to the
        // signed header.
        if (Platform::Status agrees = CentralDirectory::CheckLocalHeader(place, head); !agrees) return agrees;
    }
    return {};
}

// Both names must match, and the first match wins. The pointer leads into this statement's own
// `archives`, so it is valid only while the statement lives and that vector is unchanged.
const StatementArchive* ReleaseStatement::ArchiveFor(const std::string& assetName,
                                                     const std::string& folderName) const {
    for (const StatementArchive& archive : archives)
        if (archive.AssetName == assetName && archive.FolderName == folderName) return &archive;
    return nullptr;
}

// Only a null `entries` is dropped; an empty list stays in the text. The closing newline belongs
// to the text too, so a signature made over this text covers it.
std::string StatementText(const ReleaseStatement& statement) {
    Platform::Json::Value value = Platform::Json::ToValue(statement);
    // An archive without entries says nothing of them.
    for (auto& archive : value["archives"])
        if (archive.contains("entries") && archive["entries"].is_null()) archive.erase("entries");
    // One line: a release of thousands of files states each in about a
    // hundred bytes, not in the 262 that indenting takes. The signature
    // covers the exact bytes, so statements written indented before still
    // verify.
    return Platform::Json::Dump(value, Platform::Json::Layout::Compact) + "\n";
}

// "1970-01-02T00:00:01Z" gives 1 day and 1 second, so 86401.
std::optional<int64_t> ParseUtcTime(std::string_view text) {
    // Exactly "YYYY-MM-DDTHH:MM:SSZ".
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    // Accepts digits only, so a sign or a space inside a field is refused. The length check above
    // keeps the indexes in range.
    auto number = [&](std::size_t at, std::size_t count) -> std::optional<int> {
        int value = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    auto year = number(0, 4), month = number(5, 2), day = number(8, 2);
    auto hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    // A leap second written as :60 is refused.
    if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                     std::chrono::day(static_cast<unsigned>(*day))};
    // Catches what the digit checks let through, such as month 0, month 13 or 2027-02-29.
    if (!date.ok()) return std::nullopt;
    auto days = std::chrono::sys_days(date).time_since_epoch().count();
    // The days are widened to 64 bits before multiplying, because the seconds of late years do not
    // fit in 32.
    return static_cast<int64_t>(days) * 86400 + *hour * 3600 + *minute * 60 + *second;
}

std::string FormatUtcTime(int64_t secondsSinceEpoch) {
    int64_t days = secondsSinceEpoch / 86400;
    int64_t rest = secondsSinceEpoch % 86400;
    // Division truncates toward zero, so times before 1970 leave a negative rest. For -1, days 0
    // and rest -1 become days -1 and rest 86399, which prints as 1969-12-31T23:59:59Z.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    std::chrono::year_month_day date{std::chrono::sys_days(std::chrono::days(days))};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), static_cast<int>(rest / 3600),
                  static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
    return text;
}

// A signing key without a signature is left out, so such an answer counts as unsigned unless
// others are listed. Duplicates are kept: a signature given both alone and in the list appears
// twice.
std::vector<RawSignature> SignedStatement::AllSignatures() const {
    std::vector<RawSignature> all;
    if (!signature.empty()) all.push_back({signingKey, signature});
    all.insert(all.end(), signatures.begin(), signatures.end());
    return all;
}

SignedStatement DecodeSignedStatement(const std::optional<std::string>& statement,
                                      const std::optional<std::string>& signature,
                                      const std::optional<std::string>& signingKey,
                                      const std::optional<std::vector<WireSignature>>& signatures,
                                      const std::optional<std::vector<SignedKeyList>>& keyLists) {
    // The values are matched to SignedStatement's fields by position. The first three are all
    // strings, so reordering those fields would swap them without a compile error.
    SignedStatement decoded{FromBase64(statement), FromBase64(signature), FromBase64(signingKey), {}, {}};
    if (signatures)
        for (const WireSignature& listed : *signatures) decoded.signatures.push_back(DecodeSignature(listed));
    // The key lists are passed on unchecked, and VerifyRelease does not read them; it judges only
    // by the KeyList it is given.
    if (keyLists) decoded.keyLists = *keyLists;
    return decoded;
}

// The order of the archives counts, while the release number and the entry lists are left out. The
// result is kept in AdoptedRelease and compared later, so a change to the fields or their framing
// would make an installed release look like other content.
std::string ContentDigest(const ReleaseStatement& statement) {
    Platform::Sha256 digest;
    auto add = [&](const std::string& text) {
        // Each field with its length, so no two lists of fields run together.
        std::string framed = std::to_string(text.size()) + ":" + text;
        // The framing turns "ab", "c" into "2:ab1:c" and "a", "bc" into "1:a2:bc", which would
        // otherwise both read "abc".
        digest.Update(reinterpret_cast<const uint8_t*>(framed.data()), framed.size());
    };
    add(statement.configSha256);
    for (const StatementArchive& archive : statement.archives) {
        add(archive.file);
        add(archive.AssetName);
        add(archive.FolderName);
        add(std::to_string(archive.size));
        add(archive.sha256);
    }
    // A digest that fails (OpenSSL out of memory) matches no release.
    Platform::Result<std::string> hex = digest.FinishHex();
    return hex ? *hex : std::string("the SHA-256 failed");
}

std::vector<std::string> AdoptedRelease::Signers() const {
    if (!keys.empty()) return keys;
    if (!key.empty()) return {key};
    return {};
}

// Signatures come first, so the JSON parser sees only text that enough listed keys have signed.
// The first failing check decides the refusal, and a refused verdict carries no statement or keys.
ReleaseVerdict VerifyRelease(const KeyList& keys, const std::vector<ReleaseKey>& revoked, const std::string& content,
                             const SignedStatement& signedStatement, int64_t now, const ReleaseFloor& floor) {
    ReleaseVerdict verdict;
    auto refuse = [&](ReleaseRefusal refusal, std::string reason) {
        verdict.refusal = refusal;
        verdict.reason = std::move(reason);
        return verdict;
    };
    const std::vector<RawSignature> signatures = signedStatement.AllSignatures();
    if (signedStatement.statement.empty() || signatures.empty()) return refuse(ReleaseRefusal::Unsigned, "unsigned");
    std::vector<ReleaseKey> signers = ValidSigners(keys.keys, signedStatement.statement, signatures);
    if (static_cast<int64_t>(signers.size()) < keys.threshold) {
        // The release is already refused here; the loop only picks the reason. A listed key whose
        // signature fails outranks the others, revoked or unknown is reported only when nobody
        // signed validly, and the rest is a shortage: one valid signer with a threshold of 2 gives
        // "1 of 2".
        bool trustedButBad = false, revokedSigner = false;
        for (const RawSignature& signature : signatures) {
            auto key = ReleaseKey::FromRaw(signature.key);
            if (!key) continue;
            // A key that the list holds but that is missing from `signers` has a signature that
            // did not verify.
            if (keys.Holds(*key) && std::find(signers.begin(), signers.end(), *key) == signers.end())
                trustedButBad = true;
            if (std::find(revoked.begin(), revoked.end(), *key) != revoked.end()) revokedSigner = true;
        }
        if (trustedButBad) return refuse(ReleaseRefusal::BadSignature, "bad signature");
        if (signers.empty())
            return revokedSigner ? refuse(ReleaseRefusal::RevokedKey, "revoked key")
                                 : refuse(ReleaseRefusal::UnknownKey, "unknown key");
        return refuse(ReleaseRefusal::TooFewSignatures, "too few signatures: " + std::to_string(signers.size()) +
                                                            " of " + std::to_string(keys.threshold));
    }
    auto statement = Platform::Json::FromJson<ReleaseStatement>(signedStatement.statement);
    if (!statement || !IsReadable(*statement)) return refuse(ReleaseRefusal::BadStatement, "bad statement");
    // A failure to compute the hash is treated as a mismatch, so it cannot let a release through.
    if (Platform::Result<std::string> hex = Platform::Sha256::HexOf(content); !hex || statement->configSha256 != *hex)
        return refuse(ReleaseRefusal::DigestMismatch, "digest mismatch");
    // Always has a value here, because IsReadable has parsed the same text.
    const int64_t expires = *ParseUtcTime(statement->expires);
    // The expiry second itself is already too late, whereas exactly 400 days ahead (34560000
    // seconds) is still accepted.
    if (now >= expires) return refuse(ReleaseRefusal::Expired, "expired at " + statement->expires);
    if (expires - now > MaxStatementValiditySeconds)
        return refuse(ReleaseRefusal::TooLong,
                      "valid for more than " + std::to_string(MaxStatementValidityDays) + " days");
    // With a floor of 7, release 6 is refused here, 8 passes, and 7 goes on to the content
    // comparison below.
    if (statement->releaseNumber < floor.number)
        return refuse(ReleaseRefusal::Rollback, "rollback from " + std::to_string(floor.number) + " to " +
                                                    std::to_string(statement->releaseNumber));
    if (statement->releaseNumber == floor.number && !floor.contentDigest.empty() &&
        ContentDigest(*statement) != floor.contentDigest)
        return refuse(ReleaseRefusal::OtherContent,
                      "release " + std::to_string(floor.number) + " is installed with other content");
    // Moved only now, since the checks above still read the statement.
    verdict.statement = std::move(*statement);
    for (const ReleaseKey& key : signers) verdict.keys.push_back(key.Base64());
    // Needs at least one signer, which a threshold of 1 or more guarantees.
    verdict.key = verdict.keys.front();
    verdict.keyListVersion = keys.version;
    return verdict;
}

// With no revoked keys and no floor digest, this form never answers RevokedKey or OtherContent: a
// key outside the settings is simply unknown, and any content passes at the lowest number.
ReleaseVerdict VerifyRelease(const std::vector<Settings::PublicKey>& trustedKeys, const std::string& content,
                             const SignedStatement& signedStatement, int64_t now, int64_t lowestNumber) {
    return VerifyRelease(KeyListOfSettings(trustedKeys), {}, content, signedStatement, now,
                         ReleaseFloor{lowestNumber, ""});
}

}  // namespace Framework::Inner
