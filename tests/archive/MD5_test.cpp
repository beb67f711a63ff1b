/*
 * Checks the file hash against the system's md5sum command, so no digests are stored here. Each
 * case writes a file, hashes it both ways and compares the text. The remaining tests cover a file
 * still open in a writer and paths that cannot be hashed.
 */
#include "archive/MD5.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>

#include "archive/ArchiveTestSupport.h"

using namespace ArchiveTest;
using Framework::Inner::MD5;

namespace {

std::string Md5sum(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(("md5sum " + path).c_str(), "r"), ::pclose);
    std::array<char, 128> line{};
    // An empty result can't equal a real digest, so a missing md5sum fails the comparison. A long
    // path may be cut off in the buffer, but the digest comes first on the line.
    if (!pipe || std::fgets(line.data(), line.size(), pipe.get()) == nullptr) return {};
    return std::string(line.data()).substr(0, 32);
}

bool IsLowerHex(const std::string& text) {
    return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

TEST(MD5File, MatchesMd5sum) {
    TempFolder temp;
    struct Case {
        const char* name;
        std::vector<uint8_t> content;
    };
    // The last size, 262161 bytes, leaves 17 over after whole 64-byte MD5 blocks.
    const Case cases[] = {
        {"empty", {}},
        {"one byte", {'a'}},
        {"one mebibyte", MixedBytes(1024 * 1024, 3)},
        {"odd size", MixedBytes(256 * 1024 + 17, 4)},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        const std::string path = temp / "file";
        WriteFile(path, item.content);
        const std::string digest = MD5::GetMD5HashFromFile(path);
        EXPECT_TRUE(IsLowerHex(digest)) << digest;
        EXPECT_EQ(digest, Md5sum(path));
    }
    EXPECT_EQ(MD5::GetMD5HashFromFile(temp / "file"), Md5sum(temp / "file"));
}

TEST(MD5File, HashesAFileHeldOpenForWriting) {
    TempFolder temp;
    const std::string path = temp / "open";
    std::ofstream writer(path, std::ios::binary);
    writer << "written so far";
    // Without the flush the 14 bytes could still sit in the stream's buffer, and both hashes would
    // see an empty file.
    writer.flush();
    const std::string digest = MD5::GetMD5HashFromFile(path);
    EXPECT_EQ(digest, Md5sum(path));
}

TEST(MD5File, AMissingFileThrows) {
    TempFolder temp;
    EXPECT_THROW(MD5::GetMD5HashFromFile(temp / "missing"), std::system_error);
    EXPECT_THROW(MD5::GetMD5HashFromFile(temp.Text()), std::exception);
}
