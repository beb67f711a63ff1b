/*
 * Works out which release keys are in force and which are revoked. FollowKeyChain starts from the
 * package's list, moves to a newer stored one, then walks the offered lists, parsing each with
 * ReadKeyList and counting its signers with ListSigners. Nothing is written and no state is kept
 * between calls: the time is passed in, and the list to store is handed back to the caller.
 */
#include "hot_update/KeyList.h"

#include <algorithm>

#include "hot_update/ReleaseStatement.h"
#include "platform/os/crypto/Base64.h"
#include "platform/os/crypto/Ed25519.h"

namespace Framework::Inner {

namespace {

std::string Decoded(const std::string& text) {
    // A garbled field is kept as bytes that cannot verify.
    return Platform::Base64::Decode(text).value_or(std::string("\x01garbled"));
}

bool Contains(const std::vector<ReleaseKey>& keys, const ReleaseKey& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace

std::string KeyListFileName(int64_t version) { return "launcher-release-keys-" + std::to_string(version) + ".json"; }

std::optional<ReleaseKey> ReleaseKey::FromRaw(std::string_view raw) {
    // The exact length is checked first because the copy below fills a fixed array of 32 bytes.
    if (raw.size() != Platform::Ed25519::PublicKeyBytes) return std::nullopt;
    ReleaseKey key;
    std::copy(raw.begin(), raw.end(), reinterpret_cast<char*>(key.bytes.data()));
    return key;
}

std::optional<ReleaseKey> ReleaseKey::FromBase64(std::string_view text) {
    auto raw = Platform::Base64::Decode(std::string(text));
    if (!raw) return std::nullopt;
    return FromRaw(*raw);
}

std::string ReleaseKey::Base64() const { return Platform::Base64::Encode(std::string(Raw())); }

RawSignature DecodeSignature(const WireSignature& signature) {
    return RawSignature{Decoded(signature.key), Decoded(signature.signature)};
}

std::vector<ReleaseKey> ValidSigners(const std::vector<ReleaseKey>& trusted, std::string_view message,
                                     const std::vector<RawSignature>& signatures) {
    std::vector<ReleaseKey> signers;
    for (const RawSignature& signature : signatures) {
        auto key = ReleaseKey::FromRaw(signature.key);
        // A key already counted is skipped, so one key signing twice adds one towards a threshold.
        // A bad signature adds nothing and does not stop a later good one by the same key from
        // counting.
        if (!key || !Contains(trusted, *key) || Contains(signers, *key)) continue;
        if (Platform::Ed25519::Verify(key->Raw(), message, signature.signature)) signers.push_back(*key);
    }
    return signers;
}

std::string KeyListText(const KeyListDocument& document) { return Platform::Json::ToJson(document); }

bool KeyList::Holds(const ReleaseKey& key) const { return Contains(keys, key); }

// Version and threshold keep their defaults of 1. A repeated key is dropped here, whereas
// ReadKeyList rejects the whole list for it.
KeyList KeyListOfSettings(const std::vector<Settings::PublicKey>& settingsKeys) {
    KeyList list;
    for (const Settings::PublicKey& settingsKey : settingsKeys)
        if (ReleaseKey key{settingsKey.bytes}; !list.Holds(key)) list.keys.push_back(key);
    return list;
}

std::optional<KeyList> ReadKeyList(std::string_view text) {
    auto document = Platform::Json::FromJson<KeyListDocument>(text);
    // Version 1 is reserved for the settings' keys, so a document may not claim it.
    if (!document || document->format != KeyListFormat || document->version < 2) return std::nullopt;
    KeyList list;
    list.version = document->version;
    list.threshold = document->threshold;
    list.expires = ParseUtcTime(document->expires);
    if (!list.expires) return std::nullopt;
    for (const std::string& keyText : document->keys) {
        auto key = ReleaseKey::FromBase64(keyText);
        if (!key || list.Holds(*key)) return std::nullopt;
        list.keys.push_back(*key);
    }
    // A threshold of 0 would be met with no signature, and 3 with two keys could never be met. A
    // list without keys also fails here, since even 1 exceeds its size.
    if (list.threshold < 1 || list.threshold > static_cast<int64_t>(list.keys.size())) return std::nullopt;
    return list;
}

std::vector<ReleaseKey> ListSigners(const KeyList& signers, const SignedKeyList& list) {
    std::vector<RawSignature> signatures;
    for (const WireSignature& signature : list.signatures) signatures.push_back(DecodeSignature(signature));
    // Signatures are checked over the text as received, not over a rewritten document, because a
    // change of spacing or field order would change the signed bytes.
    return ValidSigners(signers.keys, list.list, signatures);
}

KeyChainOutcome FollowKeyChain(const KeyList& packageList, const std::optional<SignedKeyList>& stored,
                               const std::vector<SignedKeyList>& offered, int64_t now) {
    KeyChainOutcome outcome;
    KeyList current = packageList;
    // Gathers the keys of each list that reads, so those missing from the final list can be
    // reported as revoked.
    std::vector<ReleaseKey> seen = packageList.keys;
    if (stored) {
        // Checked when it was stored; a data folder that does not read
        // falls back to the package's list.
        if (auto list = ReadKeyList(stored->list); list && list->version > current.version) current = *list;
        seen.insert(seen.end(), current.keys.begin(), current.keys.end());
    }
    const int64_t storedVersion = current.version;
    // Captures by reference, so the list in force is the last one accepted when the refusal
    // happens. With list 2 stored, a good 3 and a broken 4, list 3 is in force but nothing is
    // stored, and revoked stays empty.
    auto refuse = [&](std::string why) {
        outcome.inForce = current;
        outcome.toStore.reset();
        outcome.refusal = std::move(why);
        return outcome;
    };
    int64_t newestOffered = 0;
    for (const SignedKeyList& link : offered) {
        auto list = ReadKeyList(link.list);
        if (!list) return refuse("a key list that does not read");
        newestOffered = std::max(newestOffered, list->version);
        seen.insert(seen.end(), list->keys.begin(), list->keys.end());
        // An older list is passed over only after its version and keys were noted, since the
        // replay check and the revoked keys need them.
        if (list->version <= current.version) continue;
        const std::string name = "key list " + std::to_string(list->version);
        const std::string before = "key list " + std::to_string(current.version);
        if (list->version != current.version + 1) return refuse(name + " does not follow " + before);
        // Both thresholds must be met. If list 2 asks for two signers and list 3 for one, list 3
        // needs two keys of list 2 and one of its own; a key in both lists counts on each side.
        if (static_cast<int64_t>(ListSigners(current, link).size()) < current.threshold)
            return refuse(name + " is not signed by a threshold of " + before);
        if (static_cast<int64_t>(ListSigners(*list, link).size()) < list->threshold)
            return refuse(name + " is not signed by a threshold of its own keys");
        current = *list;
        outcome.toStore = link;
    }
    // Compared with the version held before the walk: with 3 stored, an offer ending at 2 is
    // refused. An empty offer is not a replay and keeps the current list.
    if (!offered.empty() && newestOffered < storedVersion)
        return refuse("key list " + std::to_string(newestOffered) + " is older than the stored key list " +
                      std::to_string(storedVersion));
    // Expiry is tested only on the final list, so an expired list can still hand over to its
    // successor. The moment of expiry itself already counts as expired.
    if (current.expires && now >= *current.expires)
        return refuse("key list " + std::to_string(current.version) + " expired at " + FormatUtcTime(*current.expires));
    outcome.inForce = current;
    for (const ReleaseKey& key : seen)
        if (!current.Holds(key) && !Contains(outcome.revoked, key)) outcome.revoked.push_back(key);
    return outcome;
}

}  // namespace Framework::Inner
