// The driver's last stage: verifying every installed pack file by file,
// emptying "Temp", the re-download dialog, installing the server's
// configuration, loading the game's code and handing over to "GameStart".

#include <algorithm>

#include "archive/Zip.h"
#include "download/Download.h"
#include "hot_update/AppHotUpdateDownloadHandler.h"
#include "hot_update/AppHotUpdateDownloadHandlerSupport.h"
#include "hot_update/DigestsAhead.h"
#include "hot_update/HotUpdate.h"
#include "hot_update/PackFilePlaces.h"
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

Platform::Routine AppHotUpdateDownloadHandler::OnAllAssetDownloadOver_IE() {
    SetHint("校验文件的正确性...");
    Platform::RunRecord::Begin("verification");
    // A copy: the loop must not see entries a later stage might change.
    std::vector<AssetHotUpdateData> packs =
        serverHotUpdateConfig ? serverHotUpdateConfig->AllNormalAssets : std::vector<AssetHotUpdateData>{};
    // The count the loading screen shows: the files of every pack that is
    // read from its folder.
    verifiedFiles = 0;
    filesToVerify = 0;
    for (const AssetHotUpdateData& pack : packs)
        if (FolderExists(PersistentPath(pack.AssetName)) || !IsShippedInPackage(pack))
            filesToVerify += static_cast<int64_t>(pack.MD5Codes.size());
    SetFileCount(0, filesToVerify);
    for (const AssetHotUpdateData& pack : packs) {
        Platform::Routine check = CheckAllFilesMD5Legality_IE(pack);
        co_await check;
    }
    ClearFileCount();
    std::string tempFolder = PersistentPath(TempFolderName);
    if (refusedWrite || (FolderExists(tempFolder) && NoteRefusedWrite(DeleteFilesIn(tempFolder)))) {
        LogUnfinishedUpdate();
        LogDurationEvent("endUpdataSource");
        StopForRefusedWrite("verification");
        co_return;
    }

    for (const AssetHotUpdateData& damaged : downloadingAssets)
        Platform::RunRecord::Note("verification", "", "damaged_packs", damaged.AssetName);
    Platform::RunRecord::End("verification", "", downloadingAssets.empty() ? "ok" : "damaged");
    for (const AssetHotUpdateData& damaged : downloadingAssets) {
        if (++verificationFailures[damaged.AssetName] < MaxVerificationFailures) continue;
        // The same pack came down damaged time after time: the server's
        // archive does not match its configuration.
        Platform::Log::Error(Platform::Format("[GameEntry]: 资源{0}已重新下载{1}次仍校验失败，停止更新！",
                                              damaged.AssetName, reDownloads[damaged.AssetName]));
        LogUnfinishedUpdate();
        LogDurationEvent("endUpdataSource");
        ShowDialog(
            "资源文件多次校验失败，请稍后再试", "退出", "", [] { QuitGame(); }, nullptr, false);
        co_return;
    }
    if (!downloadingAssets.empty()) {
        ShowDialog("部分文件损坏！需要重新下载！", "确认", "", lifetime.Guarded([this] {
            for (const AssetHotUpdateData& damaged : downloadingAssets) ++reDownloads[damaged.AssetName];
            StartOnHost(DownloadAllNeedDownloadAssets_IE());
        }),
                   nullptr, false);
        co_return;
    }

    // Writing the server's configuration is the first step of the hand-over.
    // Without it on the device the update is not installed: nothing may
    // claim success, and the next launch plans again from the configuration
    // still there.
    Platform::RunRecord::Begin("hand_over");
    // The release's number goes first: a stop between the two writes leaves
    // a number the service's answer still meets, never a floor too low.
    Platform::Status written = WriteAdoptedRelease();
    if (written) written = WriteInstalledConfig(*serverHotUpdateConfig, Layout::Compact);
    if (!written) {
        Platform::Log::Error("[GameEntry]: 本地热更新数据表写入失败！err: " + written.Error());
        Platform::RunRecord::End("hand_over", "", "failed", "the installed configuration: " + written.Error());
        ShowRefusedWriteDialog(written.SystemError());
        co_return;
    }
    Platform::Log::Info("[GameEntry]: AllAssetDownloadOver, 本地热更新数据表更新完成！");
    SetHint("初始化游戏资源...");
    if (HotUpdate* loader = HotUpdate::Instance()) {
        // Without the game's code there is nothing to hand over to: the
        // launch stops at a dialog that can only quit, and says so.
        loader->Init(false, lifetime.Guarded([this] { OnHotUpdateInitOver(); }), [](const std::string& reason) {
            Platform::RunRecord::End("hand_over", "", "failed", "the game's code: " + reason);
            ShowHandOverFailedDialog(CodeLoadFailedDialogText);
        });
    }
    const HotUpdateConfig& installed = *persistantHotUpdateConfig;
    LogEvent("hotpatch_finish", {{"using_time", UsingTime()},
                                 {"is_success", "True"},
                                 {"needupdate", BoolText(needHotUpdate)},
                                 {"game_version", installed.GameVer},
                                 {"game_version_code", std::to_string(installed.GameVerInnerCode)}});
    LogDurationEvent("endUpdataSource");
}

Platform::Routine AppHotUpdateDownloadHandler::CheckAllFilesMD5Legality_IE(AssetHotUpdateData updateData) {
    std::string packFolder = PersistentPath(updateData.AssetName);
    // No folder: the pack is read from the package, when the package ships
    // this very version of it. Any other pack without a folder was never
    // unpacked (its folder could not be made): its files are missing.
    bool folderMissing = !FolderExists(packFolder);
    if (folderMissing && IsShippedInPackage(updateData)) co_return;
    // The code loader refuses a code or metadata file of the installed folder
    // that the pack's list does not name: such a pack would install and then
    // stop every launch. It is damaged, and is never installed.
    if (!folderMissing && updateData.AssetName == HotUpdate::CodeFolderName) {
        for (const std::string& codeFile : HotUpdate::CodeFileNames()) {
            bool listed = std::any_of(updateData.MD5Codes.begin(), updateData.MD5Codes.end(),
                                      [&](const File2MD5Code& file) { return file.fileName == codeFile; });
            if (listed || !FileExists(Platform::FileSystem::Join(packFolder, codeFile))) continue;
            Platform::Log::Error("[GameEntry]: 文件" + codeFile + "不在资源" + updateData.AssetName +
                                 "的MD5列表中，不能安装！");
            downloadingAssets.push_back(updateData);
            co_return;
        }
    }
    int budgetMs = settings.verificationFrameBudgetMs;
    // The digests are computed ahead on the worker pool. Without a budget a
    // frame checks one file, waiting for its digest OneFileWait at most.
    std::vector<std::string> paths;
    for (const File2MD5Code& file : updateData.MD5Codes)
        paths.push_back(Platform::FileSystem::Join(packFolder, file.fileName));
    Platform::WorkerPool& pool = Platform::WorkerPool::Shared();
    DigestsAhead ahead(std::move(paths), pool, 4 * pool.ThreadCount());
    for (std::size_t i = 0; i < updateData.MD5Codes.size(); ++i) {
        const File2MD5Code& file = updateData.MD5Codes[i];
        FileDigest checked;
        // A budget covers the wait for a digest too; a file not ready in
        // time is taken in a later frame.
        while (true) {
            std::optional<FileDigest> ready =
                ahead.Take(i, budgetMs > 0 ? BudgetEnd(budgetMs)
                                           : std::chrono::steady_clock::now() +
                                                 OneFileWait(Platform::Engine::Current().TargetFrameRate()));
            if (ready) {
                checked = std::move(*ready);
                break;
            }
            co_await Platform::NextFrame{};
        }
        if (!checked.exists) {
            Platform::Log::Error("[GameEntry]: 文件" + file.fileName + "缺失！");
            // A file where the folder goes would fail every unpacking again.
            if (folderMissing) NoteRefusedWrite(ClearPackPlace(packFolder));
            NoteRefusedWrite(ClearPlacesOfFiles(packFolder, updateData.MD5Codes));
            downloadingAssets.push_back(updateData);
            co_return;
        }
        // An unreadable file counts as a damaged one.
        if (!checked.error.empty()) Platform::Log::Error(checked.error);
        if (checked.digest != file.md5Code) {
            Platform::Log::Error("[GameEntry]: 文件" + file.fileName + "MD5码检验不通过！cur:" + checked.digest +
                                 ", check:" + file.md5Code + " ");
            (void)ClearPlacesOfFiles(packFolder, updateData.MD5Codes);
            downloadingAssets.push_back(updateData);
            co_return;
        }
        Platform::Log::Info("[GameEntry]: 文件" + file.fileName + "校验通过！");
        SetFileCount(++verifiedFiles, filesToVerify);
        if (budgetMs == 0 || BudgetSpent(budgetMs)) co_await Platform::NextFrame{};
    }
}

std::chrono::steady_clock::time_point AppHotUpdateDownloadHandler::BudgetEnd(int budgetMs) {
    uint64_t frame = Platform::Engine::Current().FrameCount();
    if (frame != budgetFrame || !budgetFrameStarted) {
        budgetFrame = frame;
        budgetFrameStarted = true;
        budgetFrameStart = std::chrono::steady_clock::now();
    }
    return budgetFrameStart + std::chrono::milliseconds(budgetMs);
}

bool AppHotUpdateDownloadHandler::BudgetSpent(int budgetMs) {
    return std::chrono::steady_clock::now() >= BudgetEnd(budgetMs);
}

bool AppHotUpdateDownloadHandler::IsShippedInPackage(const AssetHotUpdateData& updateData) const {
    if (!streamingHotUpdateConfig) return false;
    const AssetHotUpdateData* shipped = streamingHotUpdateConfig->GetAssetHotUpdateData(updateData.AssetName);
    return shipped && shipped->AssetVer == updateData.AssetVer;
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
    LoadEntryBundle(url);
}

}  // namespace Framework::Inner
