/*
 * Runs the file-system helpers against real files, mostly in a TempFolder that a test makes for
 * itself, so tests share no files on disk. Much of it rests on one promise: a write goes to a
 * temporary name beside the target and is then renamed over it, so a reader finds the old content
 * or the new and a failed write changes nothing. The later tests cover the price of that promise,
 * the temporary file a killed writer leaves, and the clean-up that recognises it by name. Failures
 * come back as values, which are tested as booleans or compared with the expected content. The
 * free-space override is the one setting that outlasts a call, and its test clears it again.
 */
#include "platform/os/fs/FileSystem.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>

#include <csignal>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/TempFolder.h"

namespace {

namespace FS = Platform::FileSystem;

using TestSupport::TempFolder;

// The end of the first part decides the slash: /data gets one and /data/ keeps its own. An empty
// first part gets none either, so "file" stays relative instead of becoming /file. Slashes inside
// a part are left alone, which keeps the three in a row of the jar: address and the one in
// b/c.txt.
TEST(FileSystem, JoinInsertsOneSlashUnlessTheFirstPartEndsWithOne) {
    struct Case {
        const char* first;
        const char* second;
        const char* joined;
    } cases[] = {
        {"/data", "HotUpdateConfig.json", "/data/HotUpdateConfig.json"},
        {"/data/", "Temp", "/data/Temp"},
        {"", "file", "file"},
        {"jar:file:///p.apk!/assets", "HotUpdateConfig.json", "jar:file:///p.apk!/assets/HotUpdateConfig.json"},
        {"/a", "b/c.txt", "/a/b/c.txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(FS::Join(c.first, c.second), c.joined);
    // Three parts get a slash at both seams by the same rule.
    EXPECT_EQ(FS::Join("/root", "Temp", "pack.temp"), "/root/Temp/pack.temp");
}

TEST(FileSystem, WholeFilesAreWrittenAndReadBack) {
    TempFolder temp;
    std::string path = FS::Join(temp.Text(), "bytes.bin");
    // The zeros would cut the content short if it were handled as a C string, and a text
    // conversion could change the 10, so the size of 6 below counts bytes exactly as given.
    std::vector<uint8_t> bytes = {0, 1, 2, 255, 0, 10};
    ASSERT_TRUE(FS::WriteAllBytes(path, bytes));
    EXPECT_EQ(FS::ReadAllBytes(path), bytes);
    EXPECT_EQ(FS::FileSize(path), 6);
    ASSERT_TRUE(FS::WriteAllText(path, "短"));
    EXPECT_EQ(FS::ReadAllText(path), "短");
    // An empty file reads as an empty string that is present, while the missing file below gives
    // no value. Callers can therefore tell the two apart.
    ASSERT_TRUE(FS::WriteAllText(path, ""));
    EXPECT_EQ(FS::ReadAllText(path), "");
    EXPECT_FALSE(FS::ReadAllText(FS::Join(temp.Text(), "missing")).has_value());
    // A folder can be opened and has a size of its own in the file system, yet both calls must
    // give no value for it rather than empty content or that size.
    EXPECT_FALSE(FS::ReadAllBytes(temp.Text()).has_value());
    EXPECT_FALSE(FS::FileSize(temp.Text()).has_value());
}

TEST(FileSystem, AWriteReplacesTheFileByRenameAndLeavesNoTemporaryFile) {
    TempFolder temp;
    std::string path = FS::Join(temp.Text(), "HotUpdateConfig.json");
    ASSERT_TRUE(FS::WriteAllText(path, "old content"));
    // A reader that opened the old file keeps reading the old file: the new
    // content arrives as a new file renamed over the name, never by
    // truncating and rewriting the old one.
    std::ifstream openedBefore(path, std::ios::binary);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    ASSERT_TRUE(FS::WriteAllText(path, "new"));
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // The stream above still holds the old file open, so its inode number cannot be given to a new
    // file. Equal numbers would mean that the old file was rewritten in place.
    EXPECT_NE(before.st_ino, after.st_ino);
    // This is the first read from the stream, so the text comes from the old file itself and not
    // from a buffer filled before the write.
    std::string oldSeen((std::istreambuf_iterator<char>(openedBefore)), std::istreambuf_iterator<char>());
    EXPECT_EQ(oldSeen, "old content");
    EXPECT_EQ(FS::ReadAllText(path), "new");
    // A temporary file left beside the target would show up here as a second name.
    EXPECT_EQ(FS::ListFiles(temp.Text()), std::vector<std::string>{path});
}

TEST(FileSystem, AReaderNeverSeesAPartlyWrittenFile) {
    TempFolder temp;
    std::string path = FS::Join(temp.Text(), "config.json");
    // The two texts differ in length and in letter, so a read that is empty, cut short or mixed
    // equals neither of them. 150000 letters b, for example, would count as torn.
    const std::string shortText(10, 'a');
    const std::string longText(200000, 'b');
    ASSERT_TRUE(FS::WriteAllText(path, shortText));
    std::atomic<bool> writing{true};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (writing.load()) {
            auto seen = FS::ReadAllText(path);
            // A read without a value counts as torn too: the rename replaces the name in one step,
            // so there must be no moment at which the path is missing.
            if (!seen || (*seen != shortText && *seen != longText)) torn.fetch_add(1);
        }
    });
    // Even rounds write the long text and odd ones the short, so each round changes the content,
    // starting with round 0 over the short text written before the loop.
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(FS::WriteAllText(path, i % 2 ? shortText : longText));
    }
    // The flag has to fall before the join, since the reader loops for as long as it is set.
    writing = false;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(FS::ListFiles(temp.Text()).size(), 1u);
}

TEST(FileSystem, AFailedWriteChangesNothing) {
    TempFolder temp;
    // No such folder.
    auto missingFolder = FS::WriteAllText(FS::Join(temp.Text(), "nope", "file.txt"), "x");
    EXPECT_FALSE(missingFolder);
    EXPECT_FALSE(missingFolder.Error().empty());
    EXPECT_EQ(missingFolder.SystemError(), ENOENT);  // so that a caller can tell a full disk apart
    // The target is a folder.
    std::string folder = FS::Join(temp.Text(), "folder");
    ASSERT_TRUE(FS::CreateDirectories(folder));
    // Here the folder to write into exists, but a file cannot be renamed over a folder, so the
    // failure has to leave the target standing and clear up the temporary file.
    EXPECT_FALSE(FS::WriteAllText(folder, "x"));
    EXPECT_TRUE(FS::DirectoryExists(folder));
    // ListFiles does not count the folder itself, so the only thing that could make this more than
    // 0 is a leftover of the failed write.
    EXPECT_EQ(FS::ListFiles(temp.Text()).size(), 0u);
}

TEST(FileSystem, ACopyReplacesItsTargetWholeOrNotAtAll) {
    TempFolder temp;
    std::string source = FS::Join(temp.Text(), "source.zip");
    std::string target = FS::Join(temp.Text(), "published", "Voices_1.zip");
    // Larger than one block of the copy, and not a multiple of it.
    std::string bytes(3 * 1024 * 1024 + 17, '\0');
    // The first term alone repeats after 256 bytes. The second shifts the pattern by one for each
    // 1024 bytes, so byte 0 is 0 while byte 1024 is 7168 + 1, which is 1 once cut to eight bits.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 1024);
    ASSERT_TRUE(FS::WriteAllText(source, bytes));
    ASSERT_TRUE(FS::CreateDirectories(FS::Join(temp.Text(), "published")));
    // The target exists already, so the copy has to replace it; the old text is also far shorter
    // than the new content.
    ASSERT_TRUE(FS::WriteAllText(target, "old"));
    ASSERT_TRUE(FS::CopyFile(source, target));
    EXPECT_EQ(FS::ReadAllText(target), bytes);
    EXPECT_EQ(FS::ListFiles(FS::Join(temp.Text(), "published")), std::vector<std::string>{target});

    // A source that cannot be read leaves the target as it was, and no
    // temporary file behind.
    EXPECT_FALSE(FS::CopyFile(FS::Join(temp.Text(), "missing.zip"), target));
    EXPECT_FALSE(FS::CopyFile(temp.Text(), target));  // a folder reads as nothing
    EXPECT_EQ(FS::ReadAllText(target), bytes);
    EXPECT_EQ(FS::ListFiles(FS::Join(temp.Text(), "published")), std::vector<std::string>{target});
}

TEST(FileSystem, FoldersAreListedCreatedAndDeleted) {
    TempFolder temp;
    std::string pack = FS::Join(temp.Text(), "pack");
    ASSERT_TRUE(FS::CreateDirectories(FS::Join(pack, "sub", "deeper")));
    ASSERT_TRUE(FS::CreateDirectories(pack));  // already there
    // Written before a.txt on purpose: the listings below must come back sorted by path, not in
    // the order of creation.
    ASSERT_TRUE(FS::WriteAllText(FS::Join(pack, "b.txt"), "b"));
    ASSERT_TRUE(FS::WriteAllText(FS::Join(pack, "a.txt"), "a"));
    ASSERT_TRUE(FS::WriteAllText(FS::Join(pack, "sub", "deeper", "c.txt"), "c"));

    // The listing gives full paths and only the files directly in the folder; sub is left out here
    // and appears in ListDirectories instead.
    EXPECT_EQ(FS::ListFiles(pack), (std::vector<std::string>{pack + "/a.txt", pack + "/b.txt"}));
    EXPECT_EQ(FS::ListDirectories(pack), std::vector<std::string>{pack + "/sub"});
    // The recursive listing holds files alone, so sub and deeper show only as parts of the path to
    // c.txt.
    EXPECT_EQ(FS::ListFilesRecursive(pack),
              (std::vector<std::string>{pack + "/a.txt", pack + "/b.txt", pack + "/sub/deeper/c.txt"}));
    EXPECT_TRUE(FS::ListFiles(FS::Join(temp.Text(), "missing")).empty());

    EXPECT_FALSE(FS::DeleteEmptyDirectory(pack));  // not empty
    // Deleting what is already gone counts as success, for files and for whole trees, so a caller
    // can repeat a clean-up without checking first.
    ASSERT_TRUE(FS::DeleteFile(FS::Join(pack, "a.txt")));
    ASSERT_TRUE(FS::DeleteFile(FS::Join(pack, "a.txt")));  // already gone
    EXPECT_FALSE(FS::FileExists(FS::Join(pack, "a.txt")));
    // DeleteFile refuses a folder; removing one takes DeleteEmptyDirectory or DeleteDirectoryTree.
    EXPECT_FALSE(FS::DeleteFile(FS::Join(pack, "sub")));  // a folder
    ASSERT_TRUE(FS::DeleteDirectoryTree(pack));
    EXPECT_FALSE(FS::Exists(pack));
    ASSERT_TRUE(FS::DeleteDirectoryTree(pack));  // already gone

    std::string empty = FS::Join(temp.Text(), "empty");
    ASSERT_TRUE(FS::CreateDirectories(empty));
    ASSERT_TRUE(FS::DeleteEmptyDirectory(empty));
    EXPECT_FALSE(FS::DirectoryExists(empty));
}

TEST(FileSystem, DeletingATreeRemovesLinksWithoutFollowingThem) {
    TempFolder temp;
    std::string outside = FS::Join(temp.Text(), "outside");
    std::string tree = FS::Join(temp.Text(), "tree");
    ASSERT_TRUE(FS::CreateDirectories(outside));
    ASSERT_TRUE(FS::CreateDirectories(tree));
    ASSERT_TRUE(FS::WriteAllText(FS::Join(outside, "keep.txt"), "keep"));
    // The link leads out of the tree to a folder with a file in it. A deletion that walked through
    // the link would take keep.txt with it.
    std::filesystem::create_directory_symlink(outside, FS::Join(tree, "link"));
    ASSERT_TRUE(FS::DeleteDirectoryTree(tree));
    EXPECT_FALSE(FS::Exists(tree));
    EXPECT_EQ(FS::ReadAllText(FS::Join(outside, "keep.txt")), "keep");
}

TEST(FileSystem, MoveRenamesAFile) {
    TempFolder temp;
    std::string from = FS::Join(temp.Text(), "from");
    std::string to = FS::Join(temp.Text(), "to");
    ASSERT_TRUE(FS::WriteAllText(from, "moved"));
    ASSERT_TRUE(FS::Move(from, to));
    EXPECT_FALSE(FS::Exists(from));
    EXPECT_EQ(FS::ReadAllText(to), "moved");
    // The source is gone by now, so a second move must fail even though the target is in place.
    EXPECT_FALSE(FS::Move(from, to));
}

TEST(FileSystem, FreeSpaceIsMeasuredAndCanBeOverridden) {
    TempFolder temp;
    float real = FS::FreeDiskMegabytes(temp.Text());
    EXPECT_GT(real, 0.0f);
    // A path that cannot be measured gives 0, the same number as a full disk.
    EXPECT_EQ(FS::FreeDiskMegabytes(FS::Join(temp.Text(), "does-not-exist")), 0.0f);
    // The override answers for any path, even /anywhere, which is never looked up. It stays until
    // nullopt clears it, so leaving it set would hand 10.5 to later callers in this process. 10.5
    // is exact as a float, which allows the plain comparison.
    FS::SetFreeSpaceOverride(10.5f);
    EXPECT_EQ(FS::FreeDiskMegabytes(temp.Text()), 10.5f);
    EXPECT_EQ(FS::FreeDiskMegabytes("/anywhere"), 10.5f);
    FS::SetFreeSpaceOverride(std::nullopt);
    EXPECT_GT(FS::FreeDiskMegabytes(temp.Text()), 0.0f);
}

// A name matches when a non-empty target is followed by .tmp-, digits, a dash and digits up to the
// very end, in lower case. a.tmp-12 lacks the second number and a.tmp-1-2x goes on after it. The
// largest 64-bit number, 18446744073709551615, must still match as the second one.
TEST(FileSystem, InterruptedWriteNamesAreTheWritersOwnTemporaryNamesOnly) {
    struct Case {
        std::string name;
        bool interrupted;
    } cases[] = {
        {"HotUpdateConfig.json.tmp-4242-0", true},
        {"AllPackData.txt.tmp-1-18446744073709551615", true},
        {"a.tmp-1-2", true},
        {".tmp-1-2", false},  // no target before the mark
        {"a.tmp-1-", false},
        {"a.tmp--2", false},
        {"a.tmp-x-2", false},
        {"a.tmp-1-2x", false},
        {"a.tmp-1-2.bak", false},
        {"a.tmp-12", false},
        {"a.temp-1-2", false},
        {"a.TMP-1-2", false},
        {"a-1-2", false},
        {"Temp", false},
        {"HotUpdateConfig.json", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(FS::IsInterruptedWriteName(c.name), c.interrupted) << c.name;
}

// A writer killed in the middle of its write (here by the file-size limit)
// leaves its temporary file. The clean-up finds exactly that file, and leaves
// every lookalike, folder and file in a subfolder alone.
TEST(FileSystem, TheLeftoverOfAKilledWriteIsDeletedAndNothingElse) {
    TempFolder temp;
    std::string target = FS::Join(temp.Text(), "HotUpdateConfig.json");
    ASSERT_TRUE(FS::WriteAllText(target, "installed"));
    // The write runs in a child process because the signal ends the whole process, and the child's
    // id is needed to recognise its file below.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only 1024 of the 65536 bytes fit under this limit. Writing on beyond it raises SIGXFSZ,
        // so the process dies before the rename and the target keeps its old text.
        struct rlimit limit {
            1024, 1024
        };
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::vector<uint8_t> content(64 * 1024, 'x');
        (void)FS::WriteAllBytes(target, content);  // SIGXFSZ ends the process in the write
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child whose write returned would have ended through _exit(0) and would fail here.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    std::vector<std::string> files = FS::ListFiles(temp.Text());
    ASSERT_EQ(files.size(), 2u);
    std::string leftover = files[0] == target ? files[1] : files[0];
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // It also fixes the meaning of the first number in the name: the writer's process id.
    EXPECT_EQ(leftover.rfind(target + ".tmp-" + std::to_string(child) + "-", 0), 0u) << leftover;

    // Each name breaks one rule: a second part that is no number, text after the numbers, no
    // target before the mark, and a matching name that lies in a subfolder.
    const std::vector<std::string> kept = {"notes.tmp-1-x", "x.tmp-1-2.bak", ".tmp-1-2", "Temp/pack.json.tmp-1-2"};
    for (const std::string& name : kept) {
        // Only the last name needs this, to make Temp; for the others the parent is the temporary
        // folder itself.
        std::filesystem::create_directories(std::filesystem::path(FS::Join(temp.Text(), name)).parent_path());
        ASSERT_TRUE(FS::WriteAllText(FS::Join(temp.Text(), name), "keep"));
    }
    // The folder and the link both have names that match, so what spares them is their kind, not
    // their name.
    ASSERT_TRUE(FS::CreateDirectories(FS::Join(temp.Text(), "Pack.tmp-1-2")));
    std::string linked = FS::Join(temp.Text(), "link.tmp-1-2");
    ASSERT_EQ(::symlink(target.c_str(), linked.c_str()), 0);

    auto deleted = FS::DeleteInterruptedWrites(temp.Text());
    ASSERT_TRUE(deleted) << deleted.Error();
    EXPECT_EQ(*deleted, std::vector<std::string>{leftover});
    EXPECT_FALSE(FS::Exists(leftover));
    EXPECT_EQ(FS::ReadAllText(target), "installed");
    for (const std::string& name : kept) EXPECT_EQ(FS::ReadAllText(FS::Join(temp.Text(), name)), "keep") << name;
    EXPECT_TRUE(FS::DirectoryExists(FS::Join(temp.Text(), "Pack.tmp-1-2")));
    EXPECT_TRUE(std::filesystem::is_symlink(linked));

    // Nothing left to delete; a missing folder holds nothing either.
    auto again = FS::DeleteInterruptedWrites(temp.Text());
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->empty());
    auto missing = FS::DeleteInterruptedWrites(FS::Join(temp.Text(), "missing"));
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->empty());
}

TEST(FileSystem, KindOfTellsWhatStandsAtAPathWithoutFollowingALink) {
    TempFolder temp;
    std::string file = FS::Join(temp.Text(), "file");
    std::string folder = FS::Join(temp.Text(), "folder");
    std::string link = FS::Join(temp.Text(), "link");
    ASSERT_TRUE(FS::WriteAllText(file, "x"));
    ASSERT_TRUE(FS::CreateDirectories(folder));
    // The link leads to a real folder, so following it would give Folder instead of Link.
    ASSERT_EQ(::symlink(folder.c_str(), link.c_str()), 0);
    EXPECT_EQ(FS::KindOf(file), FS::EntryKind::File);
    EXPECT_EQ(FS::KindOf(folder), FS::EntryKind::Folder);
    EXPECT_EQ(FS::KindOf(link), FS::EntryKind::Link);
    EXPECT_EQ(FS::KindOf(FS::Join(temp.Text(), "missing")), FS::EntryKind::None);
}

}  // namespace
