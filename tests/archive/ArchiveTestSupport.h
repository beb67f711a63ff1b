/*
 * Gives the archive tests their inputs, their recorders and their comparisons. Test data is built
 * from seeds, so a failing run can be repeated byte for byte. The two recorder classes are handed
 * to the code under test and turn its callbacks into a list of strings, which a test then compares
 * whole, order included. Helpers that use ASSERT return only from themselves when they fail; the
 * calling test goes on, with the failure recorded.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "archive/IUnzipCallback.h"
#include "archive/IZipCallback.h"
#include "platform/os/zip/ZipWriter.h"
#include "support/Files.h"
#include "support/TempFolder.h"

namespace ArchiveTest {

namespace fs = std::filesystem;

using TestSupport::ReadBytes;
using TestSupport::TempFolder;
using TestSupport::WriteFile;

// Half text-like (compresses well), half random (does not).
inline std::vector<uint8_t> MixedBytes(std::size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    static const char words[] = "launcher pack asset bundle unzip verify ";
    for (std::size_t i = 0; i < size; ++i) {
        // Blocks of 4096 bytes alternate, text first, so content of up to 4096 bytes is all text.
        // The words run to 40 characters without the terminator: with seed 7, byte 0 is words[7],
        // 'r'.
        bytes[i] = (i / 4096) % 2 == 0 ? static_cast<uint8_t>(words[(i + seed) % (sizeof words - 1)])
                                       : static_cast<uint8_t>(random());
    }
    return bytes;
}

// Runs a shell command with its output discarded; true on exit status 0.
inline bool RunShell(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    // A signal, a missing program or a shell that could not start also gives a nonzero status,
    // hence false.
    return status == 0;
}

// Records every callback in order, as "pre:NAME", "post:NAME", "finish:1".
class RecordingUnzip : public Framework::Inner::IUnzipCallback {
public:
    bool PreUnzip(const Framework::Inner::ZipEntry& entry) override {
        calls.push_back("pre:" + entry.name);
        // The call is recorded and the hook run before skip is consulted, so a refused entry still
        // leaves its "pre:" record.
        if (onPre) onPre(entry.name);
        return skip.count(entry.name) == 0;
    }
    void PostUnzip(const Framework::Inner::ZipEntry& entry) override { calls.push_back("post:" + entry.name); }
    void FinishAllUnzip(bool result) override {
        calls.push_back(std::string("finish:") + (result ? "1" : "0"));
        ++finishCount;
        lastResult = result;
    }

    std::vector<std::string> calls;
    // Full entry names as stored in the archive, such as "a/x"; there is no matching by folder.
    std::set<std::string> skip;
    // Runs inside PreUnzip, for a test that changes the world mid-extraction.
    std::function<void(const std::string& name)> onPre;
    int finishCount = 0;
    // Stays false until the finish callback arrives, so a run that never finishes reads as failed.
    bool lastResult = false;
};

class RecordingZip : public Framework::Inner::IZipCallback {
public:
    bool PreZip(const Framework::Inner::ZipEntry& entry) override {
        calls.push_back("pre:" + entry.name);
        return skip.count(entry.name) == 0;
    }
    void PostZip(const Framework::Inner::ZipEntry& entry) override { calls.push_back("post:" + entry.name); }
    void FinishAllZip(bool result) override {
        calls.push_back(std::string("finish:") + (result ? "1" : "0"));
        ++finishCount;
        lastResult = result;
    }

    // Names of the entries that were completed, in callback order: "post:a/x" gives "a/x", while
    // "pre:" and "finish:" records are passed over.
    std::vector<std::string> Posts() const {
        std::vector<std::string> posts;
        for (const auto& call : calls) {
            if (call.rfind("post:", 0) == 0) posts.push_back(call.substr(5));
        }
        return posts;
    }

    std::vector<std::string> calls;
    std::set<std::string> skip;
    int finishCount = 0;
    bool lastResult = false;
};

// Every regular file below root, as relative paths, sorted.
inline std::vector<std::string> ListTree(const std::string& root) {
    std::vector<std::string> files;
    // A missing root gives the same empty list as an empty folder.
    if (!fs::exists(root)) return files;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        // Folders are listed too, marked by a trailing slash, so a lost empty folder shows up in a
        // comparison. MakeTree's source gives a/, a/b/, a/b/deep.bin, a/b/y, a/x, top.txt.
        files.push_back(fs::relative(item.path(), root).string() + (item.is_directory() ? "/" : ""));
    }
    // Directory iteration has no fixed order; without sorting, two equal trees could compare as
    // different.
    std::sort(files.begin(), files.end());
    return files;
}

// Builds an archive with the given entries in the given order through the
// platform writer, for names and orders the utility itself never writes.
inline void WriteRawArchive(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries,
                            const std::string& withPassword = {}) {
    auto created = Platform::ZipWriter::Create(path, 6);
    ASSERT_TRUE(created) << created.Error();
    Platform::ZipWriter& writer = **created;
    // Set before the first entry is put, so that it is in force for all of them.
    if (!withPassword.empty()) writer.SetPassword(withPassword);
    for (const auto& [name, content] : entries) {
        Platform::ZipEntry entry;
        entry.name = name;
        entry.dateTime = std::time(nullptr);
        // The content paired with a directory name is ignored.
        if (entry.IsDirectory()) {
            const Platform::Status put = writer.PutDirectory(entry);
            ASSERT_TRUE(put) << put.Error();
        } else {
            const Platform::Status put = writer.PutFile(entry, std::vector<uint8_t>(content.begin(), content.end()));
            ASSERT_TRUE(put) << put.Error();
        }
    }
    const Platform::Status finished = writer.Finish();
    ASSERT_TRUE(finished) << finished.Error();
}

// A source tree: a/x, a/b/y, a/b/deep.bin, top.txt.
inline void MakeTree(const TempFolder& temp) {
    WriteFile(temp / "src/a/x", "x content");
    WriteFile(temp / "src/a/b/y", "y content");
    WriteFile(temp / "src/a/b/deep.bin", MixedBytes(300 * 1024, 7));
    WriteFile(temp / "src/top.txt", "top");
}

inline void ExpectSameTree(const std::string& expected, const std::string& actual) {
    std::vector<std::string> expectedFiles = ListTree(expected);
    // Stops here on differing lists, so the loop reads only paths found on both sides.
    ASSERT_EQ(expectedFiles, ListTree(actual));
    for (const auto& rel : expectedFiles) {
        if (rel.back() == '/') continue;
        EXPECT_EQ(ReadBytes(expected + "/" + rel), ReadBytes(actual + "/" + rel)) << rel;
    }
}

}  // namespace ArchiveTest
