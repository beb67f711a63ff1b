/*
 * Tests how the keys that sign releases are replaced and how a release offered by a server is
 * accepted or refused. The helpers build key lists and release statements signed with real Ed25519
 * keys. FollowKeyChain goes from the package's list through the offered ones to the list in force
 * and the revoked keys, and VerifyRelease judges a statement by that result. CheckServerRelease
 * starts from a device's state instead and also holds the release number against a floor. The time
 * is passed in, so no result hangs on the clock.
 */
#include "hot_update/KeyList.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "hot_update/ReleaseStatement.h"
#include "hot_update/ReleaseTrust.h"
#include "platform/os/crypto/Base64.h"
#include "platform/os/crypto/Ed25519.h"
#include "platform/os/crypto/Sha256.h"

using namespace Framework::Inner;
namespace Ed25519 = Platform::Ed25519;

namespace {

// Expiry times are written as offsets from this value, so Now - 1 has expired by one second.
constexpr int64_t Now = 1'800'000'000;
// StatementFor puts the SHA-256 of these bytes into the statement, so the checks must be handed
// exactly this text as the configuration.
const std::string Content = R"({"GameVer":"1.0.1","AllNormalAssets":[]})";

// Keys differ on every run, which is why expected values are computed with PublicOf and not
// written out.
Ed25519::SigningKey NewKey() { return std::move(Ed25519::SigningKey::Generate().Value()); }
std::string PublicOf(const Ed25519::SigningKey& key) { return Platform::Base64::Encode(key.PublicKey()); }

// Keys a, b, c, d; the package trusts a and b.
struct Team {
    Ed25519::SigningKey a = NewKey(), b = NewKey(), c = NewKey(), d = NewKey();
    // Built from a and b, so it must stay declared after them: members are initialised in the
    // order of declaration.
    std::vector<Settings::PublicKey> package{*Settings::PublicKey::FromBase64(PublicOf(a)),
                                             *Settings::PublicKey::FromBase64(PublicOf(b))};
};

// The keys a list names and the keys that sign it are given separately, so a test can build a list
// signed by an outsider or by too few of its own keys. Without a last argument it runs for one
// day.
SignedKeyList ListSignedBy(int64_t version, int64_t threshold, const std::vector<const Ed25519::SigningKey*>& keys,
                           const std::vector<const Ed25519::SigningKey*>& signers, int64_t expires = Now + 86400) {
    KeyListDocument document;
    document.version = version;
    document.threshold = threshold;
    for (const auto* key : keys) document.keys.push_back(PublicOf(*key));
    document.expires = FormatUtcTime(expires);
    // The text is fixed before signing, because the signatures cover these exact characters.
    SignedKeyList list{KeyListText(document), {}};
    for (const auto* signer : signers)
        list.signatures.push_back({PublicOf(*signer), Platform::Base64::Encode(*signer->Sign(list.list))});
    return list;
}

// Only the number, the archive digest and the expiry vary. Two statements with the same number and
// different archive digests count as different content; a different expiry alone does not.
ReleaseStatement StatementFor(int64_t number, const std::string& archiveDigest = std::string(64, 'a'),
                              int64_t expires = Now + 3600) {
    ReleaseStatement statement;
    statement.releaseNumber = number;
    statement.expires = FormatUtcTime(expires);
    statement.configSha256 = *Platform::Sha256::HexOf(Content);
    statement.archives.push_back({"Voices_1.zip", "Voices", "Voices_1", 176, archiveDigest, std::nullopt});
    return statement;
}

// Signs the text once per entry in keys. No key lists go along; a test that offers a rotation
// fills in keyLists afterwards.
SignedStatement SignedBy(const std::vector<const Ed25519::SigningKey*>& keys, const std::string& text) {
    SignedStatement signedStatement{text, "", "", {}, {}};
    for (const auto* key : keys) signedStatement.signatures.push_back({key->PublicKey(), *key->Sign(text)});
    return signedStatement;
}

}  // namespace

TEST(KeyList, ARotationIsAdoptedAndThePackagesListStandsWithoutOne) {
    Team team;
    // The package's keys become list version 1. One signature is enough under it, as list 2 below
    // is adopted with that of b alone.
    KeyList package = KeyListOfSettings(team.package);
    KeyChainOutcome none = FollowKeyChain(package, std::nullopt, {}, Now);
    EXPECT_EQ(none.refusal, "");
    EXPECT_EQ(none.inForce.version, 1);
    EXPECT_FALSE(none.toStore);

    // 2 drops a, adds c; 3 adds d with a threshold of 2.
    SignedKeyList two = ListSignedBy(2, 1, {&team.b, &team.c}, {&team.b});
    SignedKeyList three = ListSignedBy(3, 2, {&team.b, &team.c, &team.d}, {&team.b, &team.c});
    // Each list must be signed by a threshold of the list before it and by a threshold of its own
    // keys. List 2 needs one signature under each, and b is in both. List 3 needs one key of list
    // 2 and two of its own, and b and c meet both.
    KeyChainOutcome outcome = FollowKeyChain(package, std::nullopt, {two, three}, Now);
    EXPECT_EQ(outcome.refusal, "");
    EXPECT_EQ(outcome.inForce.version, 3);
    EXPECT_EQ(outcome.inForce.threshold, 2);
    ASSERT_TRUE(outcome.toStore);
    // Only the newest list is handed back for storing, not the steps that led to it.
    EXPECT_EQ(outcome.toStore->list, three.list);
    ASSERT_EQ(outcome.revoked.size(), 1u);
    EXPECT_EQ(outcome.revoked[0].Base64(), PublicOf(team.a));

    // Stored 3: the same chain again adopts nothing new.
    KeyChainOutcome again = FollowKeyChain(package, three, {two, three}, Now);
    EXPECT_EQ(again.refusal, "");
    EXPECT_EQ(again.inForce.version, 3);
    // List 2 is older than the stored list but is no fault here, because the chain goes on to 3.
    // Offered alone it is refused, as the replay case in the next test shows.
    EXPECT_FALSE(again.toStore);
}

TEST(KeyList, EachBrokenChainIsRefusedNamingTheList) {
    Team team;
    KeyList package = KeyListOfSettings(team.package);
    SignedKeyList two = ListSignedBy(2, 1, {&team.b, &team.c}, {&team.b});
    // Names and is signed by c alone, which list 1 does not hold. Offered without list 2 it is
    // still refused for the gap in versions, so that is the reason reported ahead of the missing
    // signature.
    SignedKeyList three = ListSignedBy(3, 1, {&team.c}, {&team.c});
    struct Case {
        const char* name;
        std::optional<SignedKeyList> stored;
        std::vector<SignedKeyList> offered;
        std::string refusal;
    };
    // The first two cases separate the two signature rules: c is unknown to list 1, while a is
    // known to list 1 but is not named by the list it signs. A threshold of 3 over two keys could
    // never be met, so that list is refused on reading.
    const Case cases[] = {
        {"signed by keys it does not name only",
         std::nullopt,
         {ListSignedBy(2, 1, {&team.c}, {&team.c})},
         "key list 2 is not signed by a threshold of key list 1"},
        {"without its own keys' threshold",
         std::nullopt,
         {ListSignedBy(2, 1, {&team.c}, {&team.a})},
         "key list 2 is not signed by a threshold of its own keys"},
        {"a version skipped", std::nullopt, {three}, "key list 3 does not follow key list 1"},
        {"a list replayed from the past", three, {two}, "key list 2 is older than the stored key list 3"},
        {"a list that does not read",
         std::nullopt,
         {SignedKeyList{"{\"format\":\"launcher-release-keys/1\",\"version\":2}", {}}},
         "a key list that does not read"},
        {"a threshold above its keys",
         std::nullopt,
         {ListSignedBy(2, 3, {&team.b, &team.c}, {&team.b, &team.c})},
         "a key list that does not read"},
        {"the newest list expired",
         std::nullopt,
         {ListSignedBy(2, 1, {&team.b}, {&team.b}, Now - 1)},
         "key list 2 expired at " + FormatUtcTime(Now - 1)},
    };
    for (const Case& c : cases) {
        KeyChainOutcome outcome = FollowKeyChain(package, c.stored, c.offered, Now);
        EXPECT_EQ(outcome.refusal, c.refusal) << c.name;
        if (!c.refusal.empty()) {
            EXPECT_FALSE(outcome.toStore) << c.name;
        }
    }
    // A threshold of 2 met by one key signing twice is not met.
    SignedKeyList twoOfTwo = ListSignedBy(2, 2, {&team.b, &team.c}, {&team.b, &team.c});
    // Its own threshold of 1 is met, so the refusal comes from list 2, which asks for two keys:
    // both signatures are by b and count once.
    SignedKeyList doubled = ListSignedBy(3, 1, {&team.b}, {&team.b, &team.b});
    EXPECT_EQ(FollowKeyChain(package, twoOfTwo, {twoOfTwo, doubled}, Now).refusal,
              "key list 3 is not signed by a threshold of key list 2");
}

TEST(KeyList, AStatementNeedsAThresholdOfDistinctKeysOfTheListInForce) {
    Team team;
    // Leaves a out, so a is revoked once this list is in force, and a statement needs two of b, c
    // and d.
    SignedKeyList two = ListSignedBy(2, 2, {&team.b, &team.c, &team.d}, {&team.b, &team.c});
    KeyChainOutcome chain = FollowKeyChain(KeyListOfSettings(team.package), std::nullopt, {two}, Now);
    ASSERT_EQ(chain.refusal, "");
    const std::string text = StatementText(StatementFor(4));
    struct Case {
        const char* name;
        SignedStatement signedStatement;
        std::string reason;
    };
    SignedStatement twice = SignedBy({&team.b}, text);
    twice.signatures.push_back(twice.signatures.front());
    // Signatures of revoked keys do not count towards the threshold: a with b gives 1 of 2. The
    // reason "revoked key" appears when the only signer is revoked, and "unsigned" when there is
    // no signature at all.
    const Case cases[] = {
        {"two keys of the list", SignedBy({&team.b, &team.d}, text), ""},
        {"one signature short", SignedBy({&team.c}, text), "too few signatures: 1 of 2"},
        {"one key twice", twice, "too few signatures: 1 of 2"},
        {"a revoked key", SignedBy({&team.a}, text), "revoked key"},
        {"a revoked key and a trusted one", SignedBy({&team.a, &team.b}, text), "too few signatures: 1 of 2"},
        {"no signature", SignedBy({}, text), "unsigned"},
    };
    for (const Case& c : cases) {
        ReleaseVerdict verdict = VerifyRelease(chain.inForce, chain.revoked, Content, c.signedStatement, Now, {});
        EXPECT_EQ(verdict.reason, c.reason) << c.name;
        if (c.reason.empty()) {
            EXPECT_EQ(verdict.keys, (std::vector<std::string>{PublicOf(team.b), PublicOf(team.d)}));
            EXPECT_EQ(verdict.keyListVersion, 2);
        }
    }
}

// The device's floor: the package's statement, the data folder's record,
// the key list in force.
TEST(ReleaseTrust, TheFloorIsThePackagesOrTheDataFoldersAndOneNumberHoldsOneContent) {
    Team team;
    const std::string packageThree = StatementText(StatementFor(3));
    // Holds the digest of the installed content, so another release 5 can be compared with it.
    AdoptedRelease installedFive{5, PublicOf(team.a), ContentDigest(StatementFor(5)), {PublicOf(team.a)}, 1};
    // The digest is empty here, so there is nothing to compare and any content is accepted under
    // number 5.
    AdoptedRelease olderRecordFive{5, PublicOf(team.a), "", {}, 1};
    struct Case {
        const char* name;
        std::optional<std::string> package;
        std::optional<AdoptedRelease> record;
        ReleaseStatement offered;
        std::string reason;
    };
    // The floor is the higher of the package's number and the record's: with 3 and 5 it is 5, so 4
    // is a rollback. The number at the floor itself passes if the content is the same. The last
    // case has no floor, so only its validity, one second over the limit, can refuse it.
    const Case cases[] = {
        {"a fresh device on a newer package", packageThree, std::nullopt, StatementFor(2), "rollback from 3 to 2"},
        {"the package's own release", packageThree, std::nullopt, StatementFor(3), ""},
        {"other content under the package's number", packageThree, std::nullopt, StatementFor(3, std::string(64, 'b')),
         "release 3 is installed with other content"},
        {"the installed release again", packageThree, installedFive, StatementFor(5), ""},
        {"the installed release signed again for longer", packageThree, installedFive,
         StatementFor(5, std::string(64, 'a'), Now + 7200), ""},
        {"other content under the installed number", packageThree, installedFive, StatementFor(5, std::string(64, 'b')),
         "release 5 is installed with other content"},
        {"an older launcher's record takes any content at its number", std::nullopt, olderRecordFive,
         StatementFor(5, std::string(64, 'b')), ""},
        {"below the installed number", packageThree, installedFive, StatementFor(4), "rollback from 5 to 4"},
        {"too long a validity", std::nullopt, std::nullopt,
         StatementFor(6, std::string(64, 'a'), Now + MaxStatementValiditySeconds + 1), "valid for more than 400 days"},
    };
    for (const Case& c : cases) {
        // No key list is stored or offered, so the package's keys decide and the signature of b is
        // enough.
        DeviceReleaseState device{team.package, c.package, c.record, std::nullopt};
        ReleaseCheck check = CheckServerRelease(device, Content, SignedBy({&team.b}, StatementText(c.offered)), Now);
        EXPECT_EQ(check.verdict.reason, c.reason) << c.name;
        // Both a and b are still trusted in these cases, so no recorded floor is given up.
        EXPECT_FALSE(check.droppedFloor) << c.name;
    }
}

TEST(ReleaseTrust, ARotationThatDropsTheKeyOfTheInstalledReleaseDropsItsFloor) {
    Team team;
    // A thief with key a raised the floor as far as it goes.
    AdoptedRelease stolen{INT64_MAX, PublicOf(team.a), ContentDigest(StatementFor(INT64_MAX)), {PublicOf(team.a)}, 1};
    const std::string packageThree = StatementText(StatementFor(3));
    DeviceReleaseState device{team.package, packageThree, stolen, std::nullopt};
    const std::string next = StatementText(StatementFor(4));

    // While a is trusted its record counts, and with the floor at the largest 64-bit number every
    // lower release is refused, this one included.
    ReleaseCheck before = CheckServerRelease(device, Content, SignedBy({&team.b}, next), Now);
    EXPECT_EQ(before.verdict.reason, "rollback from " + std::to_string(INT64_MAX) + " to 4");

    SignedStatement rotated = SignedBy({&team.b}, next);
    // The list that drops a travels with the statement and is signed by b, a key of list 1. It
    // takes effect before the number is checked, so one answer from the server brings both the
    // rotation and the release.
    rotated.keyLists = {ListSignedBy(2, 1, {&team.b, &team.c}, {&team.b})};
    ReleaseCheck after = CheckServerRelease(device, Content, rotated, Now);
    EXPECT_TRUE(after.verdict.Accepted()) << after.verdict.reason;
    // Reports the number that was given up. The floor falls back to the package's 3, not to zero,
    // and release 4 is above it.
    EXPECT_EQ(after.droppedFloor, INT64_MAX);
    EXPECT_EQ(after.floor.number, 3);
    ASSERT_TRUE(after.keyListToStore);

    // The next launch, with the list stored: the record still names a
    // revoked key, so the package's floor holds, and the stolen key is
    // refused.
    device.storedKeyList = after.keyListToStore;
    // No list is offered this time and the package does not know c, so it is the stored list that
    // makes this signature count.
    EXPECT_TRUE(CheckServerRelease(device, Content, SignedBy({&team.c}, next), Now).verdict.Accepted());
    EXPECT_EQ(CheckServerRelease(device, Content, SignedBy({&team.a}, next), Now).verdict.reason, "revoked key");
    // Giving up the record does not open the way to older releases: 2 is still below the package's
    // 3, even when signed by a trusted key.
    EXPECT_EQ(
        CheckServerRelease(device, Content, SignedBy({&team.c}, StatementText(StatementFor(2))), Now).verdict.reason,
        "rollback from 3 to 2");
}
