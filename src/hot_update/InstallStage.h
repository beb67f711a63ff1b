#pragma once

// Installing the server's release once every pack has passed verification,
// and, with the setting stagedInstall, the release's trial and rollback.
//
// In place (the default): the release's record, then the installed
// configuration, are written over the old ones.
//
// Staged: the packs were built in "Staging/" (UpdateRun::PackFolder), and
// the switch puts them in place (StagedInstall). The release is then on
// trial until the game says it works (ReleaseHealth::MarkHealthy) or has
// played healthyAfterSeconds; only then is its record written, which raises
// the signed floor, and the folders it replaced removed. A hand-over that
// fails rolls back at once; a launch that finds the trial begun
// rollbackAfterFailedStarts times without becoming healthy rolls back before
// anything else. A rolled-back release is recorded in "FailedReleases.json"
// and not installed again while the service names it.
//
// Ownership and threads: the driver owns the stage, which refers to the
// driver's UpdateRun for the driver's life. Main thread only; the health
// listener and timer it arms are guarded by its lifetime.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hot_update/HotUpdateConfig.h"
#include "hot_update/ReleaseStatement.h"
#include "hot_update/StagedInstall.h"
#include "hot_update/UpdateRun.h"
#include "platform/base/Lifetime.h"
#include "platform/base/Result.h"

namespace Framework::Inner {

class InstallStage {
public:
    struct Inputs {
        bool staged = false;
        double healthyAfterSeconds = 30;
        int rollbackAfterFailedStarts = 2;
    };

    InstallStage(UpdateRun& run, Inputs inputs);
    InstallStage(const InstallStage&) = delete;
    InstallStage& operator=(const InstallStage&) = delete;

    bool Staged() const { return inputs.staged; }

    // At the start of the update, before the configurations are read:
    // finishes or undoes a switch a kill interrupted, completes a trial that
    // had ended, and rolls back a release whose trial failed too often.
    void RecoverAtStart();

    // The package's configuration replaced the installed one: a release on
    // trial is forgotten with what it kept.
    void PackageAdopted();

    // The service's release: the text of its configuration, and its number
    // when it was verified.
    void NoteServerRelease(const std::string& content, const HotUpdateConfig& config,
                           std::optional<int64_t> releaseNumber);
    // True when the service's release failed on this device before: logged
    // and reported; the installed release is started instead.
    bool ServerReleaseFailedHere(const HotUpdateConfig& installed);

    // Installs the server's configuration: in place, or by the switch of
    // the staged packs (the run's) and the dropped ones. The release record
    // is the verified release's, none without keys.
    Platform::Status Install(const HotUpdateConfig& server, const HotUpdateConfig& installed,
                             const std::vector<AssetHotUpdateData>& dropped,
                             const std::optional<AdoptedRelease>& record);

    // The hand-over begins: a release on trial counts a start and is armed
    // for its health.
    void BeginHandOver();
    // The game is running: the timer of healthyAfterSeconds starts.
    void GameStarted();
    // The hand-over failed: for a release on trial, rolls back and returns
    // the configuration now installed, whose hand-over the caller runs;
    // none when there is nothing to go back to.
    std::optional<HotUpdateConfig> RollBackFailedHandOver(const std::string& reason);

private:
    // The installed release, for texts: its versions, and the number of the
    // release record when there is one.
    ReleaseIdentity InstalledIdentity(const HotUpdateConfig& installed) const;
    // Rolls back the trial; the restored configuration's text.
    std::optional<std::string> RollBack(const TrialRecord& trial, const std::string& reason);
    void OnHealthy();

    UpdateRun& run;
    const Inputs inputs;
    StagedInstall files;
    // The release on trial, while one is.
    std::optional<TrialRecord> trial;
    // The service's release, once noted.
    std::optional<ReleaseIdentity> serverRelease;
    Platform::Lifetime lifetime;  // last member: guards the listener and timer
};

}  // namespace Framework::Inner
