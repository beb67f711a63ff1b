/*
 * Runs the staged install of a release against real folders below the temp directory: switching
 * stages into place, recovering after a kill, rolling back, and ending a trial. SetUp lays out an
 * installed release and a staged one, and tests compare the whole data folder with the old or the
 * new file map. Kills are real: a forked child runs the action and dies at a named crash point,
 * then the parent acts as the next launch on the files left behind. Nothing but those files passes
 * from child to parent, which is why each step makes a new StagedInstall.
 */
#include "hot_update/StagedInstall.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "support/Files.h"

namespace fs = std::filesystem;
using Framework::Inner::FailedRelease;
using Framework::Inner::StagedInstall;
using Framework::Inner::TrialRecord;
using TestSupport::FilesBelow;
using TestSupport::ReadText;
using TestSupport::WriteFile;

namespace {

// Every file of the data folder outside the staged install's own folders,
// relative path -> content: what the device holds.
std::map<std::string, std::string> Installed(const fs::path& data) {
    // Comparing whole maps also catches files that should have gone, not just missing ones.
    // FailedReleases.json is left out because it outlives a rollback and would otherwise make the
    // restored release differ from the old one.
    std::map<std::string, std::string> files;
    for (const auto& [path, content] : FilesBelow(data))
        if (path.rfind("Staging/", 0) != 0 && path.rfind("Previous/", 0) != 0 && path != "FailedReleases.json")
            files[path] = content;
    return files;
}

class StagedInstallTest : public ::testing::Test {
protected:
    // Tests also call this inside loops to start over, so it first deletes whatever the last round
    // left. The process id and test name keep tests that run at the same time in separate folders;
    // a forked child keeps using the parent's path because it was computed before the fork.
    void SetUp() override {
        data = fs::temp_directory_path() / ("staged-install-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(data);
        // The release installed now: packs A, B and D.
        WriteFile(data / "A/a.txt", "A old");
        WriteFile(data / "A/sub/deep.txt", "A deep old");
        WriteFile(data / "B/b.txt", "B");
        WriteFile(data / "D/d.txt", "D");
        WriteFile(data / "HotUpdateConfig.json", "config old");
        oldRelease = Installed(data);
        // The new release: A changed, C new, B unchanged, D dropped.
        WriteFile(data / "Staging/A/a.txt", "A new");
        // This file did not change but is staged all the same: a switch replaces the folder of A
        // as a whole, so the stage has to be complete.
        WriteFile(data / "Staging/A/sub/deep.txt", "A deep old");
        WriteFile(data / "Staging/C/c.txt", "C new");
        newRelease = {{"A/a.txt", "A new"},
                      {"A/sub/deep.txt", "A deep old"},
                      {"B/b.txt", "B"},
                      {"C/c.txt", "C new"},
                      {"HotUpdateConfig.json", "config new"}};
        trial.release.sha256 = "feed";
        trial.release.releaseNumber = 8;
        trial.previous.releaseNumber = 7;
        // The text that EndTrial writes to HotUpdateRelease.json, compared later byte for byte.
        trial.pendingReleaseRecord = "{\"releaseNumber\":8}\n";
    }
    void TearDown() override { fs::remove_all(data); }

    StagedInstall Install() const { return StagedInstall(data.string()); }
    // A and C come from their stages, D is dropped, and B is named in neither list and so stays
    // where it is.
    Platform::Status Switch() const { return Install().Switch({"A", "C"}, {"D"}, "config new", trial); }

    // Runs the action in a child process that the crash point kills; true
    // when the point was reached (the child died by SIGKILL).
    static bool KilledAt(const std::string& point, const std::function<void()>& action) {
        // The child gets a copy of the fixture, and the crash point is set only in its
        // environment, so the parent can never be killed by it. It leaves through _exit, which
        // skips destructors and the test framework's own shutdown.
        pid_t child = ::fork();
        if (child == 0) {
            ::setenv("LAUNCHER_CRASH_AT", point.c_str(), 1);
            action();
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // An ordinary exit gives false whatever its code, meaning the crash point was not reached.
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

    fs::path data;
    std::map<std::string, std::string> oldRelease;
    std::map<std::string, std::string> newRelease;
    TrialRecord trial;
};

TEST_F(StagedInstallTest, ASwitchPutsTheStagesInPlaceAndKeepsWhatItReplaced) {
    ASSERT_TRUE(Switch()) << Switch().Error();
    EXPECT_EQ(Installed(data), newRelease);
    EXPECT_EQ(ReadText(data / "Previous/A/a.txt"), "A old");
    EXPECT_EQ(ReadText(data / "Previous/D/d.txt"), "D");
    EXPECT_EQ(ReadText(data / "Previous/HotUpdateConfig.json"), "config old");
    // B was neither replaced nor dropped, so there is nothing of it to keep.
    EXPECT_FALSE(fs::exists(data / "Previous/B"));
    EXPECT_FALSE(fs::exists(data / "Staging"));
    std::optional<TrialRecord> onTrial = Install().ReadTrial();
    ASSERT_TRUE(onTrial);
    EXPECT_EQ(onTrial->release.sha256, "feed");
    // The fixture leaves both pack lists of the record empty; Switch fills them from its
    // arguments, and a rollback works from the record read back here.
    EXPECT_EQ(onTrial->switchedPacks, (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(onTrial->droppedPacks, (std::vector<std::string>{"D"}));
}

// A kill at any step of the switch, then the next launch's recovery: the
// device holds the whole new release (the journal is written before the
// first rename) or, killed before it, the whole old one.
TEST_F(StagedInstallTest, AKillAtAnyStepOfTheSwitchLeavesTheWholeOldOrTheWholeNewRelease) {
    int killed = 0;
    for (const char* point : {"switch.journal", "switch.move", "switch.trial", "switch.config"}) {
        // The number after the colon picks which passing of the point kills. Counting goes up
        // until the child survives: switch.move is passed four times (old A out, new A in, C in, D
        // out), so the fifth run ends the loop.
        for (int count = 1; count <= 8; ++count) {
            // The previous round used up its stages, so every kill needs a fresh layout.
            SetUp();
            std::string at = std::string(point) + ":" + std::to_string(count);
            if (!KilledAt(at, [this] { (void)Switch(); })) break;
            ++killed;
            Platform::Result<StagedInstall::Recovery> recovered = Install().Recover();
            ASSERT_TRUE(recovered) << at << ": " << recovered.Error();
            EXPECT_EQ(*recovered, StagedInstall::Recovery::Finished) << at;
            EXPECT_EQ(Installed(data), newRelease) << "killed at " << at;
            EXPECT_TRUE(Install().ReadTrial()) << at;
            EXPECT_EQ(ReadText(data / "Previous/A/a.txt"), "A old") << at;
        }
    }
    // Made up of 1 + 4 + 1 + 1. A step added to the switch or taken from it changes this sum, and
    // the exact count makes sure that no crash point silently stops being hit.
    EXPECT_EQ(killed, 7);  // the journal, four renames, the trial and the configuration
}

TEST_F(StagedInstallTest, AJournalWhoseStageWasLostIsUndone) {
    ASSERT_TRUE(KilledAt("switch.move:1", [this] { (void)Switch(); }));
    // The journal is already written, but without the stage of C the new release can no longer be
    // completed, so the only whole release within reach is the old one.
    fs::remove_all(data / "Staging/C");
    Platform::Result<StagedInstall::Recovery> recovered = Install().Recover();
    ASSERT_TRUE(recovered) << recovered.Error();
    EXPECT_EQ(*recovered, StagedInstall::Recovery::Undone);
    EXPECT_EQ(Installed(data), oldRelease);
    // A journal left here would describe a switch that has just been undone.
    EXPECT_FALSE(fs::exists(data / "Staging/switch.json"));
}

TEST_F(StagedInstallTest, StagesWithoutAJournalAreRemovedAndTheInstalledReleaseStays) {
    Platform::Result<StagedInstall::Recovery> recovered = Install().Recover();
    ASSERT_TRUE(recovered);
    // None speaks of the switch, not of the cleaning: no journal was found, so there was nothing
    // to finish or undo, though the loose stages are still removed.
    EXPECT_EQ(*recovered, StagedInstall::Recovery::None);
    EXPECT_FALSE(fs::exists(data / "Staging"));
    EXPECT_EQ(Installed(data), oldRelease);
}

// The rollback, killed at any step and recovered, or run whole: the old
// release is back, and the failed one is recorded.
TEST_F(StagedInstallTest, ARollbackKilledAtAnyStepEndsWithTheWholeOldRelease) {
    int killed = 0;
    // The name "none" is no crash point of the rollback, so that child runs it whole. A point the
    // rollback does not pass ends the same way, as a run without a kill, and moves on to the next
    // name.
    for (const char* point : {"rollback.move", "switch.trial", "switch.config", "none"}) {
        for (int count = 1; count <= 8; ++count) {
            SetUp();
            ASSERT_TRUE(Switch());
            std::optional<TrialRecord> onTrial = Install().ReadTrial();
            ASSERT_TRUE(onTrial);
            // The digest matches the release on trial; FindFailed looks the record up by it
            // further down.
            FailedRelease failed{"feed", 8, "the game's code: bad module", "2027-01-04T15:00:00Z"};
            std::string at = std::string(point) + ":" + std::to_string(count);
            // Not killed: the child ran the whole rollback.
            bool wasKilled = KilledAt(at, [&] {
                Platform::Result<std::string> restored = Install().RollBack(*onTrial, failed);
                // RollBack hands back the text of the configuration it restored.
                if (!restored || *restored != "config old") ::_exit(1);
            });
            if (wasKilled) {
                ++killed;
                Platform::Result<StagedInstall::Recovery> recovered = Install().Recover();
                ASSERT_TRUE(recovered) << at << ": " << recovered.Error();
            }
            // The same checks hold for both paths, since a recovered rollback must be
            // indistinguishable from one that was never interrupted.
            EXPECT_EQ(Installed(data), oldRelease) << "killed at " << at;
            EXPECT_FALSE(Install().ReadTrial()) << at;
            EXPECT_FALSE(fs::exists(data / "Previous")) << at;
            std::optional<FailedRelease> recorded = Install().FindFailed("feed");
            ASSERT_TRUE(recorded) << at;
            EXPECT_EQ(recorded->releaseNumber, 8);
            if (!wasKilled) break;
        }
    }
    EXPECT_GE(killed, 4);
}

TEST_F(StagedInstallTest, AHealthyReleaseRaisesTheFloorThenDropsWhatItKept) {
    ASSERT_TRUE(Switch());
    std::optional<TrialRecord> onTrial = Install().ReadTrial();
    ASSERT_TRUE(onTrial);
    // During the trial the floor stays unwritten, so a release that fails does not raise the
    // lowest number accepted.
    EXPECT_FALSE(fs::exists(data / "HotUpdateRelease.json"));
    EXPECT_FALSE(Install().TrialEndedAlready(*onTrial));
    // Killed after the floor: the next launch sees the trial ended.
    ASSERT_TRUE(KilledAt("healthy.floor", [&] { (void)Install().EndTrial(*onTrial); }));
    EXPECT_EQ(ReadText(data / "HotUpdateRelease.json"), onTrial->pendingReleaseRecord);
    // The written floor is what marks the trial as over. Running EndTrial again must therefore
    // finish the job, here removing Previous, instead of failing on a half-ended trial.
    EXPECT_TRUE(Install().TrialEndedAlready(*onTrial));
    ASSERT_TRUE(Install().EndTrial(*onTrial));
    EXPECT_FALSE(fs::exists(data / "Previous"));
    EXPECT_EQ(Installed(data).at("HotUpdateConfig.json"), "config new");
}

// A second release switched in while the first is on trial: a rollback
// goes back to the last healthy release, not to the one on trial.
TEST_F(StagedInstallTest, ASwitchOverAReleaseOnTrialKeepsTheLastHealthyOne) {
    ASSERT_TRUE(Switch());
    WriteFile(data / "Staging/B/b.txt", "B newer");
    WriteFile(data / "Staging/C/c.txt", "C newer");
    TrialRecord second = trial;
    second.release.sha256 = "beef";
    // This switch names neither A nor D, so what the first switch kept of them has to stay in
    // Previous. B is replaced for the first time and its old files join them; C was itself new in
    // the first switch and has no healthy version to keep.
    ASSERT_TRUE(Install().Switch({"B", "C"}, {}, "config newer", second));
    EXPECT_EQ(ReadText(data / "B/b.txt"), "B newer");
    std::optional<TrialRecord> onTrial = Install().ReadTrial();
    ASSERT_TRUE(onTrial);
    EXPECT_EQ(onTrial->release.sha256, "beef");
    EXPECT_EQ(onTrial->previous.releaseNumber, 7);
    ASSERT_TRUE(Install().RollBack(*onTrial, {"beef", 9, "crashed", "2027-01-04T15:00:00Z"}));
    // A and D come back from the first switch and B from the second, C disappears, and the
    // configuration is "config old", not the "config new" that was on trial.
    EXPECT_EQ(Installed(data), oldRelease);
}

TEST_F(StagedInstallTest, InstalledFilesAreLinkedIntoAFreshStage) {
    // SetUp has also staged files for A. FreshStage must clear all of them, or the exact
    // comparison below would find more than the one linked file.
    WriteFile(data / "Staging/A/stale.txt", "left by a killed run");
    StagedInstall install = Install();
    ASSERT_TRUE(install.FreshStage("A"));
    Platform::Result<StagedInstall::Linked> linked = install.LinkInstalledFiles("A", {"sub/deep.txt", "gone.txt"});
    ASSERT_TRUE(linked) << linked.Error();
    // The file gone.txt is not installed. It is passed over without an error and left out of the
    // count, so a caller can compare the count with what it asked for.
    EXPECT_EQ(linked->files, 1);
    EXPECT_EQ(FilesBelow(data / "Staging/A"), (std::map<std::string, std::string>{{"sub/deep.txt", "A deep old"}}));
    struct stat staged {
    }, installed{};
    ASSERT_EQ(::stat((data / "Staging/A/sub/deep.txt").c_str(), &staged), 0);
    ASSERT_EQ(::stat((data / "A/sub/deep.txt").c_str(), &installed), 0);
    // Equal inode numbers mean a hard link and not a copy, hence no copied bytes. Both names then
    // share one content: writing into the staged file in place would change the installed release
    // as well.
    EXPECT_EQ(staged.st_ino, installed.st_ino);
    EXPECT_EQ(linked->copiedBytes, 0);
}

}  // namespace
