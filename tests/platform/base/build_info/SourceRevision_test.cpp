// The revision --version names: from git in a checkout, from the line `git
// archive` fills in for a source archive, "unknown" for neither.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/base/build_info/BuildInfo.h"
#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// Runs the build's revision script on a source tree; the header it writes.
std::string RevisionHeader(const fs::path& source, const fs::path& output) {
    // With -P, CMake runs the script alone, without configuring a project, so a bare folder will
    // do as the source tree.
    TestSupport::ChildProcess cmake(
        {.arguments = {CMAKE_COMMAND_PATH, "-DSOURCE_DIR=" + source.string(), "-DOUTPUT=" + output.string(),
                       "-DVERSION=1.2.3", "-P",
                       (fs::path(LAUNCHER_SOURCE_DIR) / "cmake" / "SourceRevision.cmake").string()},
         .output = TestSupport::Stream::Null(),
         .error = TestSupport::Stream::Null()});
    // A script that fails or hangs is reported here, before its output is read.
    EXPECT_EQ(cmake.Wait(60), 0);
    return TestSupport::ReadText(output);
}

TEST(SourceRevision, TheExecutablesNameTheirVersionAndRevision) {
    EXPECT_EQ(Platform::BuildInfo::Version(), PROJECT_VERSION_TEXT);
    // The value depends on the tree the build came from, so only its presence can be checked.
    EXPECT_FALSE(Platform::BuildInfo::SourceRevision().empty());
    // For example "launcher 1.2.3 (revision 0123456789ab)".
    EXPECT_EQ(Platform::BuildInfo::VersionLine("launcher"), "launcher " + Platform::BuildInfo::Version() +
                                                                " (revision " + Platform::BuildInfo::SourceRevision() +
                                                                ")");
}

TEST(SourceRevision, ASourceArchiveWithoutGitNamesTheRevisionItWasMadeFrom) {
    TestSupport::TempFolder temp{"source_revision"};
    fs::path source = temp.Path() / "launcher-1.2.3";
    // As `git archive` writes it: the line filled in, no .git.
    TestSupport::WriteFile(source / "cmake" / "source-revision.txt",
                           "# The commit a source archive was made from.\n0123456789abcdef0123456789abcdef01234567\n");
    // Each run writes to a header of its own, so a result cannot come from an earlier run.
    std::string header = RevisionHeader(source, temp.Path() / "a.h");
    EXPECT_THAT(header, ::testing::HasSubstr("#define LAUNCHER_VERSION \"1.2.3\""));
    // The comment line is skipped and the 40 digits are cut to the first 12.
    EXPECT_THAT(header, ::testing::HasSubstr("#define LAUNCHER_SOURCE_REVISION \"0123456789ab\""));

    // A copy of the tree from neither git nor an archive.
    TestSupport::WriteFile(source / "cmake" / "source-revision.txt", "# comment\n$Format:%H$\n");
    // The placeholder is still in git's unexpanded form, so it names no commit and must not be
    // taken for one.
    EXPECT_THAT(RevisionHeader(source, temp.Path() / "b.h"),
                ::testing::HasSubstr("#define LAUNCHER_SOURCE_REVISION \"unknown\""));
    // A tree without the file at all gets the same answer, and the script still exits with
    // success.
    fs::remove(source / "cmake" / "source-revision.txt");
    EXPECT_THAT(RevisionHeader(source, temp.Path() / "c.h"),
                ::testing::HasSubstr("#define LAUNCHER_SOURCE_REVISION \"unknown\""));
}

TEST(SourceRevision, TheHeaderIsRewrittenOnlyWhenItsTextChanges) {
    TestSupport::TempFolder temp{"source_revision"};
    fs::path source = temp.Path() / "src";
    TestSupport::WriteFile(source / "cmake" / "source-revision.txt", "abcdefabcdefabcdef\n");
    fs::path header = temp.Path() / "BuildRevision.h";
    RevisionHeader(source, header);
    auto written = fs::last_write_time(header);
    // Moved back an hour so that a rewrite would show even where file times are coarse; two runs
    // in quick succession could otherwise carry the same time.
    fs::last_write_time(header, written - std::chrono::hours(1));
    RevisionHeader(source, header);
    // The text was the same, so the header was left untouched and kept its old time. A new time
    // would make the build recompile whatever includes it.
    EXPECT_EQ(fs::last_write_time(header), written - std::chrono::hours(1));
}

}  // namespace
