/*
 * Makes key pairs, signs a release folder and checks a signed one. SignRelease settles the number
 * and the expiry, records the digests of the configuration and of each pack's archive in a
 * statement, signs its text with one or more Ed25519 keys, and writes the statement and then the
 * signature file. CheckStatement reads these files back and gathers the disagreements it finds as
 * lines, where the signing functions stop at their first failure. The functions share no state
 * except the files in the release folder, so the text that is signed must be exactly the text that
 * is written.
 */
#include "ReleaseSigning.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "platform/os/crypto/Base64.h"
#include "platform/os/crypto/Ed25519.h"
#include "platform/os/crypto/Sha256.h"
#include "platform/os/fs/FileSystem.h"

namespace LauncherPack {

namespace {

namespace fs = std::filesystem;
using Framework::Inner::ReleaseStatement;
using Framework::Inner::StatementArchive;

// Whole seconds since the epoch, the unit in which ParseExpiry adds durations and CheckStatement
// compares expiry times.
int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Writes a new file readable by its owner alone; fails when the file exists.
// The file is made empty and restricted before any byte of the secret goes
// in.
Platform::Status WriteNewPrivateFile(const fs::path& path, const std::string& secret) {
    // The "x" makes fopen fail when the path exists, so testing and creating are one step and an
    // existing key is not truncated.
    std::FILE* file = std::fopen(path.c_str(), "wx");
    if (file == nullptr) return Platform::Fail("cannot make " + path.string() + " (it may exist)", errno);
    std::error_code error;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, error);
    // The permission error is tested first: if the file could not be restricted, fwrite is not
    // called and no byte of the secret reaches the disk.
    bool written = !error && std::fwrite(secret.data(), 1, secret.size(), file) == secret.size();
    // The call stands left of && so that the flush and the close run even after a failed write.
    // With written first, a failure would skip fclose and leave the file open.
    written = std::fflush(file) == 0 && written;
    written = std::fclose(file) == 0 && written;
    if (!written) {
        // A partly written file is removed, since it would make the next attempt fail as already
        // existing. The outcome of the removal itself is not looked at.
        fs::remove(path, error);
        return Platform::Fail("cannot write " + path.string());
    }
    return {};
}

std::optional<std::string> ReadFile(const fs::path& path) { return Platform::FileSystem::ReadAllText(path.string()); }

// Key files end in a line break, which must go before the base64 is decoded: " abc\r\n" becomes
// "abc". Characters inside the text are left alone.
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    while (!text.empty() && (text.front() == ' ' || text.front() == '\n')) text.erase(text.begin());
    return text;
}

// signingKey and signature belong to the first signer. signatures lists all signers, the first
// included, and stays empty when the file has no such list.
struct SignatureFile {
    std::string signingKey;
    std::string signature;
    std::vector<Framework::Inner::WireSignature> signatures;
};

Platform::Result<SignatureFile> ReadSignatureFile(const fs::path& path) {
    auto text = ReadFile(path);
    if (!text) return Platform::Fail("no " + path.filename().string());
    // With exceptions turned off, broken JSON gives a discarded value. That is not an object, so
    // it ends in the same failure as a file of the wrong shape.
    auto value = nlohmann::json::parse(*text, nullptr, false);
    if (!value.is_object() || !value.contains("signingKey") || !value.contains("signature") ||
        !value["signingKey"].is_string() || !value["signature"].is_string())
        return Platform::Fail(path.filename().string() + " is not a signature file");
    SignatureFile file{value["signingKey"].get<std::string>(), value["signature"].get<std::string>(), {}};
    // SignRelease writes this list only for more than one signer, so its absence is normal. A list
    // that is present but does not read fails the whole file.
    if (value.contains("signatures")) {
        // The list is dumped back to text because Platform::Json does the conversion to
        // WireSignature and takes text, not an nlohmann value.
        auto listed =
            Platform::Json::FromJson<std::vector<Framework::Inner::WireSignature>>(value["signatures"].dump());
        if (!listed) return Platform::Fail(path.filename().string() + " is not a signature file");
        file.signatures = std::move(*listed);
    }
    return file;
}

}  // namespace

Platform::Status GenerateKeyPair(const fs::path& folder, std::vector<std::string>& lines) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return Platform::Fail("cannot make " + folder.string() + ": " + error.message());
    fs::path privatePath = folder / PrivateKeyFileName;
    fs::path publicPath = folder / PublicKeyFileName;
    // Both paths are tested before a key is made, so a leftover public key alone also stops the
    // run. symlink_status looks at the link itself: a link whose target is missing counts as
    // existing, where a plain exists would follow it and say no.
    for (const fs::path& path : {privatePath, publicPath})
        if (fs::exists(fs::symlink_status(path)))
            return Platform::Fail(path.string() + " exists; a key is never overwritten");
    auto key = Platform::Ed25519::SigningKey::Generate();
    if (!key) return Platform::Fail(key.Error());
    auto pem = key->PrivatePem();
    if (!pem) return Platform::Fail(pem.Error());
    Platform::Status wrote = WriteNewPrivateFile(privatePath, *pem);
    // The PEM text is wiped before the write's result is looked at, so it is cleared on the
    // failing path too.
    Platform::Ed25519::Wipe(*pem);
    if (!wrote) return wrote;
    // The public key is taken from the key just made and stored as one line of base64, the form
    // that LoadPublicKey reads back.
    std::string publicKey = Platform::Base64::Encode(key->PublicKey());
    if (Platform::Status written = Platform::FileSystem::WriteAllText(publicPath.string(), publicKey + "\n"); !written)
        return written;
    // These lines are for showing to the user: they hold the private key's path but never its
    // content.
    lines.push_back("private key: " + privatePath.string() + " (keep it secret; it signs releases)");
    lines.push_back("public key: " + publicPath.string() + ": " + publicKey);
    lines.push_back("for the launcher settings: \"releasePublicKeys\": [\"" + publicKey + "\"]");
    return {};
}

namespace {

// A UTC time is tried first, then a number with a unit. "90m" splits into "90" and 'm' with scale
// 60, which gives now + 5400.
Platform::Result<int64_t> ExpiryOf(const std::string& text, int64_t now) {
    if (auto at = Framework::Inner::ParseUtcTime(text)) return *at;
    if (text.size() >= 2) {
        std::string digits = text.substr(0, text.size() - 1);
        char unit = text.back();
        // An unknown unit gets scale 0, which the test below turns into the failure message.
        int64_t scale = unit == 'd' ? 86400 : unit == 'h' ? 3600 : unit == 'm' ? 60 : unit == 's' ? 1 : 0;
        // At most nine digits keeps std::stoll within range, and also the product: 999,999,999
        // days are about 8.6e13 seconds, far below the int64_t limit. A sign or a decimal point is
        // rejected as not a digit.
        bool numeric =
            !digits.empty() && digits.size() <= 9 && digits.find_first_not_of("0123456789") == std::string::npos;
        if (scale > 0 && numeric) return now + std::stoll(digits) * scale;
    }
    return Platform::Fail("--expires: \"" + text + "\" is neither a duration (30d, 12h, 90m, 45s) nor a UTC time " +
                          "(2027-01-31T12:00:00Z)");
}

}  // namespace

// The validity limit applies only under ExpiryBound::Statement; other callers get the time as
// parsed. An expiry exactly at the limit passes, one second more fails.
Platform::Result<int64_t> ParseExpiry(const std::string& text, int64_t now, ExpiryBound bound) {
    auto expires = ExpiryOf(text, now);
    if (expires && bound == ExpiryBound::Statement && *expires - now > Framework::Inner::MaxStatementValiditySeconds)
        return Platform::Fail("--expires " + text + " is more than " +
                              std::to_string(Framework::Inner::MaxStatementValidityDays) +
                              " days ahead: the launcher refuses a statement valid for longer");
    return expires;
}

Platform::Result<Settings::PublicKey> LoadPublicKey(const std::string& textOrPath) {
    std::string text = textOrPath;
    std::error_code error;
    // The argument may be the key itself or a file holding it. The form with an error code is used
    // so that text which is no path does not throw, and is then taken as the key.
    if (fs::is_regular_file(textOrPath, error)) {
        auto read = ReadFile(textOrPath);
        if (!read) return Platform::Fail("cannot read " + textOrPath);
        text = *read;
    }
    // Both forms are trimmed, so a key file's closing line break and spaces around a pasted key do
    // no harm.
    std::optional<Settings::PublicKey> key = Settings::PublicKey::FromBase64(Trimmed(text));
    if (!key)
        return Platform::Fail("--public-key: not a public key (one line of base64 holding 32 bytes): " + textOrPath);
    return std::move(*key);
}

Platform::Result<int64_t> ReadReleaseNumber(const fs::path& releaseFolder) {
    fs::path path = releaseFolder / Framework::Inner::StatementFileName;
    // 0 stands for a folder without a statement, and the callers take only numbers above 0 as a
    // release number. A statement that exists but does not read is a failure, so it cannot pass
    // for an unsigned release.
    if (!fs::exists(path)) return int64_t{0};
    auto text = ReadFile(path);
    auto statement = text ? Platform::Json::FromJson<ReleaseStatement>(*text) : std::nullopt;
    if (!statement) return Platform::Fail("cannot read the statement " + path.string());
    return statement->releaseNumber;
}

namespace {

// The statement's release number: the one given, else the previous
// release's plus 1; with both, the one given must be higher.
Platform::Result<int64_t> ResolveReleaseNumber(const SigningOptions& options) {
    // With a previous release numbered 7: no number given yields 8, a given 7 or 9 is taken, and a
    // given 6 fails.
    std::optional<int64_t> previousNumber;
    if (!options.previousRelease.empty()) {
        auto previous = ReadReleaseNumber(options.previousRelease);
        if (!previous) return Platform::Fail("--previous: " + previous.Error());
        if (*previous > 0) previousNumber = *previous;
    }
    int64_t number = 0;
    if (options.releaseNumber) {
        // The previous release's own number is taken only for the same
        // content (SignRelease checks it).
        number = *options.releaseNumber;
        if (previousNumber && number < *previousNumber)
            return Platform::Fail("--release-number " + std::to_string(number) + " does not grow from the previous " +
                                  "release's " + std::to_string(*previousNumber));
    } else if (previousNumber) {
        // previousNumber is above 0 whenever it is set, so this branch gives at least 2.
        number = *previousNumber + 1;
    } else if (!options.previousRelease.empty()) {
        // A previous release was named but has no number to count from, so the user has to give
        // one.
        return Platform::Fail("--previous: " + options.previousRelease +
                              " is not a signed release; give --release-number N");
    } else {
        return Platform::Fail("a signed release needs --release-number N or --previous RELEASE");
    }
    // Catches a given 0 or negative number. 0 has to stay free because ReadReleaseNumber uses it
    // for an unsigned release.
    if (number < 1) return Platform::Fail("--release-number must be 1 or more");
    return number;
}

// The private key from its file; the file's text is wiped once read.
Platform::Result<Platform::Ed25519::SigningKey> LoadSigningKey(const std::string& path) {
    auto pem = ReadFile(path);
    if (!pem) return Platform::Fail("--signing-key: cannot read " + path);
    auto key = Platform::Ed25519::SigningKey::FromPem(*pem);
    // Wiped before the result is tested, so the text is also cleared when it does not parse as a
    // key.
    Platform::Ed25519::Wipe(*pem);
    if (!key) return Platform::Fail("--signing-key: " + key.Error());
    return key;
}

// The entries a statement lists for an archive against the archive itself:
// the same entries at the same places as its central directory, each with
// its bytes' SHA-256.
void CheckListedEntries(const std::string& assetName, const StatementArchive& archive, const fs::path& path,
                        std::vector<std::string>& problems) {
    // archive.entries must be set, since it is dereferenced below; CheckStatement tests it before
    // the call.
    const std::string where = "statement: pack \"" + assetName + "\": " + archive.file;
    auto actual = Framework::Inner::ReadStatementEntries(path.string());
    if (!actual) {
        problems.push_back(where + ": its entries cannot be read: " + actual.Error());
        return;
    }
    const std::vector<Framework::Inner::StatementEntry>& listed = *archive.entries;
    // The digest is left out on purpose: an entry that is missing or has moved is reported as a
    // disagreement of the lists, and changed bytes get their own message further down.
    auto placed = [](const Framework::Inner::StatementEntry& a, const Framework::Inner::StatementEntry& b) {
        return a.name == b.name && a.offset == b.offset && a.size == b.size;
    };
    // The form with both ends copes with lists of different length. It stops at the first
    // difference, and only that one is reported, because one inserted entry shifts those after it.
    auto differs = std::mismatch(listed.begin(), listed.end(), actual->begin(), actual->end(), placed);
    if (differs.first != listed.end() || differs.second != actual->end()) {
        // Either list may have ended first. If the statement has a, b and the directory a, b, c,
        // the first iterator is at its end and the text reads "lists fewer entries", followed by
        // c's place.
        std::string which = differs.first != listed.end()
                                ? "lists \"" + differs.first->name + "\" at " + std::to_string(differs.first->offset) +
                                      " (" + std::to_string(differs.first->size) + " bytes)"
                                : "lists fewer entries";
        std::string there = differs.second != actual->end()
                                ? "; the directory has \"" + differs.second->name + "\" at " +
                                      std::to_string(differs.second->offset) + " (" +
                                      std::to_string(differs.second->size) + " bytes)"
                                : "; the directory has no more entries";
        problems.push_back(where + ": the statement's entries disagree with the archive's central directory: it " +
                           which + there);
        return;
    }
    // The lists have matched in length and order by now, so one index serves both. Each entry with
    // other bytes gets its own line.
    for (std::size_t i = 0; i < listed.size(); ++i)
        if (listed[i].sha256 != (*actual)[i].sha256)
            problems.push_back(where + ": entry \"" + listed[i].name +
                               "\" has another SHA-256 than the statement says");
}

// One number, one content: a previous release signed under the same number
// must be the same release.
Platform::Status SameContentUnderOneNumber(const std::string& previousRelease, const ReleaseStatement& statement) {
    // Without a previous release, or with one that has no statement, there is nothing to compare
    // and signing goes on.
    if (previousRelease.empty()) return {};
    fs::path path = fs::path(previousRelease) / Framework::Inner::StatementFileName;
    if (!fs::exists(path)) return {};
    auto text = ReadFile(path);
    auto previous = text ? Platform::Json::FromJson<ReleaseStatement>(*text) : std::nullopt;
    if (!previous) return Platform::Fail("--previous: cannot read the statement " + path.string());
    // Different numbers may hold any content. For equal ones the two content digests decide, which
    // is why ResolveReleaseNumber can let an equal number through.
    if (previous->releaseNumber != statement.releaseNumber) return {};
    if (Framework::Inner::ContentDigest(*previous) == Framework::Inner::ContentDigest(statement)) return {};
    return Platform::Fail("release " + std::to_string(statement.releaseNumber) + " is signed in " + previousRelease +
                          " with other content: one release number holds one content; give this one the next number");
}

}  // namespace

// The listed paths come first and the single path last. The order matters: SignRelease puts the
// first signer into signingKey and signature.
std::vector<std::string> SigningOptions::KeyPaths() const {
    std::vector<std::string> paths = signingKeyPaths;
    if (!signingKeyPath.empty()) paths.push_back(signingKeyPath);
    return paths;
}

// Tries what SignRelease will need without writing anything: the number, the expiry and each key
// file. Whether an equal number holds the same content is not tested here, since that takes the
// finished statement.
Platform::Status CheckSigningOptions(const SigningOptions& options) {
    auto number = ResolveReleaseNumber(options);
    if (!number) return Platform::Fail(number.Error());
    auto expires = ParseExpiry(options.expires, Now());
    if (!expires) return Platform::Fail(expires.Error());
    if (options.KeyPaths().empty()) return Platform::Fail("signing needs --signing-key");
    for (const std::string& path : options.KeyPaths()) {
        auto key = LoadSigningKey(path);
        if (!key) return Platform::Fail(key.Error());
    }
    return {};
}

// Signs the same text with each key in turn, and each key is loaded only for its own round. One
// failure discards the signatures made so far, so the caller gets the full set or none.
Platform::Result<std::vector<Framework::Inner::WireSignature>> SignWithKeys(const std::vector<std::string>& keyPaths,
                                                                            const std::string& text) {
    std::vector<Framework::Inner::WireSignature> signatures;
    for (const std::string& path : keyPaths) {
        auto key = LoadSigningKey(path);
        if (!key) return Platform::Fail(key.Error());
        std::string publicKey = Platform::Base64::Encode(key->PublicKey());
        // Duplicates are found by public key and not by path, so the same key in two files signs
        // once. The first one keeps its place in the order.
        if (std::any_of(signatures.begin(), signatures.end(),
                        [&](const Framework::Inner::WireSignature& made) { return made.key == publicKey; }))
            continue;
        auto signature = key->Sign(text);
        if (!signature) return Platform::Fail(signature.Error());
        signatures.push_back({publicKey, Platform::Base64::Encode(*signature)});
    }
    return signatures;
}

Platform::Status StatementForPackage(const ReleaseFolder& release,
                                     std::vector<std::pair<std::string, std::string>>& assets) {
    // Both files are needed and their text is passed on as read, because the signature covers the
    // exact text of the statement. If the second cannot be read, the first is already in assets,
    // so the caller should drop the list on failure.
    for (const char* name : {Framework::Inner::StatementFileName, Framework::Inner::SignatureFileName}) {
        auto text = ReadFile(release.folder / name);
        if (!text) return Platform::Fail("cannot read " + (release.folder / name).string());
        assets.emplace_back(name, std::move(*text));
    }
    return {};
}

Platform::Status SignRelease(const ReleaseFolder& release, const SigningOptions& options,
                             std::vector<std::string>& lines) {
    // The number and the expiry are settled first, so a wrong option fails before the archives are
    // hashed.
    auto resolved = ResolveReleaseNumber(options);
    if (!resolved) return Platform::Fail(resolved.Error());
    const int64_t number = *resolved;
    auto expires = ParseExpiry(options.expires, Now());
    if (!expires) return Platform::Fail(expires.Error());

    // The configuration is read twice for two uses: the raw text for its digest, the parsed form
    // for the list of packs. The digest must cover the file's bytes, since writing the parsed form
    // out again could change them.
    auto configText = ReadFile(release.Config());
    if (!configText) return Platform::Fail("cannot read " + release.Config().string());
    auto config = ReadServerConfig(release);
    if (!config) return Platform::Fail("the configuration: " + config.Error());

    ReleaseStatement statement;
    statement.releaseNumber = number;
    statement.expires = Framework::Inner::FormatUtcTime(*expires);
    Platform::Result<std::string> configDigest = Platform::Sha256::HexOf(*configText);
    if (!configDigest) return configDigest.GetFailure();
    statement.configSha256 = *configDigest;
    // The archives follow the order of the configuration's packs. A pack whose archive is missing
    // or does not read ends the signing, so a finished statement covers each pack the
    // configuration lists.
    for (const auto& pack : config->AllNormalAssets) {
        StatementArchive archive;
        archive.file = pack.FolderName + ".zip";
        archive.AssetName = pack.AssetName;
        archive.FolderName = pack.FolderName;
        fs::path path = release.Cdn() / archive.file;
        std::error_code error;
        auto size = fs::file_size(path, error);
        if (error) return Platform::Fail("pack " + pack.AssetName + ": no archive " + path.string());
        archive.size = static_cast<int64_t>(size);
        auto digest = Platform::Sha256::HexOfFile(path.string());
        if (!digest) return Platform::Fail("cannot read " + path.string());
        archive.sha256 = *digest;
        auto entries = Framework::Inner::ReadStatementEntries(path.string());
        if (!entries) return Platform::Fail("pack " + pack.AssetName + ": " + path.string() + ": " + entries.Error());
        archive.entries = std::move(*entries);
        statement.archives.push_back(std::move(archive));
    }
    // The text is made once, and this same string is signed and written. Making it anew or
    // formatting it differently for the file would leave a signature that does not match.
    std::string statementText = Framework::Inner::StatementText(statement);
    // Needs the finished statement, and runs before a key is loaded or a file written, so a
    // refusal leaves the release folder as it was.
    if (Platform::Status one = SameContentUnderOneNumber(options.previousRelease, statement); !one) return one;

    // The keys are read only now and held no longer than the signing.
    auto signatures = SignWithKeys(options.KeyPaths(), statementText);
    if (!signatures) return Platform::Fail(signatures.Error());
    if (signatures->empty()) return Platform::Fail("signing needs --signing-key");
    std::string publicKey = signatures->front().key;

    fs::path statementPath = release.folder / Framework::Inner::StatementFileName;
    fs::path signaturePath = release.folder / Framework::Inner::SignatureFileName;
    // Nothing is written until all the signatures exist, so a key that fails to load or sign
    // leaves earlier files untouched.
    if (Platform::Status written = Platform::FileSystem::WriteAllText(statementPath.string(), statementText); !written)
        return written;
    // The ordered form keeps the members in the order they are set here, so the file starts with
    // signingKey.
    nlohmann::ordered_json signatureFile;
    signatureFile["signingKey"] = publicKey;
    signatureFile["signature"] = signatures->front().signature;
    // A single signer is fully described by the two members above. With several, the list repeats
    // the first one, so a reader of the list alone sees every signer.
    if (signatures->size() > 1) {
        signatureFile["signatures"] = nlohmann::ordered_json::array();
        for (const auto& made : *signatures)
            signatureFile["signatures"].push_back({{"key", made.key}, {"signature", made.signature}});
    }
    if (Platform::Status written =
            Platform::FileSystem::WriteAllText(signaturePath.string(), signatureFile.dump(2) + "\n");
        !written)
        return written;
    std::string signers;
    for (const auto& made : *signatures) signers += (signers.empty() ? "" : ", ") + made.key;
    lines.push_back("statement: " + statementPath.string() + " (release " + std::to_string(number) + ", expires " +
                    statement.expires + ", signed by " + signers + ")");
    return {};
}

// Key lists are numbered from 2 and read until the first number with no readable file: with 2, 3
// and 5 present, two lists are returned and 5 is not reached.
std::vector<Framework::Inner::SignedKeyList> ReleaseKeyLists(const ReleaseFolder& release) {
    std::vector<Framework::Inner::SignedKeyList> lists;
    for (int64_t version = 2;; ++version) {
        fs::path path =
            release.folder / Framework::Inner::KeyListFolderName / Framework::Inner::KeyListFileName(version);
        auto text = ReadFile(path);
        if (!text) break;
        // One that does not read is sent as it is, and refused as devices refuse it.
        lists.push_back(Platform::Json::FromJson<Framework::Inner::SignedKeyList>(*text).value_or(
            Framework::Inner::SignedKeyList{}));
    }
    return lists;
}

// An empty result means that none of the checks found anything. It returns early where the later
// checks would have nothing to work on; otherwise it carries on, so that one run shows several
// problems.
std::vector<std::string> CheckStatement(const ReleaseFolder& release,
                                        const std::vector<Settings::PublicKey>& publicKeys) {
    std::vector<std::string> problems;
    fs::path statementPath = release.folder / Framework::Inner::StatementFileName;
    fs::path signaturePath = release.folder / Framework::Inner::SignatureFileName;
    if (!fs::exists(statementPath)) {
        // A missing statement is a problem only when the caller gave public keys, that is, when it
        // expects a signed release.
        if (!publicKeys.empty())
            problems.push_back(std::string("statement: the release is not signed (no ") +
                               Framework::Inner::StatementFileName + ")");
        return problems;
    }
    auto statementText = ReadFile(statementPath);
    auto configText = ReadFile(release.Config());
    if (!statementText || !configText) {
        problems.push_back("statement: cannot read " + statementPath.string());
        return problems;
    }
    auto signature = ReadSignatureFile(signaturePath);
    if (!signature) {
        problems.push_back("statement: " + signature.Error());
        return problems;
    }
    auto statement = Platform::Json::FromJson<ReleaseStatement>(*statementText);
    if (!statement) {
        problems.push_back("statement: " + statementPath.string() + " is not a statement");
        return problems;
    }
    // Without public keys the signature is not verified, but the signature file must still read,
    // and the digest, expiry and archive checks below still run.
    if (!publicKeys.empty()) {
        // The files are brought into the form in which a statement travels to a device, so that
        // the check goes through VerifyRelease like a received one.
        Framework::Inner::SignedStatement travelled =
            Framework::Inner::DecodeSignedStatement(Platform::Base64::Encode(*statementText), signature->signature,
                                                    signature->signingKey, signature->signatures);
        // The keys as a device holding this package finds them after the
        // release's key lists (keys/); the number is the launcher's to judge;
        // the expiry is reported below.
        auto chain = Framework::Inner::FollowKeyChain(Framework::Inner::KeyListOfSettings(publicKeys), std::nullopt,
                                                      ReleaseKeyLists(release), Now());
        // A refused chain leaves no keys to verify with, so its reason is reported in place of a
        // verdict.
        if (!chain.refusal.empty()) {
            problems.push_back("statement: " + chain.refusal);
        } else {
            // A default ReleaseFloor is passed because this check has no earlier release to hold
            // the number against.
            auto verdict = Framework::Inner::VerifyRelease(chain.inForce, chain.revoked, *configText, travelled, Now(),
                                                           Framework::Inner::ReleaseFloor{});
            // Expired is passed over because the expiry test below reports it with its date, and
            // does so without keys too; reporting it here would give two lines for one problem.
            if (!verdict.Accepted() && verdict.refusal != Framework::Inner::ReleaseRefusal::Expired)
                problems.push_back("statement: " + verdict.reason);
        }
    }
    // Compared here as well so that a statement for another configuration is noticed when no keys
    // were given. A digest that cannot be computed counts as a mismatch.
    if (Platform::Result<std::string> configDigest = Platform::Sha256::HexOf(*configText);
        !configDigest || statement->configSha256 != *configDigest)
        problems.push_back("statement: digest mismatch: it is not for this HotUpdateConfig.json");
    // An expiry equal to the present second already counts as expired.
    auto expires = Framework::Inner::ParseUtcTime(statement->expires);
    if (!expires) {
        problems.push_back("statement: unreadable expiry \"" + statement->expires + "\"");
    } else if (*expires <= Now()) {
        problems.push_back("statement: expired at " + statement->expires);
    }
    auto config = ReadServerConfig(release);
    if (!config) return problems;
    for (const auto& pack : config->AllNormalAssets) {
        // Both names must fit: a statement made for another folder of the same pack does not cover
        // this one.
        const StatementArchive* archive = statement->ArchiveFor(pack.AssetName, pack.FolderName);
        if (!archive) {
            problems.push_back("statement: pack \"" + pack.AssetName + "\" has no archive in the statement");
            continue;
        }
        fs::path path = release.Cdn() / archive->file;
        std::error_code error;
        auto size = fs::file_size(path, error);
        if (error) {
            problems.push_back("statement: pack \"" + pack.AssetName + "\": no " + path.string());
            continue;
        }
        // The size is compared first because it needs no reading of the archive. When it differs,
        // the digest would only say the same again, so the pack is done.
        if (static_cast<int64_t>(size) != archive->size) {
            problems.push_back("statement: pack \"" + pack.AssetName + "\": " + archive->file + " has " +
                               std::to_string(size) + " bytes, the statement says " + std::to_string(archive->size));
            continue;
        }
        auto digest = Platform::Sha256::HexOfFile(path.string());
        if (!digest || *digest != archive->sha256)
            problems.push_back("statement: pack \"" + pack.AssetName + "\": " + archive->file +
                               " has another SHA-256 than the statement says");
        // This runs even after a digest mismatch, since it can name the entry that differs. A
        // statement may leave the entries out, and then the whole archive's digest is the only
        // test of its content.
        if (archive->entries) CheckListedEntries(pack.AssetName, *archive, path, problems);
    }
    return problems;
}

}  // namespace LauncherPack
