#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "download/DownloadArgs.h"
#include "hot_update/DownloadStage.h"
#include "hot_update/EntryLevelStage.h"
#include "hot_update/HotUpdateConfig.h"
#include "hot_update/InstallStage.h"
#include "hot_update/PlanStage.h"
#include "hot_update/ReleaseStatement.h"
#include "hot_update/UpdateRun.h"
#include "hot_update/VerifyStage.h"
#include "launch/HotUpdateDownloadHandler.h"
#include "platform/base/Lifetime.h"
#include "platform/base/Result.h"
#include "platform/engine/Routine.h"
#include "settings/LauncherSettings.h"

namespace Framework::Inner {

// The hot update driver. GameEntry creates one when the scene "Load" starts,
// owns it for the life of the process and runs StartHotUpdate() on itself.
//
// The flow: read the package's and the device's configuration, adopt the
// package's when its ShopVer is new, ask the hot patch service for the current
// configuration, plan (keep, remove, download), ask the user, test the free
// disk space, download and unpack the packs one after another, verify every
// installed file against its MD5 digest, write the server's configuration as
// the installed one, load the game's code (HotUpdate::Init), and in the
// completion step write "AllPackData.txt", load the entry bundle and
// instantiate its "GameStart".
//
// Threads: everything runs on the main thread. Every multi-frame sequence
// runs on the GameEntry instance, which outlives the driver's work. The
// unpacking workers share two atomics with it, each held in a shared_ptr:
// the download run's counter of packs not yet unpacked, which a worker
// lowers exactly once per archive whatever the outcome, and the run's disk
// error (UpdateRun::diskWriteError), which a worker stores when a write
// fails. The planning and digest workers share only their own results.
//
// Stages: the driver's sequences are the entry points; the state only one
// stage writes lives in that stage's object (PlanStage, EntryLevelStage,
// DownloadStage, VerifyStage, InstallStage), and what several share is the UpdateRun.
//
// Staged install (the setting stagedInstall): each pack to update is built
// in its stage (UpdateRun::PackFolder) and the installed folders are only
// read until InstallStage's switch; a pack the server dropped is moved
// aside by the switch rather than deleted by the planning.
//
// Names that come from a configuration (AssetName, fileName) are checked when
// the configuration is read: an unsafe name makes the whole configuration
// unreadable, so nothing outside the persistent data folder is ever deleted
// or written. A configuration naming one AssetName twice cannot be planned
// and is unreadable too. An unreadable server copy takes the retry dialog; an
// unreadable package copy stops the hot update; an unreadable device copy is
// replaced by the package's.
//
// Removing an old pack deletes the files directly in its folder, then the
// folder with whatever subfolders are left. Free space is measured on the
// storage that holds the persistent data folder. The disk test after the
// update dialog runs in the next frame, so that the click closing the update
// dialog does not also close the disk dialog.
//
// Verification reads a pack without a folder from the package only when the
// package's configuration ships that very AssetVer; any other pack without a
// folder is missing its files and goes back to the queue. The server's
// configuration is installed only when it is written: a failed write stops
// the update with the disk dialog before anything reports success, and the
// next launch plans again from the configuration still on the device.
//
// Signed releases: with releasePublicKeys in the launcher settings, the
// server's configuration is adopted only with a statement signed by one of
// the keys, for the very bytes of "content", not expired, and with a release
// number not below the one this data folder adopted last (stored in
// "HotUpdateRelease.json", written just before the installed configuration,
// by the same atomic replace). Anything else takes the path of a server
// configuration that cannot be read: the reason logged, the retry dialog.
// Each archive's completed download must then have the stated size and
// SHA-256 before it is unpacked. Without keys nothing is checked and one log
// line says so.
//
// OnHotUpdateInitOver is the completion step handed to HotUpdate::Init: it
// writes "AllPackData.txt" from the configuration in force before the
// update, loads the entry bundle (the persistent "NormalAsset" copy, else the
// package's) and instantiates its "GameStart".
//
// Callbacks handed to the download manager, the hot patch client and the
// dialog are wrapped by lifetime.Guarded and do nothing once it is gone.
class AppHotUpdateDownloadHandler : public HotUpdateDownloadHandler {
public:
    // The launcher's settings, handed in once and read for the driver's life
    // (the hot patch hosts, the archive password, entry-level updates, the
    // verification budget, the release keys).
    explicit AppHotUpdateDownloadHandler(Settings::LauncherSettings settings);
    ~AppHotUpdateDownloadHandler() override;
    AppHotUpdateDownloadHandler(const AppHotUpdateDownloadHandler&) = delete;
    AppHotUpdateDownloadHandler& operator=(const AppHotUpdateDownloadHandler&) = delete;

    // Runs in the frame it is started: resets the loading screen, logs
    // "beginLoadConfig", creates "Temp", deletes the leftovers of whole-file
    // writes killed before their rename, reads the configurations and sends
    // the hot patch request. It ends once the request is sent (or when the
    // package's configuration is damaged, which stops the hot update).
    Platform::Routine StartHotUpdate() override;

    // The address of the package's read-only data folder: "jar:file://" + the
    // application's data path (the package file) + "!/assets".
    std::string GetAllPlatformStreamingAssetsRequestPath();

private:
    friend struct AppHotUpdateDownloadHandlerProbe;  // tests read the plan

    // Update check and planning.
    Platform::Routine TryCopyDataFromStreamingAssetsFolder_IE();
    void CopyFilesToPersistantPath();
    void DownloadHotUpdateConfigLogic();
    void ProcessDownloadConfigFailed();
    void TryDownloadHotUpdateIssueFromServer(const HotUpdateConfig& serverConfig, const HotUpdateConfig& localConfig);
    void TryDownloadAllNeedDownloadAssets(int64_t needDiskSpaceSize);
    // The update dialog for that many bytes; "确定" goes on to the disk test.
    void AskForUpdate(int64_t needDiskSpaceSize);

    // Entry-level updates (the setting entryLevelUpdates): plans the queued
    // packs that qualify, then asks with the bytes to fetch.
    Platform::Routine PlanEntryLevelUpdates_IE(int64_t wholeBytes);

    // Signed releases. Whether the answer may be adopted (always true without
    // keys); on a refusal the reason is logged and recorded.
    bool AcceptsServerRelease(const std::string& content, const SignedStatement& signedStatement);
    // The stated archive of every pack of the configuration is there.
    bool StatementCoversConfig(const HotUpdateConfig& config);
    // The size and SHA-256 the pack's archive must have; none without keys.
    std::optional<ZipDownloadArgs::ExpectedFile> ExpectedArchive(const AssetHotUpdateData& pack) const;

    // Download and unpacking: the download stage over the queue.
    Platform::Routine DownloadAllNeedDownloadAssets_IE();
    // What the download stage reads of the driver.
    DownloadStage::Inputs DownloadInputs();
    // A write to the disk failed in this download run: log, the dialog that
    // says why, stop. The unfinished update's "hotpatch_finish" and
    // "endUpdataSource" are logged, as for a quit after a failed download.
    void StopForTheDisk();

    // Verification and hand-over.
    Platform::Routine OnAllAssetDownloadOver_IE();
    Platform::Routine CheckAllFilesMD5Legality_IE(AssetHotUpdateData updateData);
    // What verification reads: the package's configuration, the budget.
    VerifyStage::Inputs VerifyInputs() const;
    // The hand-over of the installed configuration: the game's code, then
    // (OnHotUpdateInitOver) the entry bundle and "GameStart"; again: the
    // code loaded before is replaced.
    void StartHandOver(bool again);
    void OnHotUpdateInitOver();
    // A hand-over that failed: a release on trial is rolled back and the
    // one before it handed over instead; otherwise the dialog, which quits.
    void HandOverFailed(const std::string& reason, const char* dialogText);

    // Refused writes outside the download run. NoteRefusedWrite keeps the
    // first write the data folder refused for good (see IsDiskWriteError)
    // and says whether the status was one; StopForRefusedWrite then logs it
    // (its text names the path and the system's error), closes the stage
    // with it and shows the dialog that says why, with "退出" alone. Nothing
    // is retried or downloaded for it: the update goes no further.
    bool NoteRefusedWrite(const Platform::Status& status);
    void StopForRefusedWrite(const std::string& stage);

    // Helpers.
    int64_t Duration() const;
    std::string UsingTime() const;
    // "hotpatch_finish" for an update that stops before it is installed.
    void LogUnfinishedUpdate() const;
    void LogDurationEvent(const std::string& eventName) const;
    void StartOnHost(Platform::Routine routine);

    // Fields, in their declared roles.
    const Settings::LauncherSettings settings;
    // What the stages share: the queue, the attempts, the disk's failure.
    UpdateRun run;
    std::optional<HotUpdateConfig> serverHotUpdateConfig;
    std::optional<HotUpdateConfig> streamingHotUpdateConfig;
    // The configuration installed before this update; stays so for the run.
    std::optional<HotUpdateConfig> persistantHotUpdateConfig;
    float timeRecord = 0;  // engine time when the hot update started
    bool needHotUpdate = false;
    // The server's release as verified, while keys are set.
    std::optional<ReleaseVerdict> verifiedRelease;
    // The stages that own state of their own: the entry-level plans, taken
    // when a pack's download starts; verification's counts and failures.
    PlanStage plan{run};
    EntryLevelStage entryLevel{run};
    VerifyStage verify{run};
    DownloadStage download{run, entryLevel};
    // Installing the release, and its trial and rollback when staged.
    InstallStage install{run,
                         {settings.stagedInstall, settings.healthyAfterSeconds, settings.rollbackAfterFailedStarts}};

    Platform::Lifetime lifetime;  // last member: guards every callback handed out
};

}  // namespace Framework::Inner
