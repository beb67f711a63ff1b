/*
 * Checks HmacSha256 against published digests and at the edges of the key length. The result has
 * to be tested before use, since the function can report an error instead of a digest.
 */
#include "platform/os/crypto/HmacSha256.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/os/crypto/Sha256.h"

// Keys are raw bytes, not hex text. The 131-byte key exceeds SHA-256's 64-byte block and takes the
// path where the key itself is hashed first.
TEST(HmacSha256, MatchesTheReferenceDigests) {
    // RFC 4231, test cases 1, 2 and 6 (a key longer than the block).
    const struct {
        std::string key, message, expected;
    } cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (const auto& c : cases) {
        auto digest = Platform::HmacSha256(c.key, c.message);
        ASSERT_TRUE(digest) << digest.Error();
        EXPECT_EQ(Platform::Sha256::ToHex(*digest), c.expected) << c.message;
    }
}

// An empty key must yield a digest, not an error.
TEST(HmacSha256, AnEmptyKeyIsAKeyLikeAnyOther) {
    auto empty = Platform::HmacSha256("", "message");
    auto other = Platform::HmacSha256("k", "message");
    ASSERT_TRUE(empty && other);
    EXPECT_NE(*empty, *other);
    EXPECT_EQ(Platform::Sha256::ToHex(*empty), "eb08c1f56d5ddee07f7bdf80468083da06b64cf4fac64fe3a90883df5feacae4");
}
