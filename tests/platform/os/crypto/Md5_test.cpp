/*
 * Checks Md5 against known digests, fed whole and in pieces. One object takes any number of
 * updates, and finishing it yields the hex text and readies it for the next message.
 */
#include "platform/os/crypto/Md5.h"

#include <gtest/gtest.h>

#include <string>

using Platform::Md5;

namespace {

std::string HexOf(const std::string& text) {
    Md5 digest;
    digest.Update(text.data(), text.size());
    return *digest.FinishHex();
}

}  // namespace

TEST(Md5, MatchesTheReferenceDigests) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(HexOf(text), expected) << text;
}

// The 100000 bytes make 128 pieces of 777 and a last one of 544. As 777 is no multiple of MD5's
// 64-byte block, the pieces keep straddling block borders.
TEST(Md5, PiecesGiveTheSameDigestAsTheWholeAndFinishStartsAnew) {
    const std::string text(100000, 'q');
    Md5 digest;
    for (std::size_t at = 0; at < text.size(); at += 777) {
        digest.Update(text.data() + at, std::min<std::size_t>(777, text.size() - at));
    }
    EXPECT_EQ(*digest.FinishHex(), HexOf(text));
    digest.Update("abc", 3);
    EXPECT_EQ(*digest.FinishHex(), "900150983cd24fb0d6963f7d28e17f72");
}
