/*
 * Checks Sha256 over text in memory, over pieces and over files, with the in-memory digest as the
 * yardstick for the other two. File digests may cover a prefix only.
 */
#include "platform/os/crypto/Sha256.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/TempFolder.h"

using Platform::Sha256;

TEST(Sha256, MatchesTheReferenceDigests) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(*Sha256::HexOf(text), expected) << text;
}

TEST(Sha256, PiecesAndFilePrefixesGiveTheDigestOfTheSameBytes) {
    // Longer than one block of the file reads, and no two blocks alike.
    std::string text((3u << 19) + 7, '\0');
    // The pattern repeats every 251 bytes, a prime, so blocks of a power-of-two size start at
    // shifting points in it. A block that is skipped, repeated or swapped changes the digest.
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7 % 251);
    Sha256 digest;
    for (std::size_t at = 0; at < text.size(); at += 4099)
        digest.Update(text.data() + at, std::min<std::size_t>(4099, text.size() - at));
    EXPECT_EQ(*digest.FinishHex(), *Sha256::HexOf(text));

    TestSupport::TempFolder folder;
    std::string path = (folder.Path() / "file").string();
    // The unnamed stream is destroyed at the end of the statement, which flushes the file before
    // it is read.
    std::ofstream(path, std::ios::binary) << text;
    EXPECT_EQ(*Sha256::HexOfFile(path), *Sha256::HexOf(text));
    EXPECT_EQ(*Sha256::HexOfFile(path, 1000), *Sha256::HexOf(text.substr(0, 1000)));
    // Past the end of the file, or no file: no digest.
    EXPECT_FALSE(Sha256::HexOfFile(path, static_cast<int64_t>(text.size()) + 1));
    // A missing file differs from the empty one below, which has the digest of no bytes.
    EXPECT_FALSE(Sha256::HexOfFile((folder.Path() / "none").string()));
    std::ofstream((folder.Path() / "empty").string(), std::ios::binary);
    EXPECT_EQ(*Sha256::HexOfFile((folder.Path() / "empty").string()), *Sha256::HexOf(""));
}
