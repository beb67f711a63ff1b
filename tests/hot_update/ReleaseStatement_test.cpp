/*
 * Checks the signed statement that vouches for a release configuration: how it is written and
 * read, and how VerifyRelease judges it. A statement carries the SHA-256 of the configuration, a
 * release number and an expiry time; a key signs its text, and the verifier gets the trusted keys,
 * the configuration, the current time and the lowest release number it may accept. The helpers
 * build a valid statement and sign it, and each test then spoils one thing and expects one
 * particular reason. Keys are generated anew for each test that needs them, so no signature is
 * fixed in the code.
 */
#include "hot_update/ReleaseStatement.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/os/crypto/Base64.h"
#include "platform/os/crypto/Ed25519.h"
#include "platform/os/crypto/Sha256.h"

using namespace Framework::Inner;
namespace Ed25519 = Platform::Ed25519;

namespace {

// A fixed present, 2027-01-15T08:00:00Z, handed to the verifier as an argument, so that expiry
// does not depend on the clock of the machine running the tests.
constexpr int64_t Now = 1'800'000'000;
// The digest covers these exact bytes, so even a space appended to the JSON makes it a different
// configuration.
const std::string Content = R"({"GameVer":"1.0.1","AllNormalAssets":[]})";

// Two keys the verifier trusts and one it does not. The member order matters: trusted is built
// from first and second, so it has to be declared after them.
struct Keys {
    Ed25519::SigningKey first = std::move(Ed25519::SigningKey::Generate().Value());
    Ed25519::SigningKey second = std::move(Ed25519::SigningKey::Generate().Value());
    Ed25519::SigningKey stranger = std::move(Ed25519::SigningKey::Generate().Value());
    std::vector<Settings::PublicKey> trusted{
        *Settings::PublicKey::FromBase64(Platform::Base64::Encode(first.PublicKey())),
        *Settings::PublicKey::FromBase64(Platform::Base64::Encode(second.PublicKey()))};
};

// Builds a statement that matches the given content, with one archive whose optional entries are
// left unset. Tests vary only the content, the number and the expiry.
ReleaseStatement StatementFor(const std::string& content, int64_t number, int64_t expires) {
    ReleaseStatement statement;
    statement.releaseNumber = number;
    statement.expires = FormatUtcTime(expires);
    statement.configSha256 = *Platform::Sha256::HexOf(content);
    statement.archives.push_back({"Voices_1.zip", "Voices", "Voices_1", 176, std::string(64, 'a'), std::nullopt});
    return statement;
}

// Signs the text exactly as given and puts the signer's own public key beside it. Signature and
// key are raw bytes here; Base64 comes in only through DecodeSignedStatement.
SignedStatement SignedBy(const Ed25519::SigningKey& key, const std::string& text) {
    return SignedStatement{text, *key.Sign(text), key.PublicKey()};
}

}  // namespace

TEST(ReleaseStatement, UtcTimesReadAndWriteInOneFormOnly) {
    EXPECT_EQ(ParseUtcTime("1970-01-01T00:00:00Z"), 0);
    EXPECT_EQ(ParseUtcTime("2027-01-24T20:15:00Z"), 1800821700);
    EXPECT_EQ(FormatUtcTime(1800821700), "2027-01-24T20:15:00Z");
    // Each string breaks the form in one way: a day that does not exist, a space for the T, no Z,
    // hour 24, a one-digit month, and nothing at all. They must yield no value instead of being
    // rounded to a nearby time.
    for (const char* wrong : {"2027-02-30T00:00:00Z", "2027-01-24 20:15:00Z", "2027-01-24T20:15:00",
                              "2027-01-24T24:00:00Z", "2027-1-24T20:15:00Z", ""})
        EXPECT_EQ(ParseUtcTime(wrong), std::nullopt) << wrong;
}

TEST(ReleaseStatement, ReadsBackWhatItWritesAndIgnoresKeysItDoesNotKnow) {
    ReleaseStatement statement = StatementFor(Content, 7, Now + 60);
    std::string text = StatementText(statement);
    // An unset optional is left out of the text entirely, not written as a null.
    EXPECT_EQ(text.find("entries"), std::string::npos);
    auto read = Platform::Json::FromJson<ReleaseStatement>(text);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->releaseNumber, 7);
    ASSERT_NE(read->ArchiveFor("Voices", "Voices_1"), nullptr);
    EXPECT_EQ(read->ArchiveFor("Voices", "Voices_1")->size, 176);
    // Name and folder must both match: the pack Voices is listed, but only with the folder
    // Voices_1.
    EXPECT_EQ(read->ArchiveFor("Voices", "Voices_2"), nullptr);

    // A later statement's additions (entries of an archive, keys of its own)
    // leave this reader's view as it was.
    auto value = Platform::Json::ToValue(statement);
    value["archives"][0]["entries"] = Platform::Json::Value::array(
        {{{"name", "greeting.txt"}, {"offset", 30}, {"size", 12}, {"sha256", std::string(64, 'b')}}});
    value["signedAt"] = "2026-12-25T00:00:00Z";
    auto extended =
        Platform::Json::FromJson<ReleaseStatement>(Platform::Json::Dump(value, Platform::Json::Layout::Compact));
    ASSERT_TRUE(extended);
    ASSERT_TRUE(extended->archives[0].entries);
    EXPECT_EQ(extended->archives[0].entries->at(0).name, "greeting.txt");
}

TEST(ReleaseStatement, EachWayOfBeingWrongHasItsOwnReason) {
    Keys keys;
    const std::string text = StatementText(StatementFor(Content, 7, Now + 60));
    struct Case {
        const char* name;
        // A function, so that each signed statement is made when its case runs, from the keys the
        // verifier is given.
        std::function<SignedStatement()> make;
        std::string content;
        // The lowest release number still accepted. Release 7 passes with a lowest of 7, while a
        // lowest of 8 refuses it as "rollback from 8 to 7".
        int64_t lowest;
        ReleaseRefusal refusal;
        std::string reason;
    };
    // Except for the accepted ones, each case spoils a single thing, so the expected reason can
    // have only one cause. In the expired case the expiry equals Now, which shows that a statement
    // is no longer valid at the very second it names.
    const Case cases[] = {
        {"signed by the first key", [&] { return SignedBy(keys.first, text); }, Content, 0, ReleaseRefusal::None, ""},
        {"signed by the second key", [&] { return SignedBy(keys.second, text); }, Content, 7, ReleaseRefusal::None, ""},
        {"unsigned", [&] { return SignedStatement{}; }, Content, 0, ReleaseRefusal::Unsigned, "unsigned"},
        {"statement without signature",
         [&] {
             return SignedStatement{text, "", keys.first.PublicKey()};
         },
         Content, 0, ReleaseRefusal::Unsigned, "unsigned"},
        {"another key", [&] { return SignedBy(keys.stranger, text); }, Content, 0, ReleaseRefusal::UnknownKey,
         "unknown key"},
        {"another key naming a trusted one",
         [&] {
             SignedStatement forged = SignedBy(keys.stranger, text);
             // The key now passes the lookup among the trusted ones, so only checking the
             // signature against that key can expose the mismatch.
             forged.signingKey = keys.first.PublicKey();
             return forged;
         },
         Content, 0, ReleaseRefusal::BadSignature, "bad signature"},
        {"truncated signature",
         [&] {
             SignedStatement cut = SignedBy(keys.first, text);
             // An Ed25519 signature is 64 bytes long; one cut to 40 must be reported as bad, not
             // read past its end.
             cut.signature.resize(40);
             return cut;
         },
         Content, 0, ReleaseRefusal::BadSignature, "bad signature"},
        {"statement changed after signing",
         [&] {
             SignedStatement changed = SignedBy(keys.first, text);
             // The release number guarantees that the text holds a 7. Whichever one is hit first,
             // the signature covers the whole text, so one changed character is enough.
             changed.statement[changed.statement.find("7")] = '9';
             return changed;
         },
         Content, 0, ReleaseRefusal::BadSignature, "bad signature"},
        {"signed text that is no statement", [&] { return SignedBy(keys.first, "{\"format\": 3}"); }, Content, 0,
         ReleaseRefusal::BadStatement, "bad statement"},
        {"content changed by one byte", [&] { return SignedBy(keys.first, text); }, Content + " ", 0,
         ReleaseRefusal::DigestMismatch, "digest mismatch"},
        {"expired", [&] { return SignedBy(keys.first, StatementText(StatementFor(Content, 7, Now))); }, Content, 0,
         ReleaseRefusal::Expired, "expired at " + FormatUtcTime(Now)},
        {"rollback", [&] { return SignedBy(keys.first, text); }, Content, 8, ReleaseRefusal::Rollback,
         "rollback from 8 to 7"},
    };
    for (const Case& c : cases) {
        ReleaseVerdict verdict = VerifyRelease(keys.trusted, c.content, c.make(), Now, c.lowest);
        EXPECT_EQ(verdict.refusal, c.refusal) << c.name;
        EXPECT_EQ(verdict.reason, c.reason) << c.name;
        if (c.refusal == ReleaseRefusal::None) {
            EXPECT_EQ(verdict.statement.releaseNumber, 7) << c.name;
            EXPECT_FALSE(verdict.key.empty()) << c.name;
        }
    }
}

TEST(ReleaseStatement, IsWrittenOnOneLineAndAStatementWrittenIndentedStillVerifies) {
    Keys keys;
    const ReleaseStatement statement = StatementFor(Content, 7, Now + 60);
    const std::string text = StatementText(statement);
    // The first line break is also the last character, so the text is a single line that ends in a
    // newline.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
    // Finds spaces after a key's colon. The times in the statement hold colons too, but a digit
    // follows those.
    EXPECT_EQ(text.find(": "), std::string::npos) << text;
    EXPECT_EQ(text.rfind("{\"format\":", 0), 0u) << text;
    // What launcher-pack wrote before: the same statement, indented.
    const std::string indented =
        Platform::Json::Dump(Platform::Json::Parse(text).value(), Platform::Json::Layout::Indented) + "\n";
    // If the two texts were equal, the second pass of the loop would prove nothing.
    ASSERT_NE(indented, text);
    // The signature is made over the text as it stands, so verification must use the received
    // bytes and not a freshly written form of the parsed statement.
    for (const std::string& signedText : {text, indented}) {
        ReleaseVerdict verdict = VerifyRelease(keys.trusted, Content, SignedBy(keys.first, signedText), Now, 0);
        EXPECT_TRUE(verdict.Accepted()) << verdict.reason;
        EXPECT_EQ(verdict.statement.releaseNumber, 7);
    }
}

TEST(ReleaseStatement, GarbledBase64FieldsNeverVerify) {
    Keys keys;
    const std::string text = StatementText(StatementFor(Content, 1, Now + 60));
    SignedStatement good = SignedBy(keys.first, text);
    std::string statement = Platform::Base64::Encode(good.statement);
    std::string signature = Platform::Base64::Encode(good.signature);
    std::string key = Platform::Base64::Encode(good.signingKey);
    EXPECT_TRUE(
        VerifyRelease(keys.trusted, Content, DecodeSignedStatement(statement, signature, key), Now, 0).Accepted());
    // An exclamation mark is outside the Base64 alphabet. The damaged field must end as a refusal
    // with the usual reason, not as a signature with the odd characters skipped.
    EXPECT_EQ(
        VerifyRelease(keys.trusted, Content, DecodeSignedStatement(statement, "!!" + signature, key), Now, 0).reason,
        "bad signature");
    // One character too many in the key field: it no longer yields a trusted key, so the refusal
    // comes from the key lookup.
    EXPECT_EQ(
        VerifyRelease(keys.trusted, Content, DecodeSignedStatement(statement, signature, key + "A"), Now, 0).reason,
        "unknown key");
    // A field that is absent counts as unsigned, even when the signature and key are present.
    EXPECT_EQ(VerifyRelease(keys.trusted, Content, DecodeSignedStatement(std::nullopt, signature, key), Now, 0).reason,
              "unsigned");
}
