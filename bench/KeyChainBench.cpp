// What checking signed releases costs a launch: the hot patch answer's check
// with a chain of 3 key lists (versions 2 to 4, each list of 3 keys with a
// threshold of 2, then a statement signed by 2 keys), against the bare
// OpenSSL Ed25519 verifications that check has to make (13 of them), in
// interleaved pairs. The budget is 5 ms a launch.
//
//   build/bin/bench_keys [--pairs N]

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "hot_update/ReleaseTrust.h"
#include "platform/os/crypto/Base64.h"
#include "platform/os/crypto/Ed25519.h"
#include "platform/os/crypto/Sha256.h"

using namespace Framework::Inner;
namespace Ed25519 = Platform::Ed25519;

namespace {

// In milliseconds, and compared only with the median of the whole check: the ratio to bare OpenSSL
// is printed but decides nothing.
constexpr double BudgetMs = 5;

std::string PublicOf(const Ed25519::SigningKey& key) { return Platform::Base64::Encode(key.PublicKey()); }

// Makes one link of the chain. Two signers meet the list's own threshold of 2, and main picks them
// from the keys the device already holds at that point: c and d sign list 3 because both are in
// list 2 and in list 3.
SignedKeyList ListOf(int64_t version, const std::vector<const Ed25519::SigningKey*>& keys,
                     const std::vector<const Ed25519::SigningKey*>& signers, int64_t now) {
    KeyListDocument document;
    document.version = version;
    document.threshold = 2;
    for (const auto* key : keys) document.keys.push_back(PublicOf(*key));
    document.expires = FormatUtcTime(now + 365 * 86400);
    // The document becomes text once, and the signatures below cover exactly those bytes. Changing
    // list.list after signing would invalidate them.
    SignedKeyList list{KeyListText(document), {}};
    for (const auto* signer : signers)
        list.signatures.push_back({PublicOf(*signer), Platform::Base64::Encode(*signer->Sign(list.list))});
    return list;
}

// One verification's input in raw bytes: key and signature are already out of Base64, so the bare
// side spends no time on decoding.
struct Triple {
    std::string key, message, signature;
};

// Builds and frees the key and context on each call, so their setup counts in the bare time.
bool OpenSslVerify(const Triple& triple) {
    // The length is fixed at 32, an Ed25519 public key's size, so triple.key must hold at least
    // that many bytes.
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char*>(triple.key.data()), 32);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // Ed25519 does its own hashing, hence the null digest and the one-shot verify. Comparing with
    // 1 matters: a mismatch gives 0, and other errors may be negative, which would count as true.
    bool valid = key && context && EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key) == 1 &&
                 EVP_DigestVerify(
                     context, reinterpret_cast<const unsigned char*>(triple.signature.data()), triple.signature.size(),
                     reinterpret_cast<const unsigned char*>(triple.message.data()), triple.message.size()) == 1;
    // Both free functions accept null, so a failed allocation needs no branch of its own.
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    return valid;
}

}  // namespace

int main(int argc, char** argv) {
    int pairs = 200;
    // Stops one short of the end so that argv[i + 1] exists. Zero, negative or non-numeric counts
    // become 1, which leaves at least one sample for the medians.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--pairs") == 0) pairs = std::max(1, std::atoi(argv[i + 1]));
    // A fixed clock: the expiry times derive from it and the check receives it, so the outcome
    // doesn't depend on the day of the run.
    const int64_t now = 1'800'000'000;
    std::vector<Ed25519::SigningKey> keys;
    for (int i = 0; i < 6; ++i) keys.push_back(std::move(Ed25519::SigningKey::Generate().Value()));
    // Bound only after the last push_back, since a growing vector would move the keys and leave
    // these references dangling.
    const Ed25519::SigningKey &a = keys[0], &b = keys[1], &c = keys[2], &d = keys[3], &e = keys[4], &f = keys[5];

    // Package: a and b. 2: b c d, 3: c d e, 4: d e f.
    DeviceReleaseState device;
    device.settingsKeys = {*Settings::PublicKey::FromBase64(PublicOf(a)),
                           *Settings::PublicKey::FromBase64(PublicOf(b))};
    const std::string content = R"({"GameVer":"1.0.1","AllNormalAssets":[]})";
    ReleaseStatement statement;
    statement.releaseNumber = 7;
    statement.expires = FormatUtcTime(now + 30 * 86400);
    statement.configSha256 = *Platform::Sha256::HexOf(content);
    for (int i = 0; i < 8; ++i)
        statement.archives.push_back({"Pack" + std::to_string(i) + "_1.zip", "Pack" + std::to_string(i),
                                      "Pack" + std::to_string(i) + "_1", 1000 + i, std::string(64, 'a'), std::nullopt});
    const std::string text = StatementText(statement);
    // Signatures here carry the raw key and raw signature, whereas those in the key lists are
    // Base64 text.
    SignedStatement answer{text, "", "", {{e.PublicKey(), *e.Sign(text)}, {f.PublicKey(), *f.Sign(text)}}, {}};
    answer.keyLists = {ListOf(2, {&b, &c, &d}, {&b, &c}, now), ListOf(3, {&c, &d, &e}, {&c, &d}, now),
                       ListOf(4, {&d, &e, &f}, {&d, &e}, now)};
    // An untimed run first, so that a broken chain ends the program before anything is measured.
    if (!CheckServerRelease(device, content, answer, now).verdict.Accepted()) {
        std::fprintf(stderr, "bench_keys: the chain does not hold\n");
        return 1;
    }

    // The signatures such a check must verify, at the least: b over 2
    // (against 1), b c over 2, c d over 3 (twice), d e over 4 (twice), e f
    // over the statement.
    auto raw = [](const Ed25519::SigningKey& key) { return key.PublicKey(); };
    // Finds a signer's entry by its Base64 key text and decodes the signature once, ahead of the
    // timed loop.
    auto listSignature = [&](const SignedKeyList& list, const Ed25519::SigningKey& key) {
        for (const auto& signature : list.signatures)
            if (signature.key == PublicOf(key))
                return Triple{raw(key), list.list, *Platform::Base64::Decode(signature.signature)};
        return Triple{};
    };
    const auto& lists = answer.keyLists;
    // Repeats are deliberate: 3 for list 2, 4 each for lists 3 and 4, and 2 for the statement make
    // 13. The printed label has that count as a literal, so change both together.
    std::vector<Triple> triples = {listSignature(lists[0], b),
                                   listSignature(lists[0], b),
                                   listSignature(lists[0], c),
                                   listSignature(lists[1], c),
                                   listSignature(lists[1], d),
                                   listSignature(lists[1], c),
                                   listSignature(lists[1], d),
                                   listSignature(lists[2], d),
                                   listSignature(lists[2], e),
                                   listSignature(lists[2], d),
                                   listSignature(lists[2], e),
                                   Triple{raw(e), text, answer.signatures[0].signature},
                                   Triple{raw(f), text, answer.signatures[1].signature}};

    std::vector<double> checkMs, opensslMs, ratios;
    for (int i = 0; i < pairs; ++i) {
        auto start = Bench::Clock::now();
        bool accepted = CheckServerRelease(device, content, answer, now).verdict.Accepted();
        double check = Bench::SecondsSince(start) * 1000;
        start = Bench::Clock::now();
        bool all = true;
        // The call stands left of && so that every signature is verified even after a failure; the
        // other order would skip the rest.
        for (const Triple& triple : triples) all = OpenSslVerify(triple) && all;
        double bare = Bench::SecondsSince(start) * 1000;
        if (!accepted || !all) {
            std::fprintf(stderr, "bench_keys: a check failed\n");
            return 1;
        }
        checkMs.push_back(check);
        opensslMs.push_back(bare);
        // Taken within a pair, whose sides ran back to back, so slow drift in the machine's speed
        // largely cancels out.
        ratios.push_back(check / bare);
    }
    Bench::Spread check = Bench::SpreadOf(checkMs), bare = Bench::SpreadOf(opensslMs);
    std::printf("bench_keys: %d interleaved pairs\n", pairs);
    std::printf("  the answer's check, 3 key lists + a statement of 2 signatures: median %.3f ms (%.3f to %.3f)\n",
                check.median, check.min, check.max);
    std::printf("  13 bare OpenSSL Ed25519 verifications:                         median %.3f ms (%.3f to %.3f)\n",
                bare.median, bare.min, bare.max);
    Bench::PrintSpread("check / bare OpenSSL", Bench::SpreadOf(ratios));
    std::printf("  budget %.0f ms a launch: median at %.0f%% of it\n", BudgetMs, check.median / BudgetMs * 100);
    // A median of exactly 5 ms still passes. Going over budget exits with 1, the same status as a
    // failed check.
    return check.median <= BudgetMs ? 0 : 1;
}
