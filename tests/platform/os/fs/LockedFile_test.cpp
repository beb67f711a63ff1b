/*
 * Checks a file that is locked from Open until Close, within one process and between two. Open
 * creates the file or keeps its content, and refuses when another opener holds the lock;
 * IsHeldByAnother separates that refusal from ordinary system errors. The lock belongs to the open
 * object: it moves with it, and ends on Close or with the death of the process.
 */
#include "platform/os/fs/LockedFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/os/fs/FileSystem.h"
#include "support/TempFolder.h"

namespace {

namespace FS = Platform::FileSystem;
using FS::LockedFile;
using TestSupport::TempFolder;

std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(LockedFile, OpenCreatesTheFileAndKeepsTheContentOfAnExistingOne) {
    TempFolder temp;
    std::string path = FS::Join(temp.Text(), "partial.temp");
    {
        // The scope ends the first object's life before the file is opened again, and Close has
        // dropped its lock by then.
        auto file = LockedFile::Open(path);
        ASSERT_TRUE(file) << file.Error();
        EXPECT_TRUE(file->IsOpen());
        EXPECT_EQ(file->Path(), path);
        EXPECT_EQ(*file->Length(), 0);
        ASSERT_TRUE(file->WriteAt(0, Bytes("abc")));
        ASSERT_TRUE(file->WriteAt(3, Bytes("def")));
        EXPECT_TRUE(file->Close());
        EXPECT_FALSE(file->IsOpen());
        EXPECT_TRUE(file->Close()) << "closing a closed file is ok";
    }
    auto again = LockedFile::Open(path);
    ASSERT_TRUE(again) << again.Error();
    EXPECT_EQ(*again->Length(), 6);
    EXPECT_EQ(*again->ReadAll(), Bytes("abcdef"));
    ASSERT_TRUE(again->Truncate(2));
    EXPECT_EQ(*again->ReadAll(), Bytes("ab"));
    // Replace discards the old content, so the two bytes "ab" leave no trace in the four that
    // follow.
    ASSERT_TRUE(again->Replace("4242"));
    EXPECT_EQ(FS::ReadAllText(path), "4242");
}

TEST(LockedFile, ASecondOpenIsRefusedAsHeldByAnotherUntilTheFirstCloses) {
    TempFolder temp;
    std::string path = FS::Join(temp.Text(), "lock");
    auto first = LockedFile::Open(path);
    ASSERT_TRUE(first) << first.Error();
    ASSERT_TRUE(first->Replace("first"));

    // The refusal holds even inside one process, so two parts of the same program cannot both hold
    // the file.
    auto second = LockedFile::Open(path);
    ASSERT_FALSE(second);
    EXPECT_TRUE(LockedFile::IsHeldByAnother(second.GetFailure())) << second.Error();
    EXPECT_NE(second.Error().find(path), std::string::npos) << second.Error();
    EXPECT_EQ(FS::ReadAllText(path), "first") << "a refused open leaves the content alone";

    // Moving the file moves the lock with it; only closing drops it.
    LockedFile moved = std::move(*first);
    EXPECT_FALSE(first->IsOpen());
    // The moved-from object is closed, but the lock lives on in its new owner, so this open must
    // still fail.
    EXPECT_FALSE(LockedFile::Open(path));
    ASSERT_TRUE(moved.Close());
    auto third = LockedFile::Open(path);
    EXPECT_TRUE(third) << third.Error();
}

// Another process sees the lock, and gets it once the holder has ended,
// however it ended.
TEST(LockedFile, AnotherProcessIsRefusedWhileTheHolderLivesAndGetsTheLockAfterItDies) {
    TempFolder temp;
    std::string path = FS::Join(temp.Text(), "lock");
    int ready[2];
    // The pipe sets the order: the parent waits for the child's answer, or it might open the file
    // first and take the lock itself.
    ASSERT_EQ(::pipe(ready), 0);
    pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::close(ready[0]);
        auto file = LockedFile::Open(path);
        char answer = file ? 'y' : 'n';
        (void)!::write(ready[1], &answer, 1);
        ::pause();  // until killed; the lock is never released by hand
        ::_exit(0);
    }
    ::close(ready[1]);
    char answer = 0;
    // This blocks until the child has tried to open the file. The answer 'y' means the lock is
    // held, and 'n' that the test's setup failed.
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(answer, 'y');

    auto refused = LockedFile::Open(path);
    EXPECT_FALSE(refused);
    // EXPECT_FALSE lets the test go on after a mismatch, so the failure is asked for just when
    // there is one.
    if (!refused) {
        EXPECT_TRUE(LockedFile::IsHeldByAnother(refused.GetFailure())) << refused.Error();
    }

    ::kill(holder, SIGKILL);
    int status = 0;
    // Sending the signal does not wait for the process to end. After waitpid has returned, the
    // child's descriptors are closed and its lock is gone, so the next open cannot race with it.
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    auto taken = LockedFile::Open(path);
    EXPECT_TRUE(taken) << taken.Error();
}

TEST(LockedFile, FailuresCarryTheSystemsErrorAndAreNotMistakenForAHeldLock) {
    TempFolder temp;
    struct Case {
        const char* what;
        std::string path;
        int systemError;
    } cases[] = {
        {"missing folder", FS::Join(temp.Text(), "absent/lock"), ENOENT},
        {"a folder", temp.Text(), EISDIR},
    };
    for (const Case& c : cases) {
        auto file = LockedFile::Open(c.path);
        ASSERT_FALSE(file) << c.what;
        EXPECT_EQ(file.SystemError(), c.systemError) << c.what << ": " << file.Error();
        EXPECT_FALSE(LockedFile::IsHeldByAnother(file.GetFailure())) << c.what;
    }
    EXPECT_FALSE(FS::Exists(FS::Join(temp.Text(), "absent"))) << "the folder is never made";

    // An object that was never opened fails each operation on content, yet Close succeeds, as it
    // does on a file closed before.
    LockedFile closed;
    EXPECT_FALSE(closed.Length());
    EXPECT_FALSE(closed.ReadAll());
    EXPECT_FALSE(closed.WriteAt(0, Bytes("x")));
    EXPECT_FALSE(closed.Truncate());
    EXPECT_TRUE(closed.Close());
}

}  // namespace
