/*
 * Runs small real programs, mostly /bin/sh scripts and sleep, through ChildProcess and checks
 * their output, exit codes, signals and start errors. The bounds of 30 seconds are upper limits
 * for a slow machine, as the calls return as soon as the line or the end arrives. Tests that need
 * files make them in a temporary folder, and the one for FindProgram changes PATH for the whole
 * process while it looks names up.
 */
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/Files.h"
#include "support/TempFolder.h"

namespace {

using TestSupport::ChildProcess;
using TestSupport::Stream;
namespace fs = std::filesystem;

// Overwrites any arguments in options. ChildProcess cannot be copied, so the return must stay a
// plain temporary that is built directly in the caller's variable.
ChildProcess Shell(const std::string& script, ChildProcess::Options options = {}) {
    options.arguments = {"/bin/sh", "-c", script};
    return ChildProcess(std::move(options));
}

TEST(ChildProcessTest, ItsOutputIsReadLineByLineAndItsExitCodeIsGiven) {
    ChildProcess child = Shell("echo one; echo two; echo three; exit 3");
    ASSERT_TRUE(child.Started()) << child.Error();
    EXPECT_EQ(child.ReadLine(30), "one");
    // This reads past "two", which no later ReadLine would return; the Output check below shows
    // that it is still recorded.
    EXPECT_EQ(child.WaitForLine("thr", 30), "three");
    EXPECT_EQ(child.Wait(30), 3);
    EXPECT_EQ(child.EndSignal(), 0);
    EXPECT_EQ(child.Output(), "one\ntwo\nthree\n");
}

TEST(ChildProcessTest, ItRunsInItsFolderWithItsOwnEnvironmentEntries) {
    TestSupport::TempFolder folder("child_process");
    ChildProcess child =
        Shell("echo \"$CHILD_VALUE\"; pwd", {.environment = {"CHILD_VALUE=from the test"}, .folder = folder.Path()});
    ASSERT_TRUE(child.Started()) << child.Error();
    EXPECT_EQ(child.Wait(30), 0);
    // canonical resolves symbolic links in the temporary folder's path, because pwd is expected to
    // print the real path.
    EXPECT_EQ(child.Output(), "from the test\n" + fs::canonical(folder.Path()).string() + "\n");
}

TEST(ChildProcessTest, ItsStreamsGoToFilesAndComeFromThem) {
    TestSupport::TempFolder folder("child_process");
    fs::path input = folder.Path() / "in.txt", out = folder.Path() / "out.txt", log = folder.Path() / "log.txt";
    TestSupport::WriteFile(input, "typed\n");
    TestSupport::WriteFile(log, "earlier\n");
    {
        // The shared file offset matters here: cat writes 6 bytes and the error text follows at
        // offset 6 instead of overwriting them.
        ChildProcess child =
            Shell("cat; echo to-error >&2",
                  {.input = Stream::FromFile(input), .output = Stream::ToFile(out), .error = Stream::SameAsOutput()});
        EXPECT_EQ(child.Wait(30), 0);
    }
    EXPECT_EQ(TestSupport::ReadText(out), "typed\nto-error\n");
    {
        ChildProcess child = Shell("echo later >&2", {.output = Stream::Null(), .error = Stream::AppendTo(log)});
        EXPECT_EQ(child.Wait(30), 0);
    }
    EXPECT_EQ(TestSupport::ReadText(log), "earlier\nlater\n");
}

TEST(ChildProcessTest, AChildPastItsBoundIsKilled) {
    ChildProcess child({.arguments = {"/bin/sleep", "60"}});
    ASSERT_TRUE(child.Started()) << child.Error();
    EXPECT_FALSE(child.HasEnded());
    // On time-out Wait returns none although it has killed and reaped the child, so the signal has
    // to be asked for with EndSignal.
    EXPECT_EQ(child.Wait(0.1), std::nullopt);
    EXPECT_TRUE(child.HasEnded());
    EXPECT_EQ(child.EndSignal(), SIGKILL);
}

TEST(ChildProcessTest, StopEndsItWithSigtermAndKillWithSigkill) {
    ChildProcess stopped({.arguments = {"/bin/sleep", "60"}});
    // sleep ends on SIGTERM at once, so the 30 seconds are not used up and the result is 128 + 15
    // = 143.
    EXPECT_EQ(stopped.Stop(30), 128 + SIGTERM);
    EXPECT_EQ(stopped.EndSignal(), SIGTERM);
    ChildProcess killed({.arguments = {"/bin/sleep", "60"}});
    EXPECT_EQ(killed.Kill(), 128 + SIGKILL);
    EXPECT_EQ(killed.EndSignal(), SIGKILL);
}

TEST(ChildProcessTest, AProgramThatCannotBeRunIsNotStartedAndSaysWhy) {
    ChildProcess missing({.arguments = {"/nonexistent/program"}});
    EXPECT_FALSE(missing.Started());
    EXPECT_NE(missing.Error().find("cannot run the program"), std::string::npos) << missing.Error();
    // No child exists, so this returns at once instead of after a second.
    EXPECT_EQ(missing.Wait(1), std::nullopt);
    // The folder is entered before exec, so this fails at that step although /bin/true could be
    // run.
    ChildProcess noFolder({.arguments = {"/bin/true"}, .folder = "/nonexistent/folder"});
    EXPECT_FALSE(noFolder.Started());
    EXPECT_NE(noFolder.Error().find("working folder"), std::string::npos) << noFolder.Error();
}

// PATH's folders are searched in order, passing over a file that cannot be
// run; a name with a folder in it is not looked up.
TEST(ChildProcessTest, FindProgramLooksANameUpInThePathLikeAShell) {
    TestSupport::TempFolder folder("child_process");
    fs::path first = folder.Path() / "first", second = folder.Path() / "second";
    // WriteFile sets no execute permission, so the first folder holds the right name but must be
    // passed over.
    TestSupport::WriteFile(first / "probe-tool", "not a program");
    TestSupport::WriteFile(second / "probe-tool", "#!/bin/sh\necho from second\n");
    fs::permissions(second / "probe-tool", fs::perms::owner_all);
    std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (first.string() + ":" + second.string() + ":/bin").c_str(), 1);
    fs::path found = TestSupport::FindProgram("probe-tool");
    fs::path missing = TestSupport::FindProgram("no-such-probe-tool");
    fs::path withFolder = TestSupport::FindProgram("second/probe-tool");
    ::setenv("PATH", saved.c_str(), 1);

    EXPECT_EQ(found, second / "probe-tool");
    EXPECT_TRUE(missing.empty()) << missing;
    EXPECT_TRUE(withFolder.empty()) << withFolder;
    ChildProcess child({.arguments = {found.string()}});
    EXPECT_EQ(child.Wait(30), 0) << child.Error();
    EXPECT_EQ(child.Output(), "from second\n");
}

TEST(ChildProcessTest, OnATerminalItsOutputIsReadLikeThePipe) {
    // The exit code is 0 only if input and output are both terminals. The prompt has no newline,
    // so it also covers an unfinished last line, and no line ending is there for the terminal to
    // change.
    ChildProcess child = Shell("test -t 0 && test -t 1 && printf 'prompt: '", {.terminal = true});
    ASSERT_TRUE(child.Started()) << child.Error();
    EXPECT_EQ(child.Wait(30), 0);
    EXPECT_EQ(child.Output(), "prompt: ");
}

}  // namespace
