#pragma once

// Signed releases: the keys trusted to sign them, as a versioned list that
// rotates its own keys.
//
// Version 1 is the launcher settings' releasePublicKeys, threshold 1; it
// ships with the package and never expires. Each later list is a JSON
// document
//
//     {"format":"launcher-release-keys/1","version":2,"threshold":1,
//      "keys":["<base64 of 32 bytes>",...],"expires":"2028-01-04T12:00:00Z"}
//
// signed with Ed25519 over its exact bytes. List N+1 is valid only when at
// least `threshold` distinct keys of list N signed it, and at least its own
// `threshold` of its own keys too: the keys being replaced vouch for the
// new ones, and the new ones show they are held. A key that is not in the
// list in force is revoked.
//
// A list travels and is stored with its signatures, its text kept as a
// JSON string so that its bytes are the ones signed:
//
//     {"list": "<the list's exact text>",
//      "signatures": [{"key": "<base64>", "signature": "<base64>"}, ...]}
//
// The hot patch answer carries the lists newer than version 1 in its
// "data" as "keyLists" (in version order); a release folder keeps them in
// keys/launcher-release-keys-N.json; a data folder keeps the list it
// adopted last in "HotUpdateReleaseKeys.json".
//
// Plain values and functions; any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/json/Json.h"
#include "settings/LauncherSettings.h"

namespace Framework::Inner {

inline constexpr const char* KeyListFormat = "launcher-release-keys/1";
// Beside the data folder's release record.
inline constexpr const char* AdoptedKeyListFileName = "HotUpdateReleaseKeys.json";
// The folder of a release (and of a team's key chain) that holds the lists.
inline constexpr const char* KeyListFolderName = "keys";
// "launcher-release-keys-N.json".
std::string KeyListFileName(int64_t version);

// A public key, decoded once: the 32 raw bytes of an Ed25519 key.
struct ReleaseKey {
    std::array<uint8_t, 32> bytes{};

    static std::optional<ReleaseKey> FromRaw(std::string_view raw);
    static std::optional<ReleaseKey> FromBase64(std::string_view text);
    std::string Base64() const;
    std::string_view Raw() const { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }
    bool operator==(const ReleaseKey&) const = default;
};

// A signature by a key, as it travels: both base64.
struct WireSignature {
    std::string key;
    std::string signature;
};
LAUNCHER_JSON_RECORD(WireSignature, key, signature)

// A signature by a key, decoded: raw bytes (a garbled field holds bytes that
// never verify).
struct RawSignature {
    std::string key;
    std::string signature;
};
RawSignature DecodeSignature(const WireSignature& signature);

// The distinct keys among `trusted` that made a valid signature of `message`
// in `signatures`, in the order the signatures come.
std::vector<ReleaseKey> ValidSigners(const std::vector<ReleaseKey>& trusted, std::string_view message,
                                     const std::vector<RawSignature>& signatures);

// The document that is signed.
struct KeyListDocument {
    std::string format = KeyListFormat;
    int64_t version = 0;
    int64_t threshold = 1;
    std::vector<std::string> keys;  // base64
    std::string expires;            // UTC, "YYYY-MM-DDTHH:MM:SSZ"
};
LAUNCHER_JSON_RECORD(KeyListDocument, format, version, threshold, keys, expires)
// The document's text as the tools write it (compact, one line).
std::string KeyListText(const KeyListDocument& document);

// A list with its signatures, as it travels and as it is stored.
struct SignedKeyList {
    std::string list;
    std::vector<WireSignature> signatures;
};
LAUNCHER_JSON_RECORD(SignedKeyList, list, signatures)

// A list as the checks use it: keys decoded.
struct KeyList {
    int64_t version = 1;
    int64_t threshold = 1;
    std::vector<ReleaseKey> keys;
    std::optional<int64_t> expires;  // none: version 1, which never expires

    bool Holds(const ReleaseKey& key) const;
};

// Version 1: the settings' keys (decoded when the settings were read; a key
// listed twice counts once), threshold 1.
KeyList KeyListOfSettings(const std::vector<Settings::PublicKey>& settingsKeys);

// The list a text holds when it reads as one: the format, a version of 2 or
// more, distinct keys, a threshold from 1 to the number of keys, an expiry.
std::optional<KeyList> ReadKeyList(std::string_view text);

// The keys that signed a list, among the keys of `signers`.
std::vector<ReleaseKey> ListSigners(const KeyList& signers, const SignedKeyList& list);

// The lists of a hot patch answer followed from the list in force.
struct KeyChainOutcome {
    // The list in force after the chain: the newest valid one.
    KeyList inForce;
    // The newest list, when it is newer than the one stored; the caller
    // stores it.
    std::optional<SignedKeyList> toStore;
    // Keys of the lists seen (version 1, the stored one, the offered ones)
    // that are not in the list in force.
    std::vector<ReleaseKey> revoked;
    // Why the chain was refused ("key list 3 is not signed by a threshold of
    // key list 2", ...); empty when it was not.
    std::string refusal;
};

// Follows the offered chain from the stored list (or version 1 when none is
// stored, or the stored one does not read): lists not newer than the one in
// force are passed over, each newer one must be the next version, signed by
// a threshold of the list before it and of its own keys. Refused: a broken
// link, an offered chain whose newest list is older than the stored one (a
// replay), and a list in force whose expiry has passed.
KeyChainOutcome FollowKeyChain(const KeyList& packageList, const std::optional<SignedKeyList>& stored,
                               const std::vector<SignedKeyList>& offered, int64_t now);

}  // namespace Framework::Inner
