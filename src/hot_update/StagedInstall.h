#pragma once

// The data folder's side of a staged install: the stages a release is built
// in, the switch that puts it in place, the trial it is on until it is known
// to work, the rollback to the release before it, and the record of the
// releases that failed on this device. Files and folders only: no engine, no
// dialog, no log (the caller logs what it returns).
//
// The layout, in the data folder:
//   Staging/<AssetName>/   a pack being built; the installed one is untouched
//   Staging/switch.json    the journal of a switch or a rollback under way
//   Staging/Discarded/     folders a switch or rollback puts aside
//   Previous/<AssetName>/  the folders the release on trial replaced or dropped
//   Previous/HotUpdateConfig.json  the configuration a rollback restores
//   Previous/trial.json    the release on trial (TrialRecord)
//   FailedReleases.json    the releases that failed here (FailedReleaseList)
//
// A switch or rollback is a list of renames within the data folder, written
// to the journal (atomically) before the first one. Each rename is done when
// its source is gone and its target stands, so a journal is finished from
// wherever a kill left it: the device then holds the whole old release or
// the whole new one, never a mix. Only when a source and its target are both
// gone (a stage lost) is the journal undone instead, rename by rename.
//
// Main thread, or a worker the caller waits for; one caller at a time.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/os/json/Json.h"

namespace Framework::Inner {

inline constexpr const char* StagingFolderName = "Staging";
inline constexpr const char* PreviousFolderName = "Previous";
inline constexpr const char* FailedReleasesFileName = "FailedReleases.json";

// Which release a configuration is: the SHA-256 of its text as the service
// sent it, its number when it was signed, and its versions for people.
struct ReleaseIdentity {
    std::string sha256;
    std::optional<int64_t> releaseNumber;
    std::string gameVer;
    int32_t versionAccumulate = 0;

    // "release 8" for a signed release, else "release 1.0.1 (2)".
    std::string Text() const;
};
LAUNCHER_JSON_RECORD(ReleaseIdentity, sha256, releaseNumber, gameVer, versionAccumulate)

// The release on trial ("Previous/trial.json").
struct TrialRecord {
    ReleaseIdentity release;
    // What a rollback goes back to.
    ReleaseIdentity previous;
    // The packs whose folders the trial's switches put in place, and the
    // packs they dropped into "Previous/".
    std::vector<std::string> switchedPacks;
    std::vector<std::string> droppedPacks;
    // The text of the release record ("HotUpdateRelease.json") to write when
    // the release is healthy, which raises the signed floor; empty when the
    // release is not signed.
    std::string pendingReleaseRecord;
    // Launches that began the release's hand-over while it was on trial.
    int32_t starts = 0;
};
LAUNCHER_JSON_RECORD(TrialRecord, release, previous, switchedPacks, droppedPacks, pendingReleaseRecord, starts)

struct FailedRelease {
    std::string sha256;
    std::optional<int64_t> releaseNumber;
    std::string reason;
    std::string time;  // UTC, "2027-01-04T15:00:00Z"
};
LAUNCHER_JSON_RECORD(FailedRelease, sha256, releaseNumber, reason, time)

struct FailedReleaseList {
    std::vector<FailedRelease> releases;
};
LAUNCHER_JSON_RECORD(FailedReleaseList, releases)

// One rename of a journal, relative to the data folder.
struct SwitchRename {
    std::string from;
    std::string to;
};
LAUNCHER_JSON_RECORD(SwitchRename, from, to)

// The journal ("Staging/switch.json").
struct SwitchJournal {
    std::vector<SwitchRename> renames;
    // The installed configuration once the renames are done.
    std::string configText;
    // The trial record to write once the renames are done; none: a
    // rollback, which removes the trial and "Previous/".
    std::optional<TrialRecord> trial;
};
LAUNCHER_JSON_RECORD(SwitchJournal, renames, configText, trial)

class StagedInstall {
public:
    explicit StagedInstall(std::string dataFolder) : dataFolder(std::move(dataFolder)) {}

    std::string StagePath(const std::string& assetName) const;
    std::string InstalledPath(const std::string& assetName) const;

    // A fresh, empty stage for the pack (whatever an earlier run left there
    // is removed).
    Platform::Status FreshStage(const std::string& assetName) const;

    struct Linked {
        int64_t files = 0;
        int64_t bytes = 0;        // of the files linked or copied
        int64_t copiedBytes = 0;  // of those copied (no hard links here)
    };
    // Puts each listed file of the installed pack into its stage, as a hard
    // link where the file system allows it, else a copy. A file that is not
    // in the installed folder is left out (the caller fetches it).
    Platform::Result<Linked> LinkInstalledFiles(const std::string& assetName,
                                                const std::vector<std::string>& fileNames) const;

    // Puts the staged packs in place and moves the dropped ones to
    // "Previous/", with the journal, then writes the trial record (the packs
    // listed in it are added to) and the installed configuration. The
    // configuration installed now is kept as "Previous/HotUpdateConfig.json"
    // unless a release on trial already kept the last healthy one. On a
    // failure everything done is undone and the failure returned.
    Platform::Status Switch(const std::vector<std::string>& stagedPacks, const std::vector<std::string>& droppedPacks,
                            const std::string& configText, TrialRecord trial) const;

    enum class Recovery { None, Finished, Undone };
    // A journal left by a killed switch or rollback: finished, or undone
    // when a stage was lost. Leftover stages without a journal are removed.
    Platform::Result<Recovery> Recover() const;

    // The release on trial; none when none is (or its record is unreadable).
    std::optional<TrialRecord> ReadTrial() const;
    Platform::Status WriteTrial(const TrialRecord& trial) const;
    // True when the trial's release was found healthy but a kill came before
    // its end was done: its release record is written already.
    bool TrialEndedAlready(const TrialRecord& trial) const;
    // The release is healthy: its release record is written (the floor
    // rises), then the trial and "Previous/" are removed.
    Platform::Status EndTrial(const TrialRecord& trial) const;

    // Forgets the trial and what it kept ("Previous/").
    Platform::Status DiscardTrial() const;

    // Goes back to the release before the one on trial: records the failed
    // release, puts "Previous/" back in place by a journal, restores the
    // previous configuration and removes the trial. The previous
    // configuration's text, or why not.
    Platform::Result<std::string> RollBack(const TrialRecord& trial, FailedRelease failed) const;

    FailedReleaseList ReadFailedReleases() const;
    // The failed release of that configuration digest, if recorded.
    std::optional<FailedRelease> FindFailed(const std::string& sha256) const;

private:
    std::string PathOf(const std::string& relative) const;
    std::string JournalPath() const;
    std::string TrialPath() const;
    // Runs the journal's renames and final writes; undoes them when one
    // cannot be done. Crash points: moveCrashPoint after each rename.
    Platform::Result<Recovery> Run(const SwitchJournal& journal, const char* moveCrashPoint) const;
    Platform::Status Undo(const SwitchJournal& journal) const;
    Platform::Status Finish(const SwitchJournal& journal) const;

    std::string dataFolder;
};

}  // namespace Framework::Inner
