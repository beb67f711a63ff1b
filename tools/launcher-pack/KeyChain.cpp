/*
 * Keeps a folder of key lists, one file per version, and grows it by one list at a time.
 * InitKeyChain writes version 1 without signatures; RotateKeyChain reads the chain, derives the
 * next list from the newest, signs its text and counts the signers against both lists before it
 * writes. ReadKeyChain returns what follows version 1. Each failure comes back as a message for
 * the caller to print, and lines are added for the user only after the file is written.
 */
#include "KeyChain.h"

#include <algorithm>
#include <chrono>

#include "ReleaseSigning.h"
#include "hot_update/ReleaseStatement.h"
#include "platform/os/fs/FileSystem.h"
#include "platform/os/json/Json.h"

namespace LauncherPack {

namespace {

namespace fs = std::filesystem;
using Framework::Inner::KeyListDocument;
using Framework::Inner::SignedKeyList;

int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// One list in two forms: document is parsed from the text in signedList.list. The rules read the
// document, while the signatures belong to the text, which is therefore kept as it was read.
struct ChainList {
    KeyListDocument document;
    SignedKeyList signedList;
};

// Every list of the chain, in version order, checked to run 1, 2, 3, ...
Platform::Result<std::vector<ChainList>> ReadChain(const fs::path& chain) {
    std::vector<ChainList> lists;
    // The first version without a file ends the chain, so versions must have no gaps: with files
    // 1, 2 and 4, the lists read are 1 and 2.
    for (int64_t version = 1;; ++version) {
        fs::path path = chain / Framework::Inner::KeyListFileName(version);
        if (!fs::exists(path)) break;
        auto text = Platform::FileSystem::ReadAllText(path.string());
        // Each step yields nothing when the one before it failed, so an unreadable file, bad JSON
        // and a bad inner list all end in the one test below.
        auto signedList = text ? Platform::Json::FromJson<SignedKeyList>(*text) : std::nullopt;
        auto document = signedList ? Platform::Json::FromJson<KeyListDocument>(signedList->list) : std::nullopt;
        // The version inside must match the file's name, so a list copied to another version's
        // name is refused.
        if (!document || document->version != version || document->format != Framework::Inner::KeyListFormat)
            return Platform::Fail(path.string() + " is not key list " + std::to_string(version));
        lists.push_back({*document, *signedList});
    }
    if (lists.empty())
        return Platform::Fail(chain.string() + " holds no key list (make version 1 with 'launcher-pack keys init')");
    return lists;
}

Platform::Status WriteList(const fs::path& chain, const KeyListDocument& document, const SignedKeyList& list) {
    fs::path path = chain / Framework::Inner::KeyListFileName(document.version);
    // InitKeyChain relies on this to refuse a folder that already has its version 1.
    if (fs::exists(path)) return Platform::Fail(path.string() + " exists; a key list is never overwritten");
    return Platform::FileSystem::WriteAllText(path.string(), Platform::Json::ToJson(list) + "\n");
}

// Brings keys given as base64 or as files to one base64 form, which lets the code below compare
// them as plain strings.
Platform::Result<std::vector<std::string>> PublicKeys(const std::vector<std::string>& given) {
    std::vector<std::string> keys;
    for (const std::string& each : given) {
        auto key = LoadPublicKey(each);
        if (!key) return key.GetFailure();
        keys.push_back(std::move(key->base64));
    }
    return keys;
}

// How many of the document's keys signed, among the signatures.
int64_t SignedBy(const KeyListDocument& document, const std::vector<Framework::Inner::WireSignature>& signatures) {
    // Counts keys of the document, not signatures: two signatures by one key count once, and one
    // by a key outside the document counts nothing. This needs a document without duplicate keys.
    // Only key names are compared; the signatures themselves are not verified here.
    int64_t count = 0;
    for (const std::string& key : document.keys)
        count += std::any_of(signatures.begin(), signatures.end(),
                             [&](const Framework::Inner::WireSignature& made) { return made.key == key; });
    return count;
}

}  // namespace

Platform::Status InitKeyChain(const fs::path& chain, const std::vector<std::string>& keys,
                              std::vector<std::string>& lines) {
    auto publicKeys = PublicKeys(keys);
    if (!publicKeys) return publicKeys.GetFailure();
    if (publicKeys->empty()) return Platform::Fail("keys init needs --key PUB (the launcher settings' keys)");
    std::error_code error;
    fs::create_directories(chain, error);
    if (error) return Platform::Fail("cannot make " + chain.string() + ": " + error.message());
    KeyListDocument document;
    document.version = 1;
    document.threshold = 1;
    // Drops repeats and keeps the order given; a key held twice would count as two signers in
    // SignedBy.
    for (const std::string& key : *publicKeys)
        if (std::find(document.keys.begin(), document.keys.end(), key) == document.keys.end())
            document.keys.push_back(key);
    SignedKeyList list{Framework::Inner::KeyListText(document), {}};
    if (Platform::Status written = WriteList(chain, document, list); !written) return written;
    lines.push_back("key list 1: " + (chain / Framework::Inner::KeyListFileName(1)).string() + " (" +
                    std::to_string(document.keys.size()) + " keys, threshold 1; the launcher settings' " +
                    "releasePublicKeys)");
    return {};
}

Platform::Status RotateKeyChain(const fs::path& chain, const Rotation& rotation, std::vector<std::string>& lines) {
    auto lists = ReadChain(chain);
    if (!lists) return lists.GetFailure();
    const KeyListDocument& newest = lists->back().document;
    auto added = PublicKeys(rotation.add);
    if (!added) return added.GetFailure();
    auto removed = PublicKeys(rotation.remove);
    if (!removed) return removed.GetFailure();

    KeyListDocument next;
    next.version = newest.version + 1;
    for (const std::string& key : newest.keys)
        if (std::find(removed->begin(), removed->end(), key) == removed->end()) next.keys.push_back(key);
    // A key to remove that the newest list does not hold is an error, so a mistyped key cannot
    // pass for a revocation.
    for (const std::string& key : *removed)
        if (std::find(newest.keys.begin(), newest.keys.end(), key) == newest.keys.end())
            return Platform::Fail("--remove " + key + ": not a key of key list " + std::to_string(newest.version));
    // Runs after the removal, so a key both removed and added stays in the list. One already there
    // is not added again.
    for (const std::string& key : *added)
        if (std::find(next.keys.begin(), next.keys.end(), key) == next.keys.end()) next.keys.push_back(key);
    next.threshold = rotation.threshold.value_or(newest.threshold);
    if (next.keys.empty()) return Platform::Fail("key list " + std::to_string(next.version) + " would hold no key");
    // An inherited threshold can become too high: going from three keys with threshold 2 to a
    // single key fails here unless a threshold of 1 is given.
    if (next.threshold < 1 || next.threshold > static_cast<int64_t>(next.keys.size()))
        return Platform::Fail("--threshold " + std::to_string(next.threshold) + ": key list " +
                              std::to_string(next.version) + " holds " + std::to_string(next.keys.size()) + " keys");
    auto expires = ParseExpiry(rotation.expires, Now(), ExpiryBound::None);
    if (!expires) return expires.GetFailure();
    next.expires = Framework::Inner::FormatUtcTime(*expires);

    // The text is made once, then signed and stored as it is. Changes to next after this line
    // would not reach the list.
    SignedKeyList list{Framework::Inner::KeyListText(next), {}};
    auto signatures = SignWithKeys(rotation.signingKeyPaths, list.list);
    if (!signatures) return signatures.GetFailure();
    list.signatures = std::move(*signatures);
    // The newest list's keys must approve their successor. With threshold 2 and A, B, C becoming
    // A, B, D, signing with A and B passes both tests, while A and D is refused here: only A is in
    // the newest list.
    if (SignedBy(newest, list.signatures) < newest.threshold)
        return Platform::Fail("key list " + std::to_string(next.version) + " needs " +
                              std::to_string(newest.threshold) + " signatures by keys of key list " +
                              std::to_string(newest.version) + ", has " +
                              std::to_string(SignedBy(newest, list.signatures)) + " (--signing-key)");
    // The new list must also be able to sign for itself. When A, B give way to C, D with threshold
    // 2 on both sides, all four keys have to sign.
    if (SignedBy(next, list.signatures) < next.threshold)
        return Platform::Fail("key list " + std::to_string(next.version) + " needs " + std::to_string(next.threshold) +
                              " signatures by its own keys, has " + std::to_string(SignedBy(next, list.signatures)) +
                              " (--signing-key)");
    // The chain is touched only here, so a rotation refused above leaves it as it was.
    if (Platform::Status written = WriteList(chain, next, list); !written) return written;
    lines.push_back("key list " + std::to_string(next.version) + ": " +
                    (chain / Framework::Inner::KeyListFileName(next.version)).string() + " (" +
                    std::to_string(next.keys.size()) + " keys, threshold " + std::to_string(next.threshold) +
                    ", expires " + next.expires + ")");
    // Compares with the finished list, so a key that was removed and added again is not reported
    // as revoked.
    for (const std::string& key : newest.keys)
        if (std::find(next.keys.begin(), next.keys.end(), key) == next.keys.end()) lines.push_back("revoked: " + key);
    return {};
}

Platform::Result<std::vector<SignedKeyList>> ReadKeyChain(const fs::path& chain) {
    auto lists = ReadChain(chain);
    if (!lists) return lists.GetFailure();
    std::vector<SignedKeyList> later;
    // A chain with version 1 alone gives an empty result, not a failure.
    for (const ChainList& list : *lists)
        if (list.document.version >= 2) later.push_back(list.signedList);
    return later;
}

}  // namespace LauncherPack
