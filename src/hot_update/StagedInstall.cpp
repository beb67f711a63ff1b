#include "hot_update/StagedInstall.h"

#include <algorithm>
#include <set>

#include "hot_update/PackageNames.h"
#include "hot_update/ReleaseStatement.h"
#include "platform/base/CrashPoint.h"
#include "platform/os/fs/FileSystem.h"

namespace Framework::Inner {

namespace fs = Platform::FileSystem;

namespace {

constexpr const char* JournalFileName = "switch.json";
constexpr const char* TrialFileName = "trial.json";

using Platform::FileSystem::Join;

bool Contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

void AddOnce(std::vector<std::string>& names, const std::string& name) {
    if (!Contains(names, name)) names.push_back(name);
}

}  // namespace

Platform::Status StagedInstall::RemoveOrSetAside(const std::string& path) const {
    if (fs::DeleteDirectoryTree(path)) return {};
    // What cannot be removed (another user's subfolder, say) must not block
    // the next install: it goes out of the way, under a name of its own.
    if (Platform::Status made = fs::CreateDirectories(PathOf(StagingFolderName)); !made) return made;
    return fs::Move(path, PathOf(Join(StagingFolderName, fs::TemporaryWriteName("Stale"))));
}

std::string ReleaseIdentity::Text() const {
    if (releaseNumber) return "release " + std::to_string(*releaseNumber);
    return "release " + gameVer + " (" + std::to_string(versionAccumulate) + ")";
}

std::string StagedInstall::PathOf(const std::string& relative) const { return Join(dataFolder, relative); }
std::string StagedInstall::StagePath(const std::string& assetName) const {
    return PathOf(Join(StagingFolderName, assetName));
}
std::string StagedInstall::InstalledPath(const std::string& assetName) const { return PathOf(assetName); }
std::string StagedInstall::JournalPath() const { return PathOf(Join(StagingFolderName, JournalFileName)); }
std::string StagedInstall::TrialPath() const { return PathOf(Join(PreviousFolderName, TrialFileName)); }

Platform::Status StagedInstall::FreshStage(const std::string& assetName) const {
    std::string stage = StagePath(assetName);
    if (Platform::Status removed = RemoveOrSetAside(stage); !removed) return removed;
    return fs::CreateDirectories(stage);
}

Platform::Result<StagedInstall::Linked> StagedInstall::LinkInstalledFiles(
    const std::string& assetName, const std::vector<std::string>& fileNames) const {
    Linked linked;
    const std::string installed = InstalledPath(assetName);
    const std::string stage = StagePath(assetName);
    for (const std::string& name : fileNames) {
        std::string from = Join(installed, name);
        // Only a plain file is linked: a link or a folder in its place is
        // damage the fetch replaces.
        if (fs::KindOf(from) != fs::EntryKind::File) continue;
        std::string to = Join(stage, name);
        if (std::string::size_type slash = name.rfind('/'); slash != std::string::npos) {
            if (Platform::Status made = fs::CreateDirectories(Join(stage, name.substr(0, slash))); !made)
                return made.GetFailure();
        }
        if (Platform::Status removed = fs::DeleteFile(to); !removed) return removed.GetFailure();
        Platform::Result<bool> link = fs::LinkOrCopyFile(from, to);
        if (!link) return link.GetFailure();
        int64_t size = fs::FileSize(to).value_or(0);
        linked.files += 1;
        linked.bytes += size;
        if (!*link) linked.copiedBytes += size;
        Platform::CrashPoint::Reach("staging.file");
    }
    return linked;
}

Platform::Status StagedInstall::Switch(const std::vector<std::string>& stagedPacks,
                                       const std::vector<std::string>& droppedPacks, const std::string& configText,
                                       TrialRecord trial) const {
    const std::string previous = PathOf(PreviousFolderName);
    // Folders the switch puts aside go to a folder of this switch's own.
    const std::string discarded = Join(StagingFolderName, fs::TemporaryWriteName("Discarded"));
    if (Platform::Status made = fs::CreateDirectories(PathOf(discarded)); !made) return made;
    // A release already on trial has kept the last healthy release in
    // "Previous/": that stays what a rollback goes back to. Otherwise
    // whatever stands there is stale.
    std::optional<TrialRecord> earlier = ReadTrial();
    if (!earlier) {
        if (Platform::Status removed = RemoveOrSetAside(previous); !removed) return removed;
    }
    if (Platform::Status made = fs::CreateDirectories(previous); !made) return made;
    if (earlier) {
        trial.previous = earlier->previous;
        trial.switchedPacks = earlier->switchedPacks;
        trial.droppedPacks = earlier->droppedPacks;
    }
    const std::string keptConfig = Join(previous, HotUpdateConfigFileName);
    if (!earlier || !fs::FileExists(keptConfig)) {
        std::optional<std::string> installedConfig = fs::ReadAllText(PathOf(HotUpdateConfigFileName));
        if (!installedConfig) return Platform::Fail("cannot read the installed configuration");
        if (Platform::Status kept = fs::WriteAllText(keptConfig, *installedConfig); !kept) return kept;
    }

    SwitchJournal journal;
    journal.configText = configText;
    // A folder in place goes to "Previous/" when it is the last healthy
    // release's and none is kept there yet; otherwise (a release on trial
    // put it there, or the healthy one is kept already) it is put aside.
    auto setAside = [&](const std::string& name) {
        if (fs::KindOf(InstalledPath(name)) == fs::EntryKind::None) return;
        bool keep = !Contains(trial.switchedPacks, name) && fs::KindOf(Join(previous, name)) == fs::EntryKind::None;
        journal.renames.push_back({name, keep ? Join(PreviousFolderName, name) : Join(discarded, name)});
    };
    for (const std::string& name : stagedPacks) {
        if (!fs::DirectoryExists(StagePath(name))) return Platform::Fail("the stage of " + name + " is missing");
        setAside(name);
        journal.renames.push_back({Join(StagingFolderName, name), name});
    }
    for (const std::string& name : droppedPacks) setAside(name);
    for (const std::string& name : stagedPacks) AddOnce(trial.switchedPacks, name);
    for (const std::string& name : droppedPacks) AddOnce(trial.droppedPacks, name);
    journal.trial = std::move(trial);

    if (Platform::Status written = fs::WriteAllText(JournalPath(), Platform::Json::ToJson(journal)); !written)
        return written;
    Platform::CrashPoint::Reach("switch.journal");
    Platform::Result<Recovery> run = Run(journal, "switch.move");
    if (!run) return run.GetFailure();
    if (*run == Recovery::Undone) return Platform::Fail("the switch was undone: a stage was lost");
    return {};
}

Platform::Result<StagedInstall::Recovery> StagedInstall::Run(const SwitchJournal& journal,
                                                             const char* moveCrashPoint) const {
    // The renames are done in order. A path is the source of one rename at
    // most and never comes back once moved, so the last rename whose source
    // is gone and whose target stands marks how far a killed run got (its
    // target may be the source of an earlier one, which therefore tells
    // nothing by itself).
    auto done = [&](const SwitchRename& rename) {
        return fs::KindOf(PathOf(rename.from)) == fs::EntryKind::None &&
               fs::KindOf(PathOf(rename.to)) != fs::EntryKind::None;
    };
    size_t next = 0;
    for (size_t index = journal.renames.size(); index > 0; --index) {
        if (done(journal.renames[index - 1])) {
            next = index;
            break;
        }
    }
    for (; next < journal.renames.size(); ++next) {
        const SwitchRename& rename = journal.renames[next];
        std::string from = PathOf(rename.from);
        if (fs::KindOf(from) == fs::EntryKind::None) {
            if (done(rename)) continue;
            // A stage or a kept folder is lost: the journal cannot be
            // finished, so what it did goes back.
            if (Platform::Status undone = Undo(journal); !undone) return undone.GetFailure();
            return Recovery::Undone;
        }
        Platform::Status moved = fs::Move(from, PathOf(rename.to));
        if (!moved) {
            // Nothing half done stays: what moved goes back, and the caller
            // stops with the failure.
            (void)Undo(journal);
            return moved.GetFailure();
        }
        Platform::CrashPoint::Reach(moveCrashPoint);
    }
    // The configuration next: once it names the journal's release, the
    // renames stand. One that cannot be written undoes them.
    if (Platform::Status written = fs::WriteAllText(PathOf(HotUpdateConfigFileName), journal.configText); !written) {
        (void)Undo(journal);
        return written.GetFailure();
    }
    Platform::CrashPoint::Reach("switch.config");
    if (Platform::Status finished = Finish(journal); !finished) return finished.GetFailure();
    return Recovery::Finished;
}

Platform::Status StagedInstall::Undo(const SwitchJournal& journal) const {
    Platform::Status first;
    for (auto rename = journal.renames.rbegin(); rename != journal.renames.rend(); ++rename) {
        std::string from = PathOf(rename->from);
        std::string to = PathOf(rename->to);
        if (fs::KindOf(from) != fs::EntryKind::None || fs::KindOf(to) == fs::EntryKind::None) continue;
        if (Platform::Status back = fs::Move(to, from); !back && first) first = back;
    }
    if (!first) return first;
    return fs::DeleteFile(JournalPath());
}

Platform::Status StagedInstall::Finish(const SwitchJournal& journal) const {
    if (journal.trial) {
        // Without its record the release is not on trial: the next launch
        // removes what it kept, and no rollback can reach back. The
        // release itself is whole.
        (void)WriteTrial(*journal.trial);
    } else {
        // A rollback: the release on trial is gone, and with it what it kept.
        (void)fs::DeleteFile(TrialPath());
    }
    Platform::CrashPoint::Reach("switch.trial");
    if (Platform::Status removed = fs::DeleteFile(JournalPath()); !removed) return removed;
    // What is left is set aside or stale; a failure to remove it harms
    // nothing and the next launch tries again.
    (void)fs::DeleteDirectoryTree(PathOf(StagingFolderName));
    if (!journal.trial) (void)RemoveOrSetAside(PathOf(PreviousFolderName));
    return {};
}

Platform::Result<StagedInstall::Recovery> StagedInstall::Recover() const {
    if (!fs::FileExists(JournalPath())) {
        // Stages of an update that never reached its switch, and what a
        // trial that ended (or a switch killed before its journal) left.
        if (fs::KindOf(PathOf(StagingFolderName)) != fs::EntryKind::None)
            (void)fs::DeleteDirectoryTree(PathOf(StagingFolderName));
        if (!fs::Exists(TrialPath()) && fs::KindOf(PathOf(PreviousFolderName)) != fs::EntryKind::None)
            (void)RemoveOrSetAside(PathOf(PreviousFolderName));
        return Recovery::None;
    }
    std::optional<std::string> text = fs::ReadAllText(JournalPath());
    std::optional<SwitchJournal> journal =
        text ? Platform::Json::FromJson<SwitchJournal>(*text) : std::optional<SwitchJournal>{};
    if (!journal) {
        // Written by atomic replace: only a damaged disk gives one that
        // does not read, and then no rename of it was begun for sure.
        return Platform::Fail("the switch journal " + JournalPath() + " cannot be read");
    }
    return Run(*journal, journal->trial ? "switch.move" : "rollback.move");
}

std::optional<TrialRecord> StagedInstall::ReadTrial() const {
    std::optional<std::string> text = fs::ReadAllText(TrialPath());
    if (!text) return std::nullopt;
    return Platform::Json::FromJson<TrialRecord>(*text);
}

Platform::Status StagedInstall::WriteTrial(const TrialRecord& trial) const {
    if (Platform::Status made = fs::CreateDirectories(PathOf(PreviousFolderName)); !made) return made;
    return fs::WriteAllText(TrialPath(), Platform::Json::ToJson(trial));
}

bool StagedInstall::TrialEndedAlready(const TrialRecord& trial) const {
    if (trial.pendingReleaseRecord.empty()) return false;
    return fs::ReadAllText(PathOf(AdoptedReleaseFileName)) == trial.pendingReleaseRecord;
}

Platform::Status StagedInstall::EndTrial(const TrialRecord& trial) const {
    if (!trial.pendingReleaseRecord.empty()) {
        if (Platform::Status written = fs::WriteAllText(PathOf(AdoptedReleaseFileName), trial.pendingReleaseRecord);
            !written)
            return written;
    }
    Platform::CrashPoint::Reach("healthy.floor");
    if (Platform::Status removed = fs::DeleteFile(TrialPath()); !removed) return removed;
    // Once the trial is gone, what it kept is stale: whatever cannot be
    // removed now is set aside, or removed by a later launch.
    (void)RemoveOrSetAside(PathOf(PreviousFolderName));
    return {};
}

Platform::Status StagedInstall::DiscardTrial() const {
    if (Platform::Status removed = fs::DeleteFile(TrialPath()); !removed) return removed;
    // Once the trial is gone, what it kept is stale: whatever cannot be
    // removed now is set aside, or removed by a later launch.
    (void)RemoveOrSetAside(PathOf(PreviousFolderName));
    return {};
}

Platform::Result<std::string> StagedInstall::RollBack(const TrialRecord& trial, FailedRelease failed) const {
    const std::string previous = PathOf(PreviousFolderName);
    std::optional<std::string> previousConfig = fs::ReadAllText(Join(previous, HotUpdateConfigFileName));
    if (!previousConfig) return Platform::Fail("the previous configuration is not kept");

    FailedReleaseList list = ReadFailedReleases();
    const bool recorded = std::any_of(list.releases.begin(), list.releases.end(),
                                      [&](const FailedRelease& known) { return known.sha256 == failed.sha256; });
    if (!recorded) {
        list.releases.push_back(std::move(failed));
        if (Platform::Status written = fs::WriteAllText(PathOf(FailedReleasesFileName), Platform::Json::ToJson(list));
            !written)
            return written.GetFailure();
    }

    const std::string discarded = Join(StagingFolderName, fs::TemporaryWriteName("Discarded"));
    if (Platform::Status made = fs::CreateDirectories(PathOf(discarded)); !made) return made.GetFailure();
    SwitchJournal journal;
    journal.configText = *previousConfig;
    std::set<std::string> packs(trial.switchedPacks.begin(), trial.switchedPacks.end());
    packs.insert(trial.droppedPacks.begin(), trial.droppedPacks.end());
    for (const std::string& name : packs) {
        // The trial's folder is put aside; the kept one, if any, comes back.
        if (fs::KindOf(InstalledPath(name)) != fs::EntryKind::None)
            journal.renames.push_back({name, Join(discarded, name)});
        if (fs::KindOf(Join(previous, name)) != fs::EntryKind::None)
            journal.renames.push_back({Join(PreviousFolderName, name), name});
    }
    if (Platform::Status written = fs::WriteAllText(JournalPath(), Platform::Json::ToJson(journal)); !written)
        return written.GetFailure();
    Platform::Result<Recovery> run = Run(journal, "rollback.move");
    if (!run) return run.GetFailure();
    if (*run == Recovery::Undone) return Platform::Fail("the rollback was undone: a kept folder was lost");
    return *previousConfig;
}

FailedReleaseList StagedInstall::ReadFailedReleases() const {
    std::optional<std::string> text = fs::ReadAllText(PathOf(FailedReleasesFileName));
    if (!text) return {};
    return Platform::Json::FromJson<FailedReleaseList>(*text).value_or(FailedReleaseList{});
}

std::optional<FailedRelease> StagedInstall::FindFailed(const std::string& sha256) const {
    for (const FailedRelease& failed : ReadFailedReleases().releases)
        if (failed.sha256 == sha256) return failed;
    return std::nullopt;
}

}  // namespace Framework::Inner
