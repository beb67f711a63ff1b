/*
 * Checks that folders and files made through an open Directory land beneath it, and that no
 * relative name or symbolic link leads out of it. Results are confirmed by full path through
 * FileReader and FileSystem, independently of the Directory under test. Failures are compared by
 * errno value, so callers can rely on the kind of error and not just on its text.
 */
#include "platform/os/fs/Directory.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/os/fs/FileReader.h"
#include "platform/os/fs/FileSystem.h"
#include "support/TempFolder.h"

namespace {

namespace FS = Platform::FileSystem;
using FS::Directory;
using TestSupport::TempFolder;

TEST(Directory, FoldersAndFilesAreMadeBeneathItAndReadBack) {
    TempFolder temp;
    std::string rootPath = FS::Join(temp.Text(), "pack/inner");
    auto root = Directory::Open(rootPath);
    ASSERT_TRUE(root) << root.Error();
    EXPECT_TRUE(FS::DirectoryExists(rootPath)) << "missing parents are made";

    // The "." part and the trailing slash are dropped, so this is the folder a/b, which the path
    // below confirms.
    auto sub = root->OpenFolder("a/./b/", Directory::Creation::Create);
    ASSERT_TRUE(sub) << sub.Error();
    auto file = sub->CreateFile("f.bin");
    ASSERT_TRUE(file) << file.Error();
    const std::string text = "content";
    ASSERT_TRUE(file->Write(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    ASSERT_TRUE(file->Close());
    EXPECT_TRUE(file->Close()) << "closing a closed file is ok";

    std::string path = FS::Join(rootPath, "a/b/f.bin");
    auto reader = FS::FileReader::Open(path);
    ASSERT_TRUE(reader) << reader.Error();
    EXPECT_TRUE(reader->IsRegularFile());
    EXPECT_EQ(*reader->Length(), 7);
    auto content = reader->ReadAll();
    ASSERT_TRUE(content) << content.Error();
    EXPECT_EQ(std::string(content->begin(), content->end()), text);

    auto again = root->OpenFolder("a/b", Directory::Creation::OpenOnly);
    ASSERT_TRUE(again) << again.Error();
    // CreateFile on an existing name empties it at once: the 7 bytes of "content" are gone
    // although nothing is written before Close.
    auto truncated = again->CreateFile("f.bin");
    ASSERT_TRUE(truncated && truncated->Close());
    EXPECT_EQ(FS::FileSize(path), 0) << "an existing file is truncated";
    EXPECT_GT(*root->AvailableBytes(), 0u);
}

// Nothing outside the folder is reachable from it: no "..", no absolute
// path, no link on the way, and no link in a file's place.
TEST(Directory, NoNameAndNoLinkLeadsOutside) {
    TempFolder temp;
    std::string outside = FS::Join(temp.Text(), "outside");
    ASSERT_TRUE(FS::CreateDirectories(outside));
    std::string rootPath = FS::Join(temp.Text(), "root");
    auto root = Directory::Open(rootPath);
    ASSERT_TRUE(root) << root.Error();
    ASSERT_EQ(::symlink(outside.c_str(), FS::Join(rootPath, "link").c_str()), 0);
    // The link's target does not exist. Following the link would therefore create a file in the
    // outside folder, which the listing at the end would show.
    ASSERT_EQ(::symlink(FS::Join(outside, "target").c_str(), FS::Join(rootPath, "file-link").c_str()), 0);
    ASSERT_TRUE(FS::WriteAllText(FS::Join(rootPath, "plain"), "x"));

    struct Case {
        const char* rel;
        int systemError;
    } folders[] = {
        {"..", EINVAL},    {"a/../../outside", EINVAL}, {"/tmp", EINVAL},
        {"link", ENOTDIR}, {"link/deeper", ENOTDIR},    {"plain", ENOTDIR},
    };
    // Both modes must refuse in the same way. The folder "a" does not exist, so "a/../../outside"
    // can give EINVAL instead of ENOENT in OpenOnly mode just because ".." is rejected before the
    // missing folder matters.
    for (const Case& c : folders) {
        for (auto creation : {Directory::Creation::OpenOnly, Directory::Creation::Create}) {
            auto folder = root->OpenFolder(c.rel, creation);
            ASSERT_FALSE(folder) << c.rel;
            // The system answers ELOOP or ENOTDIR for a link opened as a folder.
            const int got = folder.SystemError() == ELOOP ? ENOTDIR : folder.SystemError();
            EXPECT_EQ(got, c.systemError) << c.rel << ": " << folder.Error();
        }
    }
    // CreateFile takes a single name, so even the harmless-looking "a/b" is invalid; folders on
    // the way have to be opened with OpenFolder first.
    const Case files[] = {{"file-link", ELOOP}, {"a/b", EINVAL}, {"..", EINVAL}, {"", EINVAL}};
    for (const Case& c : files) {
        auto file = root->CreateFile(c.rel);
        ASSERT_FALSE(file) << c.rel;
        EXPECT_EQ(file.SystemError(), c.systemError) << c.rel << ": " << file.Error();
    }
    // A refusal alone is not enough: the attempts must also have left nothing behind in the
    // outside folder.
    EXPECT_TRUE(FS::ListFiles(outside).empty());
    EXPECT_TRUE(FS::ListDirectories(outside).empty());
}

TEST(FileReader, AMissingFileAndAFolderFailWithTheSystemsError) {
    TempFolder temp;
    auto missing = FS::FileReader::Open(FS::Join(temp.Text(), "missing"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.SystemError(), ENOENT);

    auto folder = FS::FileReader::Open(temp.Text());
    // Opening a folder for reading succeeds, and the error comes with the first Read. A caller
    // that wants a file must ask IsRegularFile or handle EISDIR.
    ASSERT_TRUE(folder) << folder.Error();
    EXPECT_FALSE(folder->IsRegularFile());
    uint8_t byte = 0;
    auto read = folder->Read(&byte, 1);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.SystemError(), EISDIR);
}

}  // namespace
