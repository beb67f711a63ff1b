#pragma once

// The download stage: the queued packs one after another, each brought up to
// date entry by entry where EntryLevelStage planned it, else by its whole
// archive, with the progress display and, after a failed attempt, the retry
// dialog that switches between the pack's primary and backup addresses. Each
// completed archive is unpacked on the worker pool, from the completed
// continue-check file ("Temp/" + AssetName + ".temp") into the pack's folder
// of this run (UpdateRun::PackFolder: its stage in a staged install); the
// file stays until verification empties "Temp".
//
// A write the disk refuses (the download's or an unpacking's) is stored as
// the run's disk error: the loop stops at once, since every later pack would
// fail too, and the driver shows the dialog that says why.
//
// Ownership and threads: the driver owns the stage, which refers to the
// driver's UpdateRun and EntryLevelStage for the driver's life. Everything
// runs on the main thread, except the unpacking workers, which share with it
// only the run's counter of packs not yet unpacked and the run's disk error,
// both atomics held in shared_ptrs (the workers may outlive the routine).
// The callbacks handed to the download manager and the dialog may run after
// an attempt's routine is gone: they share its end by shared_ptr, and those
// that reach the stage are guarded by its lifetime.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "download/DownloadArgs.h"
#include "hot_update/EntryLevelStage.h"
#include "hot_update/HotUpdateConfig.h"
#include "hot_update/UpdateRun.h"
#include "platform/base/Lifetime.h"
#include "platform/engine/Routine.h"

namespace Framework::Inner {

class DownloadStage {
public:
    // What a download run reads, handed in by the driver.
    struct Inputs {
        std::string password;
        // The installed versions, for the failure event.
        std::string gameVersion;
        int32_t gameVersionCode = 0;
        // The size and SHA-256 a pack's archive must have (a signed
        // release); none without keys.
        std::function<std::optional<ZipDownloadArgs::ExpectedFile>(const AssetHotUpdateData&)> expected;
        // Logs a duration event ("failUpdataSource").
        std::function<void(const std::string& eventName)> logDurationEvent;
        // The player chose "退出" at the retry dialog: the driver logs the
        // unfinished update and quits.
        std::function<void()> quit;
    };

    DownloadStage(UpdateRun& run, EntryLevelStage& entryLevel) : run(run), entryLevel(entryLevel) {}
    DownloadStage(const DownloadStage&) = delete;
    DownloadStage& operator=(const DownloadStage&) = delete;

    // Downloads and unpacks every queued pack and waits for the unpacking.
    // True when every pack is unpacked; false when the disk refused a write
    // (the run's disk error holds its errno).
    Platform::RoutineOf<bool> DownloadAll_IE(Inputs inputs);

    // What to do with a downloaded archive: the completed continue-check
    // file's path and the pack's folder.
    using SuccessAction = std::function<void(std::string, std::string)>;

    // One pack's whole archive, attempt after attempt while the player asks
    // for another; the first from the backup address when isReTry.
    Platform::Routine DownloadSingleZipFile(AssetHotUpdateData updateData, SuccessAction successAction, bool isReTry);

private:
    // One attempt; gives whether the player asked for another.
    Platform::RoutineOf<bool> DownloadZipAttempt(AssetHotUpdateData updateData, SuccessAction successAction,
                                                 bool isReTry);
    // Hands a downloaded archive to a worker, which unpacks it into the
    // folder and then lowers the counter, exactly once, whatever happened.
    static SuccessAction UnpackStep(std::string assetName, std::shared_ptr<std::atomic<int32_t>> needDownloadAmount,
                                    std::shared_ptr<std::atomic<int>> diskError, std::string password, bool staged);

    UpdateRun& run;
    EntryLevelStage& entryLevel;
    // The current run's inputs (main thread).
    Inputs inputs;
    Platform::Lifetime lifetime;  // last member: guards every callback handed out
};

}  // namespace Framework::Inner
