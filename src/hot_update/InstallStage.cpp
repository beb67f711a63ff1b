/*
 * Takes a release from its configuration text to an installed state, and with staging on through a
 * trial to healthy or rolled back. The member trial drives most of it: RecoverAtStart loads it
 * from disk, Install replaces it after a switch, BeginHandOver counts a start on it, and OnHealthy
 * or RollBack clears it. NoteServerRelease has to run before ServerReleaseFailedHere and Install,
 * which read the identity it keeps. File changes go through StagedInstall, and outcomes are logged
 * and put in the run record.
 */
#include "hot_update/InstallStage.h"

#include <chrono>
#include <ctime>

#include "hot_update/AppHotUpdateDownloadHandlerSupport.h"
#include "launch/GameEntry.h"
#include "launch/ReleaseHealth.h"
#include "platform/base/Log.h"
#include "platform/base/RunRecord.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Routine.h"
#include "platform/os/crypto/Sha256.h"
#include "platform/os/fs/FileSystem.h"
#include "platform/os/json/Json.h"

namespace Framework::Inner {

using namespace HotUpdateDriverSupport;

namespace {

// Whole seconds in UTC; a result such as 2028-01-04T12:00:00Z is 20 characters, so the buffer has
// room for it and its terminator.
std::string UtcNow() {
    std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// Holds only the number of seconds and no reference to the stage; the report goes through
// ReleaseHealth to the listener that BeginHandOver armed.
Platform::Routine HealthyAfter(double seconds) {
    co_await Platform::WaitForSeconds{static_cast<float>(seconds)};
    ReleaseHealth::MarkHealthy();
}

}  // namespace

InstallStage::InstallStage(UpdateRun& run, Inputs inputs)
    : run(run), inputs(inputs), files(Platform::Engine::Current().App().persistentDataPath) {}

void InstallStage::RecoverAtStart() {
    // An interrupted switch is settled before the trial is read, so that the trial read below
    // belongs to the files now in place. A failed recovery is logged and the start goes on.
    Platform::Result<StagedInstall::Recovery> recovery = files.Recover();
    if (!recovery) {
        Platform::Log::Error("[GameEntry]: " + recovery.Error());
    } else if (*recovery != StagedInstall::Recovery::None) {
        bool finished = *recovery == StagedInstall::Recovery::Finished;
        Platform::Log::Info(finished ? "[GameEntry]: finished an interrupted switch"
                                     : "[GameEntry]: undid an interrupted switch");
        Platform::RunRecord::Begin("switch");
        Platform::RunRecord::End("switch", "", finished ? "finished" : "undone");
    }
    trial = files.ReadTrial();
    if (!trial) return;
    // A trial that had already ended is completed here before its starts are looked at, so a
    // healthy release is not rolled back for its count.
    if (files.TrialEndedAlready(*trial)) {
        OnHealthy();
        return;
    }
    // BeginHandOver counts a start before the game runs, so the count includes launches that died.
    // With the default of 2, a trial found at 1 gets another launch and one found at 2 is rolled
    // back.
    if (trial->starts < inputs.rollbackAfterFailedStarts) return;
    // A copy is needed: RollBack clears the member trial and then still reads its parameter for
    // the log.
    TrialRecord failed = *trial;
    RollBack(failed, std::to_string(failed.starts) + " launches ended before the release was healthy");
}

// The member is cleared even when the files could not be discarded, so the rest of this run
// behaves as if no release were on trial.
void InstallStage::PackageAdopted() {
    if (!trial) return;
    if (Platform::Status removed = files.DiscardTrial(); !removed)
        Platform::Log::Error("[GameEntry]: " + removed.Error());
    trial.reset();
}

void InstallStage::NoteServerRelease(const std::string& content, const HotUpdateConfig& config,
                                     std::optional<int64_t> releaseNumber) {
    ReleaseIdentity identity;
    Platform::Result<std::string> digest = Platform::Sha256::HexOf(content);
    // When hashing fails the digest stays empty, and ServerReleaseFailedHere then answers false.
    if (digest) identity.sha256 = *digest;
    identity.releaseNumber = releaseNumber;
    identity.gameVer = config.GameVer;
    identity.versionAccumulate = config.VersionAccumulate;
    serverRelease = std::move(identity);
}

// The lookup uses only the hash of the configuration text, so a configuration with the same
// versions but different bytes counts as another release.
bool InstallStage::ServerReleaseFailedHere(const HotUpdateConfig& installed) {
    if (!serverRelease || serverRelease->sha256.empty()) return false;
    std::optional<FailedRelease> failed = files.FindFailed(serverRelease->sha256);
    if (!failed) return false;
    // During a trial the release record on disk is not yet that of the running release, so the
    // name is taken from the trial.
    std::string text = serverRelease->Text() + " failed on this device; staying on " +
                       (trial ? trial->release : InstalledIdentity(installed)).Text();
    Platform::Log::Warning("[GameEntry]: " + text);
    Platform::RunRecord::Begin("failed_release");
    Platform::RunRecord::Note("failed_release", "", "reason", failed->reason);
    Platform::RunRecord::End("failed_release", "", "skipped", text);
    return true;
}

ReleaseIdentity InstallStage::InstalledIdentity(const HotUpdateConfig& installed) const {
    ReleaseIdentity identity;
    identity.gameVer = installed.GameVer;
    identity.versionAccumulate = installed.VersionAccumulate;
    // A missing or unreadable record only leaves the release number unset; the versions are still
    // returned.
    std::optional<std::string> text = Platform::FileSystem::ReadAllText(PersistentPath(AdoptedReleaseFileName));
    if (text) {
        if (auto record = Platform::Json::FromJson<AdoptedRelease>(*text))
            identity.releaseNumber = record->releaseNumber;
    }
    return identity;
}

Platform::Status InstallStage::Install(const HotUpdateConfig& server, const HotUpdateConfig& installed,
                                       const std::vector<AssetHotUpdateData>& dropped,
                                       const std::optional<AdoptedRelease>& record) {
    std::string recordText = record ? Platform::Json::ToJson(*record) + "\n" : std::string();
    // Staging alone is not enough: a release that neither stages nor drops a pack changes just the
    // configuration, and is written in place without a trial of its own.
    bool switching = inputs.staged && (!run.stagedPacks.empty() || !dropped.empty());
    if (!switching) {
        // A release on trial raises the floor only once it is healthy.
        if (record && !trial) {
            // The record goes first, and a failure returns before the configuration is touched, so
            // the new configuration is not installed without its record.
            Platform::Status written =
                Platform::FileSystem::WriteAllText(PersistentPath(AdoptedReleaseFileName), recordText);
            if (!written) {
                Platform::Log::Error("[GameEntry]: " + written.Error());
                return written;
            }
        }
        return WriteInstalledConfig(server, Layout::Compact);
    }

    Platform::RunRecord::Begin("switch");
    TrialRecord next;
    next.release = serverRelease.value_or(ReleaseIdentity{});
    // Without a noted server release the versions come from the configuration being installed, and
    // the hash stays empty.
    if (next.release.gameVer.empty()) {
        next.release.gameVer = server.GameVer;
        next.release.versionAccumulate = server.VersionAccumulate;
    }
    // If a release on trial is itself being replaced, a rollback returns to that release, not to
    // the one before it.
    next.previous = trial ? trial->release : InstalledIdentity(installed);
    next.pendingReleaseRecord = recordText;
    std::vector<std::string> staged(run.stagedPacks.begin(), run.stagedPacks.end());
    std::vector<std::string> droppedNames;
    for (const AssetHotUpdateData& pack : dropped) droppedNames.push_back(pack.AssetName);
    // Packs, configuration text and trial record are handed over in one call, so that an
    // interrupted switch can be finished or undone as a whole by RecoverAtStart.
    Platform::Status switched = files.Switch(staged, droppedNames, ConfigToJson(server, Layout::Compact), next);
    if (!switched) {
        Platform::Log::Error("[GameEntry]: the switch to " + next.release.Text() + " failed: " + switched.Error());
        Platform::RunRecord::End("switch", "", "failed", switched.Error());
        return switched;
    }
    // Reached only after success; a failed switch leaves the run's list of staged packs as it was.
    // The trial is then read back from disk, so the member holds what was stored.
    run.stagedPacks.clear();
    trial = files.ReadTrial();
    Platform::Log::Info("[GameEntry]: switched to " + next.release.Text());
    Platform::RunRecord::Set("switch", "", "packs", static_cast<int64_t>(staged.size()));
    Platform::RunRecord::End("switch", "", "ok");
    return {};
}

void InstallStage::BeginHandOver() {
    if (!trial) return;
    // The count is written before the game is handed control, so a crash or kill during the launch
    // still counts as a start. If the write fails, the trial goes on with the count in memory.
    trial->starts += 1;
    if (Platform::Status written = files.WriteTrial(*trial); !written)
        Platform::Log::Error("[GameEntry]: " + written.Error());
    Platform::RunRecord::Begin("trial");
    Platform::RunRecord::Set("trial", "", "starts", trial->starts);
    // The callback captures this, so it is wrapped by the lifetime and cannot run on a destroyed
    // stage.
    ReleaseHealth::BeginTrial(lifetime.Guarded([this] { OnHealthy(); }));
}

void InstallStage::GameStarted() {
    if (!trial || !ReleaseHealth::IsOnTrial()) return;
    // Without a GameEntry no timer runs, and the trial then waits for another call to MarkHealthy.
    if (GameEntry* entry = GameEntry::Instance()) entry->StartRoutine(HealthyAfter(inputs.healthyAfterSeconds));
}

// Called by the health listener and by RecoverAtStart. The trial is cleared only after its end is
// on disk, and a further call then does nothing.
void InstallStage::OnHealthy() {
    if (!trial) return;
    Platform::Status ended = files.EndTrial(*trial);
    if (!ended) {
        // The trial stays on the device; the next launch tries again.
        Platform::Log::Error("[GameEntry]: " + ended.Error());
        return;
    }
    Platform::Log::Info("[GameEntry]: " + trial->release.Text() + " is healthy");
    Platform::RunRecord::End("trial", "", "healthy");
    trial.reset();
}

// Returns none both when no release is on trial and when the rollback itself fails. Health
// tracking is reset first, so a late report cannot end the trial while it is being undone.
std::optional<HotUpdateConfig> InstallStage::RollBackFailedHandOver(const std::string& reason) {
    if (!trial) return std::nullopt;
    ReleaseHealth::Reset();
    Platform::RunRecord::End("trial", "", "failed", reason);
    TrialRecord failed = *trial;
    std::optional<std::string> restored = RollBack(failed, reason);
    if (!restored) return std::nullopt;
    return ReadConfig(*restored);
}

std::optional<std::string> InstallStage::RollBack(const TrialRecord& failedTrial, const std::string& reason) {
    Platform::RunRecord::Begin("rollback");
    Platform::RunRecord::Note("rollback", "", "from", failedTrial.release.Text());
    Platform::RunRecord::Note("rollback", "", "to", failedTrial.previous.Text());
    // The hash stored here is what ServerReleaseFailedHere looks up when the service names the
    // release again.
    FailedRelease failed{failedTrial.release.sha256, failedTrial.release.releaseNumber, reason, UtcNow()};
    Platform::Result<std::string> restored = files.RollBack(failedTrial, std::move(failed));
    if (!restored) {
        Platform::Log::Error("[GameEntry]: the rollback from " + failedTrial.release.Text() +
                             " failed: " + restored.Error());
        Platform::RunRecord::End("rollback", "", "failed", restored.Error());
        return std::nullopt;
    }
    // Only a successful rollback clears the trial; after a failed one the member keeps it.
    trial.reset();
    Platform::Log::Warning("[GameEntry]: rolled back from " + failedTrial.release.Text() + " to " +
                           failedTrial.previous.Text() + ": " + reason);
    Platform::RunRecord::End("rollback", "", "rolled back", reason);
    return *restored;
}

}  // namespace Framework::Inner
