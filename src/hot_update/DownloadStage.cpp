// The download stage (see DownloadStage.h).

#include <atomic>
#include <cstring>

#include "archive/Zip.h"
#include "download/Download.h"
#include "hot_update/AppHotUpdateDownloadHandlerSupport.h"
#include "hot_update/DownloadProgressText.h"
#include "hot_update/DownloadStage.h"
#include "hot_update/StagedInstall.h"
#include "hot_update/UnpackLog.h"
#include "platform/base/CrashPoint.h"
#include "platform/base/Format.h"
#include "platform/base/Log.h"
#include "platform/base/RunRecord.h"
#include "platform/engine/Engine.h"
#include "platform/os/fs/FileSystem.h"
#include "platform/os/memory/Memory.h"
#include "platform/os/threading/WorkerPool.h"

namespace Framework::Inner {

using namespace HotUpdateDriverSupport;

namespace {

// How one download attempt of a pack ended, as its callbacks learn it: the
// job's handlers and the retry dialog's buttons. They may run after the
// attempt's routine is gone, so they share it by shared_ptr.
enum class AttemptEnd {
    Pending,
    // Downloaded, or the disk failed (the download loop then stops the run).
    Over,
    // The player asked for another attempt, from the other address.
    Retry,
};

}  // namespace

// Hands a downloaded archive to a worker, which unpacks it from the completed
// continue-check file into the pack's folder and then lowers the run's
// counter, exactly once, whatever happened. The archive is read from the
// file, never held in memory; the file stays until verification empties
// "Temp". A failed disk write is recorded for the main thread, which stops
// the update instead of verifying.
DownloadStage::SuccessAction DownloadStage::UnpackStep(std::string assetName,
                                                       std::shared_ptr<std::atomic<int32_t>> needDownloadAmount,
                                                       std::shared_ptr<std::atomic<int>> diskError,
                                                       std::string password, bool staged) {
    return [assetName, needDownloadAmount, diskError, password, staged](std::string archivePath, std::string dir) {
        int64_t length = Platform::FileSystem::FileSize(archivePath).value_or(0);
        Platform::Log::Info(Platform::Format("[GameEntry]: {0}下载到的数据长度为：{1}", assetName, length));
        Platform::WorkerPool::Shared().Queue(
            [assetName, needDownloadAmount, diskError, password, archivePath, dir, staged] {
                Platform::RunRecord::Begin("unpack", assetName);
                // Lowered on every way out, an escaping allocation failure
                // included, so the download loop never waits for this item.
                struct Lower {
                    std::shared_ptr<std::atomic<int32_t>> counter;
                    ~Lower() { counter->fetch_sub(1); }
                } lower{needDownloadAmount};
                // The unpacking says how it ended through its result alone, with
                // the cause (the entry and why) for the log and the report.
                DecompressCallback callback(assetName, nullptr);
                Platform::Status unpacked = Zip::UnpackFile(archivePath, dir, &callback, password);
                if (unpacked) {
                    Platform::RunRecord::End("unpack", assetName, "ok");
                    if (staged) {
                        Platform::RunRecord::End("staging", assetName, "ok");
                        Platform::CrashPoint::Reach("staging.pack");
                    }
                } else {
                    if (staged) Platform::RunRecord::End("staging", assetName, "failed", unpacked.Error());
                    Platform::Log::Error("[GameEntry]: 解压" + assetName + "失败：" + unpacked.Error());
                    Platform::RunRecord::End("unpack", assetName, "failed", unpacked.Error());
                    if (IsDiskWriteError(unpacked.SystemError())) diskError->store(unpacked.SystemError());
                }
                Platform::Log::Info("[GameEntry]: 解压" + assetName + "完成！");
                // The unpacking's buffers go back to the system rather than stay
                // in this worker's heap, so memory does not grow with the packs.
                Platform::Memory::ReturnFreeMemory();
            });
    };
}

Platform::RoutineOf<bool> DownloadStage::DownloadAll_IE(Inputs runInputs) {
    inputs = std::move(runInputs);
    // Packs of this run not yet unpacked. Shared with the workers, which may
    // outlive this routine.
    auto needDownloadAmount =
        std::make_shared<std::atomic<int32_t>>(static_cast<int32_t>(run.downloadingAssets.size()));
    run.diskWriteError = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> diskError = run.diskWriteError;
    const std::string password = inputs.password;
    while (!run.downloadingAssets.empty()) {
        // A full or broken disk fails every later pack too: stop at once.
        if (diskError->load() != 0) break;
        AssetHotUpdateData next = run.downloadingAssets.front();
        run.downloadingAssets.pop_front();
        if (run.staged) run.stagedPacks.insert(next.AssetName);
        if (entryLevel.IsPlanned(next.AssetName)) {
            Platform::RoutineOf<Platform::Status> entries = entryLevel.Download_IE(next, needDownloadAmount, password);
            Platform::Status done = co_await entries;
            if (done) continue;
            // Not brought up to date entry by entry: the whole archive.
        }
        SuccessAction unpack = UnpackStep(next.AssetName, needDownloadAmount, diskError, password, run.staged);
        Platform::Routine attempt = DownloadSingleZipFile(next, unpack, false);
        co_await attempt;
    }
    if (diskError->load() != 0) co_return false;
    SetProgress(1);
    SetLoadingHint("");
    if (needDownloadAmount->load() > 0) {
        SetHint("等待资源解压完成...");
        Platform::WaitUntil unpacked{
            [needDownloadAmount, diskError] { return needDownloadAmount->load() < 1 || diskError->load() != 0; }};
        co_await unpacked;
    }
    // An unpacking that could not write leaves files a verification would
    // only send to the download again, without end.
    co_return diskError->load() == 0;
}

Platform::Routine DownloadStage::DownloadSingleZipFile(AssetHotUpdateData updateData, SuccessAction successAction,
                                                       bool isReTry) {
    // Each retry the player asks for switches between the two addresses.
    for (bool backup = isReTry;; backup = !backup) {
        Platform::RoutineOf<bool> attempt = DownloadZipAttempt(updateData, successAction, backup);
        bool retry = co_await attempt;
        if (!retry) co_return;
    }
}

Platform::RoutineOf<bool> DownloadStage::DownloadZipAttempt(AssetHotUpdateData updateData, SuccessAction successAction,
                                                            bool isReTry) {
    std::string assetName = updateData.AssetName;
    DownloadProgressText progress(assetName);
    progress.ShowStart(updateData.AssetSize);
    const PackAddresses addresses = run.addresses.For(updateData);
    std::string url = addresses.primary;
    if (isReTry) {
        Platform::Log::Info("[GameEntry]: 切换CDN重试下载当前资源" + assetName);
        url = addresses.backup;
    }
    std::string fileDir = run.PackFolder(assetName);
    auto state = std::make_shared<AttemptEnd>(AttemptEnd::Pending);
    std::string continueFilePath = Platform::FileSystem::Join(PersistentPath(TempFolderName), assetName + ".temp");
    run.fileDownloadRetryTime[assetName] += 1;
    Platform::RunRecord::Begin("download", assetName);
    Platform::RunRecord::Add("download", assetName, "attempts", 1);
    Platform::RunRecord::Note("download", assetName, "addresses", url);
    // The archive's size, as the configuration states it until the archive
    // is complete; "bytes" counts what this run received of it.
    Platform::RunRecord::Set("download", assetName, "archive_bytes", updateData.AssetSize);
    Platform::RunRecord::Add("download", assetName, "bytes", 0);

    auto onSuccess = [state, assetName, fileDir, successAction](const std::string& archivePath) {
        Platform::Log::Info("[GameEntry]: " + assetName + "资源下载成功！");
        Platform::RunRecord::Set("download", assetName, "archive_bytes",
                                 Platform::FileSystem::FileSize(archivePath).value_or(0));
        Platform::RunRecord::End("download", assetName, "ok");
        Platform::Log::Info("[GameEntry]: Decompress output path : " + fileDir);
        if (successAction) successAction(archivePath, fileDir);
        *state = AttemptEnd::Over;
    };
    // The disk, not the network, failed: no retry dialog, the run stops.
    std::shared_ptr<std::atomic<int>> diskError = run.diskWriteError;
    auto onDiskFailure = [state, assetName, diskError](const Platform::Failure& failure) {
        RecordDiskFailure(assetName, failure, *diskError);
        *state = AttemptEnd::Over;  // nothing to retry: the loop stops the run
    };
    auto onFailure = lifetime.Guarded(
        [this, state, assetName, url, continueFilePath, onDiskFailure](const std::string& error, bool deleteFile) {
            Platform::Log::Error("[GameEntry]: 当前资源" + assetName + "下载失败！err: " + error);
            Platform::RunRecord::Note("download", assetName, "errors", error);
            if (deleteFile && FileExists(continueFilePath)) {
                // A partial file that cannot be dropped would be resumed
                // again: the download cannot be mended by a retry.
                if (Platform::Status deleted = DeleteFile(continueFilePath); IsRefusedWrite(deleted)) {
                    onDiskFailure(deleted.GetFailure());
                    return;
                }
            }
            LogEvent("hotpatch_download_fail", {{"url", url},
                                                {"retry_time", std::to_string(run.fileDownloadRetryTime[assetName])},
                                                {"retry_all_time", "True"},
                                                {"fail_reason", error},
                                                {"game_version", inputs.gameVersion},
                                                {"game_version_code", std::to_string(inputs.gameVersionCode)}});
            if (inputs.logDurationEvent) inputs.logDurationEvent("failUpdataSource");
            ShowDialog(
                "下载失败！当前网络不佳，可以切换网络环境再重试！", "重试", "退出",
                [state] { *state = AttemptEnd::Retry; }, lifetime.Guarded([this] {
                    if (inputs.quit) inputs.quit();
                }),
                true);
        });
    // The pack's old files go before any byte of the new archive arrives. A
    // folder that refuses it would refuse the unpacking too. A stage starts
    // empty: the archive holds every file.
    if (run.stagedPacks.count(assetName)) {
        Platform::RunRecord::Begin("staging", assetName);
        if (Platform::Status fresh =
                StagedInstall(Platform::Engine::Current().App().persistentDataPath).FreshStage(assetName);
            IsRefusedWrite(fresh)) {
            Platform::RunRecord::End("staging", assetName, "failed", fresh.Error());
            onDiskFailure(fresh.GetFailure());
            co_return false;
        }
    } else if (FolderExists(fileDir)) {
        if (Platform::Status emptied = DeleteFilesIn(fileDir); IsRefusedWrite(emptied)) {
            onDiskFailure(emptied.GetFailure());
            co_return false;
        }
    }
    // The job creates the partial file, never its folder: the folder made at
    // the start of the update may have gone, or the disk refused it then.
    if (Platform::Status made = Platform::FileSystem::CreateDirectories(PersistentPath(TempFolderName));
        IsRefusedWrite(made)) {
        onDiskFailure(made.GetFailure());
        co_return false;
    }
    ZipDownloadArgs args(url, 1, continueFilePath);
    args.CompletedFileHandler = onSuccess;
    args.FailHandler = onFailure;
    args.DiskFailHandler = onDiskFailure;
    // A partial file is resumed only against this pack version's archive.
    args.RemoteSource = addresses.primary;
    // A signed release states what the archive is; anything else is damaged.
    if (inputs.expected) args.Expected = inputs.expected(updateData);
    std::shared_ptr<DownloadMachine> machine = StartZipDownload(std::move(args));
    // What of this job's bytes the report already holds: it is kept up to
    // date every frame, so a run cut off mid-download reports them too.
    uint64_t bytesReported = 0;

    while (true) {
        if (machine && machine->ReceivedBytes() > bytesReported) {
            Platform::RunRecord::Add("download", assetName, "bytes",
                                     static_cast<int64_t>(machine->ReceivedBytes() - bytesReported));
            bytesReported = machine->ReceivedBytes();
        }
        if (*state != AttemptEnd::Pending) co_return *state == AttemptEnd::Retry;
        progress.ShowFrame(machine.get());
        co_await Platform::NextFrame{};
    }
}

}  // namespace Framework::Inner
