/*
 * Checks Ed25519 signatures against a published example and against freshly generated keys, then
 * checks Base64 in both directions. Keys, messages and signatures travel as raw bytes in
 * std::string, so the hex constants are unpacked first.
 */
#include "platform/os/crypto/Ed25519.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/os/crypto/Base64.h"

namespace Ed25519 = Platform::Ed25519;

namespace {

// Turns two digits at a time into one byte: "72" becomes the single byte 0x72. The length must be
// even, as a lone last digit would be read as a byte of its own.
std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t at = 0; at < hex.size(); at += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16)));
    return bytes;
}

}  // namespace

TEST(Ed25519, AcceptsTheReferenceSignatureOnly) {
    // RFC 8032, section 7.1, test 2: a one-byte message.
    const std::string key = FromHex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
    const std::string message = FromHex("72");
    const std::string signature = FromHex(
        "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
        "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
    EXPECT_TRUE(Ed25519::Verify(key, message, signature));
    std::string changed = signature;
    // Flips a single bit; the message below likewise differs from the signed one only in its
    // lowest bit.
    changed[10] ^= 0x01;
    EXPECT_FALSE(Ed25519::Verify(key, message, changed));
    EXPECT_FALSE(Ed25519::Verify(key, FromHex("73"), signature));
    // Wrong lengths, here 63, 31 and 0 bytes, are answered with false like any bad signature.
    EXPECT_FALSE(Ed25519::Verify(key, message, signature.substr(0, 63)));
    EXPECT_FALSE(Ed25519::Verify(key.substr(1), message, signature));
    EXPECT_FALSE(Ed25519::Verify(key, message, ""));
}

TEST(Ed25519, AKeyReadBackFromItsPemSignsForItsPublicKey) {
    auto made = Ed25519::SigningKey::Generate();
    ASSERT_TRUE(made);
    auto pem = made->PrivatePem();
    ASSERT_TRUE(pem);
    EXPECT_NE(pem->find("BEGIN PRIVATE KEY"), std::string::npos);
    auto read = Ed25519::SigningKey::FromPem(*pem);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->PublicKey(), made->PublicKey());
    EXPECT_EQ(read->PublicKey().size(), Ed25519::PublicKeyBytes);

    auto signature = read->Sign("the statement");
    ASSERT_TRUE(signature);
    // Signed with the key read back but checked with the first key's public half, so the private
    // half must have survived the PEM.
    EXPECT_TRUE(Ed25519::Verify(made->PublicKey(), "the statement", *signature));
    auto other = Ed25519::SigningKey::Generate();
    ASSERT_TRUE(other);
    EXPECT_FALSE(Ed25519::Verify(other->PublicKey(), "the statement", *signature));
}

TEST(Ed25519, ABrokenPemIsRefusedWithoutQuotingIt) {
    auto made = Ed25519::SigningKey::Generate();
    ASSERT_TRUE(made);
    std::string pem = *made->PrivatePem();
    std::string broken = pem.substr(0, pem.size() / 2);
    auto read = Ed25519::SigningKey::FromPem(broken);
    ASSERT_FALSE(read);
    // The header line and its newline take 28 characters, so position 30 falls inside the encoded
    // body, which the error must not repeat.
    EXPECT_EQ(read.Error().find(broken.substr(30, 10)), std::string::npos);
}

TEST(Base64, EncodesAndDecodesStrictly) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(Platform::Base64::Encode(bytes), text);
        EXPECT_EQ(Platform::Base64::Decode(text), bytes);
    }
    // "Zh==" would give the same byte as "Zg==" but has unused bits set. Refusing it, along with
    // line ends, spaces and missing padding, leaves one accepted text for each value.
    for (const char* garbled : {"Zg=", "Zg", "Zh==", "Z===", "Zm9v\n", "Zm 9", "Zg==Zg==", "Zm9-"})
        EXPECT_EQ(Platform::Base64::Decode(garbled), std::nullopt) << garbled;
}
