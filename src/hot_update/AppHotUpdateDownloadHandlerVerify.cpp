// The driver's last stage: verifying every installed pack file by file,
// emptying "Temp", the re-download dialog, installing the server's
// configuration, loading the game's code and handing over to "GameStart".

#include <algorithm>
#include <cmath>

#include "archive/MD5.h"
#include "archive/Zip.h"
#include "download/Download.h"
#include "hot_update/AppHotUpdateDownloadHandler.h"
#include "hot_update/AppHotUpdateDownloadHandlerSupport.h"
#include "hot_update/DigestsAhead.h"
#include "hot_update/HotUpdate.h"
#include "hot_update/PackFilePlaces.h"
#include "hot_update/ReleaseTrust.h"
#include "launch/GameEntry.h"
#include "platform/base/Format.h"
#include "platform/base/Log.h"
#include "platform/base/RunRecord.h"
#include "platform/engine/Engine.h"
#include "platform/os/fs/FileSystem.h"
#include "platform/os/threading/WorkerPool.h"
#include "settings/LauncherSettings.h"

namespace Framework::Inner {

using namespace HotUpdateDriverSupport;

namespace {

// The verification's frames, for the report: how many, and the longest from
// a frame's start to the next one's (the pacing sleep included) and without
// the sleep, in microseconds.
void ReportVerificationFrames(int frameWatch) {
    Platform::FrameTimes times = Platform::Engine::Current().CloseFrameWatch(frameWatch);
    auto micros = [](double seconds) { return static_cast<int64_t>(std::llround(seconds * 1e6)); };
    Platform::RunRecord::Set("verification", "", "frames", static_cast<int64_t>(times.frames));
    Platform::RunRecord::Set("verification", "", "longest_frame_us", micros(times.longest));
    Platform::RunRecord::Set("verification", "", "longest_frame_work_us", micros(times.longestWork));
}

}  // namespace

Platform::Routine AppHotUpdateDownloadHandler::OnAllAssetDownloadOver_IE() {
    SetHint("校验文件的正确性...");
    Platform::RunRecord::Begin("verification");
    const int frameWatch = Platform::Engine::Current().OpenFrameWatch();
    // A copy: the loop must not see entries a later stage might change.
    std::vector<AssetHotUpdateData> packs =
        serverHotUpdateConfig ? serverHotUpdateConfig->AllNormalAssets : std::vector<AssetHotUpdateData>{};
    Platform::Routine pass = verify.VerifyAll_IE(std::move(packs), VerifyInputs());
    co_await pass;
    std::string tempFolder = PersistentPath(TempFolderName);
    Platform::Status emptied;
    if (!run.refusedWrite && FolderExists(tempFolder)) {
        Platform::RoutineOf<Platform::Status> emptying = verify.EmptyFolder_IE(tempFolder);
        emptied = co_await emptying;
    }
    if (run.refusedWrite || NoteRefusedWrite(emptied)) {
        LogUnfinishedUpdate();
        LogDurationEvent("endUpdataSource");
        ReportVerificationFrames(frameWatch);
        StopForRefusedWrite("verification");
        co_return;
    }

    for (const AssetHotUpdateData& damaged : run.downloadingAssets)
        Platform::RunRecord::Note("verification", "", "damaged_packs", damaged.AssetName);
    ReportVerificationFrames(frameWatch);
    Platform::RunRecord::End("verification", "", run.downloadingAssets.empty() ? "ok" : "damaged");
    if (std::optional<std::string> hopeless = verify.CountFailures()) {
        // The same pack came down damaged time after time: the server's
        // archive does not match its configuration.
        Platform::Log::Error(Platform::Format("[GameEntry]: 资源{0}已重新下载{1}次仍校验失败，停止更新！", *hopeless,
                                              verify.ReDownloadsOf(*hopeless)));
        LogUnfinishedUpdate();
        LogDurationEvent("endUpdataSource");
        ShowDialog(
            "资源文件多次校验失败，请稍后再试", "退出", "", [] { QuitGame(); }, nullptr, false);
        co_return;
    }
    if (!run.downloadingAssets.empty()) {
        ShowDialog("部分文件损坏！需要重新下载！", "确认", "", lifetime.Guarded([this] {
            verify.CountReDownloads();
            StartOnHost(DownloadAllNeedDownloadAssets_IE());
        }),
                   nullptr, false);
        co_return;
    }

    // Writing the server's configuration is the first step of the hand-over.
    // Without it on the device the update is not installed: nothing may
    // claim success, and the next launch plans again from the configuration
    // still there. The release's number goes first: a stop between the two
    // writes leaves a number the service's answer still meets, never a
    // floor too low.
    Platform::RunRecord::Begin("hand_over");
    std::optional<AdoptedRelease> record;
    if (verifiedRelease) record = RecordOf(*verifiedRelease);
    Platform::Status written =
        install.Install(*serverHotUpdateConfig, *persistantHotUpdateConfig, plan.DroppedPacks(), record);
    if (!written) {
        Platform::Log::Error("[GameEntry]: 本地热更新数据表写入失败！err: " + written.Error());
        Platform::RunRecord::End("hand_over", "", "failed", "the installed configuration: " + written.Error());
        ShowRefusedWriteDialog(written.SystemError());
        co_return;
    }
    Platform::Log::Info("[GameEntry]: AllAssetDownloadOver, 本地热更新数据表更新完成！");
    StartHandOver(false);
    const HotUpdateConfig& installed = *persistantHotUpdateConfig;
    LogEvent("hotpatch_finish", {{"using_time", UsingTime()},
                                 {"is_success", "True"},
                                 {"needupdate", BoolText(needHotUpdate)},
                                 {"game_version", installed.GameVer},
                                 {"game_version_code", std::to_string(installed.GameVerInnerCode)}});
    LogDurationEvent("endUpdataSource");
}

void AppHotUpdateDownloadHandler::StartHandOver(bool again) {
    SetHint("初始化游戏资源...");
    install.BeginHandOver();
    if (HotUpdate* loader = HotUpdate::Instance()) {
        // Without the game's code there is nothing to hand over to: the
        // launch stops at a dialog that can only quit, and says so.
        loader->Init(again, lifetime.Guarded([this] { OnHotUpdateInitOver(); }),
                     lifetime.Guarded([this](const std::string& reason) {
                         Platform::RunRecord::End("hand_over", "", "failed", "the game's code: " + reason);
                         HandOverFailed("the game's code: " + reason, CodeLoadFailedDialogText);
                     }));
    }
}

void AppHotUpdateDownloadHandler::HandOverFailed(const std::string& reason, const char* dialogText) {
    std::optional<HotUpdateConfig> restored = install.RollBackFailedHandOver(reason);
    if (!restored) {
        ShowHandOverFailedDialog(dialogText);
        return;
    }
    // The release before the failed one is installed again: it is handed
    // over in this launch.
    persistantHotUpdateConfig = std::move(restored);
    Platform::RunRecord::Begin("hand_over");
    StartHandOver(true);
}

Platform::Routine AppHotUpdateDownloadHandler::CheckAllFilesMD5Legality_IE(AssetHotUpdateData updateData) {
    Platform::Routine check = verify.CheckPack_IE(std::move(updateData), VerifyInputs());
    co_await check;
}

VerifyStage::Inputs AppHotUpdateDownloadHandler::VerifyInputs() const {
    return {streamingHotUpdateConfig, settings.verificationFrameBudgetMs};
}

void AppHotUpdateDownloadHandler::OnHotUpdateInitOver() {
    // The pack list of the configuration in force before this update: a pack
    // the server added now is listed from the next launch on. A failure is
    // logged; the game reads the list, the launch does not depend on it.
    (void)WriteText(PersistentPath(AllPackDataFileName),
                    persistantHotUpdateConfig ? persistantHotUpdateConfig->AllPackDataText() : std::string());

    std::string localPath = Platform::FileSystem::Join(PersistentPath(MainAssetBundleName), EntryBundleFileName);
    std::string url =
        FileExists(localPath)
            ? "file:///" + localPath
            : Platform::FileSystem::Join(
                  Platform::FileSystem::Join(GetAllPlatformStreamingAssetsRequestPath(), MainAssetBundleName),
                  EntryBundleFileName);
    LoadEntryBundle(
        url, lifetime.Guarded([this] { install.GameStarted(); }),
        lifetime.Guarded([this](const std::string& reason) { HandOverFailed(reason, EntryBundleFailedDialogText); }));
}

}  // namespace Framework::Inner
