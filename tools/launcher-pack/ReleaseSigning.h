#pragma once

// Signed releases on the content team's side: the key pair, the statement
// written beside a release's configuration, and its checks.
//
// The private key is a secret. It is read from its file into memory only to
// sign, never printed, never put into a failure's text, and never written
// anywhere but the key file keygen makes (mode 0600). The release folder gets
// only the statement, its signature and the public key that made it:
//
//   RELEASE/HotUpdateConfig.statement.json   the statement, the exact bytes signed
//   RELEASE/HotUpdateConfig.statement.sig    {"signingKey": base64, "signature": base64}
//
// Plain functions; any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Release.h"
#include "hot_update/ReleaseStatement.h"
#include "platform/base/Result.h"
#include "settings/LauncherSettings.h"

namespace LauncherPack {

inline constexpr const char* PrivateKeyFileName = "release-signing.key";
inline constexpr const char* PublicKeyFileName = "release-signing.pub";
inline constexpr int64_t DefaultExpirySeconds = 30 * 86400;

// Makes a key pair in the folder (made if missing): the private key as PEM
// (mode 0600) and the public key as one line of base64 holding its 32 raw
// bytes. Refuses when either file exists. The lines say what was written.
Platform::Status GenerateKeyPair(const std::filesystem::path& folder, std::vector<std::string>& lines);

// How long a statement is valid, or until when: "30d", "12h", "90m", "45s",
// or a UTC time "YYYY-MM-DDTHH:MM:SSZ". The expiry time in seconds since the
// epoch, counted from now for a duration; refused past
// MaxStatementValidityDays from now, as launchers refuse it.
// A key list's expiry is not bounded (ExpiryBound::None).
enum class ExpiryBound { Statement, None };
Platform::Result<int64_t> ParseExpiry(const std::string& text, int64_t now, ExpiryBound bound = ExpiryBound::Statement);

// The public key: base64 text, or a file holding it (as keygen writes it).
// The 32 raw bytes, decoded, with their base64.
Platform::Result<Settings::PublicKey> LoadPublicKey(const std::string& textOrPath);

struct SigningOptions {
    // One private key file per signature (a key list with a threshold of N
    // needs N of its keys); the first also names the statement's single
    // signature, which older launchers read.
    std::vector<std::string> signingKeyPaths;
    // One more key file, signed with after signingKeyPaths (for callers that
    // take a single key).
    std::string signingKeyPath;

    // Every key file to sign with, in order.
    std::vector<std::string> KeyPaths() const;
    std::optional<int64_t> releaseNumber;
    std::string previousRelease;  // its number plus 1 when releaseNumber is none
    std::string expires = "30d";
};

// The release number a statement in the folder gives; 0 when the folder
// has no statement (signed releases are numbered from 1), a failure when it
// cannot be read.
Platform::Result<int64_t> ReadReleaseNumber(const std::filesystem::path& releaseFolder);

// Whether signing can go ahead: the release number can be had, the expiry
// reads, the key file holds a private key. Nothing is written.
Platform::Status CheckSigningOptions(const SigningOptions& options);

// Writes the statement and its signatures beside the release's
// configuration: the SHA-256 of "HotUpdateConfig.json", the release number,
// the expiry and each pack's archive in cdn/ (size and SHA-256). Refuses a
// number the previous release has when its content differs: one number,
// one content (signing it again, with another expiry, is fine).
Platform::Status SignRelease(const ReleaseFolder& release, const SigningOptions& options,
                             std::vector<std::string>& lines);

// Adds the release's statement and signature file to the package's assets,
// so that the package carries its own release's number.
Platform::Status StatementForPackage(const ReleaseFolder& release,
                                     std::vector<std::pair<std::string, std::string>>& assets);

// Signs a text with each key file: one signature per distinct key, in the
// order given. The keys are read only for this and let go at once.
Platform::Result<std::vector<Framework::Inner::WireSignature>> SignWithKeys(const std::vector<std::string>& keyPaths,
                                                                            const std::string& text);

// The key lists a release folder carries in keys/ (versions 2 and up, in
// order), as the hot patch answer sends them.
std::vector<Framework::Inner::SignedKeyList> ReleaseKeyLists(const ReleaseFolder& release);

// The release's statement checked as the launcher checks it (against the
// keys when given, followed through the release's key lists; digests and
// archives always): one line per problem. A
// release without a statement is a problem only when keys are given.
std::vector<std::string> CheckStatement(const ReleaseFolder& release,
                                        const std::vector<Settings::PublicKey>& publicKeys);

}  // namespace LauncherPack
