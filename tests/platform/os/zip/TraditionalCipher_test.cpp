#include "platform/os/zip/TraditionalCipher.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using Platform::TraditionalCipher;

namespace {

std::vector<uint8_t> RandomBytes(std::size_t size, uint64_t seed) {
    std::mt19937_64 random(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    return bytes;
}

}  // namespace

// Side by side must give each stream exactly what its own Decrypt gives, and
// leave its keys where Decrypt leaves them: the lanes take streams of every
// length, empty ones, and more streams than lanes, refilled as streams end.
TEST(TraditionalCipherSideBySide, EachStreamDecryptsAsItWouldAlone) {
    const std::vector<std::vector<std::size_t>> cases = {
        {}, {0}, {1}, {1000, 1000, 1000, 1000}, {1, 70000, 3, 0, 4096, 12345, 2}, {65536, 1, 1, 1, 1, 1, 65536, 300},
    };
    for (const std::vector<std::size_t>& sizes : cases) {
        SCOPED_TRACE(::testing::PrintToString(sizes));
        std::vector<std::vector<uint8_t>> alone, together;
        std::vector<TraditionalCipher> aloneKeys, togetherKeys;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            alone.push_back(RandomBytes(sizes[i], i));
            together.push_back(alone.back());
            aloneKeys.emplace_back("pass" + std::to_string(i));
            togetherKeys.emplace_back("pass" + std::to_string(i));
        }
        std::vector<TraditionalCipher::Stream> streams;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            aloneKeys[i].Decrypt(alone[i].data(), alone[i].size());
            streams.push_back({&togetherKeys[i], together[i].data(), together[i].size()});
        }
        TraditionalCipher::DecryptSideBySide(streams);
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            EXPECT_EQ(together[i], alone[i]) << "stream " << i;
            // The keys advanced alike: the next bytes decrypt alike.
            std::vector<uint8_t> nextAlone = RandomBytes(64, 99), nextTogether = nextAlone;
            aloneKeys[i].Decrypt(nextAlone.data(), nextAlone.size());
            togetherKeys[i].Decrypt(nextTogether.data(), nextTogether.size());
            EXPECT_EQ(nextTogether, nextAlone) << "keys of stream " << i;
        }
    }
}

TEST(TraditionalCipherSideBySide, DecryptUndoesEncrypt) {
    const std::vector<uint8_t> plain = RandomBytes(5000, 7);
    std::vector<uint8_t> bytes = plain;
    TraditionalCipher encrypting("rb730415"), decrypting("rb730415");
    encrypting.Encrypt(bytes.data(), bytes.size());
    EXPECT_NE(bytes, plain);
    TraditionalCipher::Stream stream{&decrypting, bytes.data(), bytes.size()};
    TraditionalCipher::DecryptSideBySide({&stream, 1});
    EXPECT_EQ(bytes, plain);
}
