#include "hot_update/VerifyStage.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "hot_update/AppHotUpdateDownloadHandlerSupport.h"
#include "hot_update/DigestsAhead.h"
#include "hot_update/HotUpdate.h"
#include "hot_update/PackFilePlaces.h"
#include "platform/base/Log.h"
#include "platform/engine/Engine.h"
#include "platform/os/fs/FileSystem.h"
#include "platform/os/threading/WorkerPool.h"

namespace Framework::Inner {

using namespace HotUpdateDriverSupport;

Platform::Routine VerifyStage::VerifyAll_IE(std::vector<AssetHotUpdateData> packs, Inputs inputs) {
    // The count the loading screen shows: the files of every pack that is
    // read from its folder.
    verifiedFiles = 0;
    filesToVerify = 0;
    std::vector<std::string> paths;
    passPacks.clear();
    passPacksBegun = 0;
    for (const AssetHotUpdateData& pack : packs) {
        std::string packFolder = run.PackFolder(pack.AssetName);
        if (!FolderExists(packFolder) && IsShippedInPackage(pack, inputs)) continue;
        filesToVerify += static_cast<int64_t>(pack.MD5Codes.size());
        passPacks.emplace_back(pack.AssetName, paths.size());
        for (const File2MD5Code& file : pack.MD5Codes)
            paths.push_back(Platform::FileSystem::Join(packFolder, file.fileName));
    }
    SetFileCount(0, filesToVerify);
    passDigests = std::make_unique<DigestsAhead>(std::move(paths), Platform::WorkerPool::Shared());
    for (const AssetHotUpdateData& pack : packs) {
        Platform::Routine check = CheckPack_IE(pack, inputs);
        co_await check;
    }
    passDigests.reset();
    ClearFileCount();
}

Platform::Routine VerifyStage::CheckPack_IE(AssetHotUpdateData updateData, Inputs inputs) {
    std::string packFolder = run.PackFolder(updateData.AssetName);
    // No folder: the pack is read from the package, when the package ships
    // this very version of it. Any other pack without a folder was never
    // unpacked (its folder could not be made): its files are missing.
    bool folderMissing = !FolderExists(packFolder);
    if (folderMissing && IsShippedInPackage(updateData, inputs)) co_return;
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
            run.downloadingAssets.push_back(updateData);
            co_return;
        }
    }
    const int budgetMs = inputs.budgetMs;
    // The digests are computed ahead on the worker pool. Without a budget a
    // frame checks one file, waiting for its digest OneFileWait at most.
    std::vector<std::string> paths;
    for (const File2MD5Code& file : updateData.MD5Codes)
        paths.push_back(Platform::FileSystem::Join(packFolder, file.fileName));
    // The pass's digests serve its packs in turn; a pack checked on its own,
    // or whose files are not those the pass listed, has digests of its own.
    std::optional<DigestsAhead> own;
    DigestsAhead* ahead = nullptr;
    std::size_t first = 0;
    for (std::size_t k = passPacksBegun; passDigests && k < passPacks.size() && !ahead; ++k) {
        if (passPacks[k].first != updateData.AssetName || !passDigests->Lists(passPacks[k].second, paths)) continue;
        ahead = passDigests.get();
        first = passPacks[k].second;
        passPacksBegun = k + 1;
        // What is left of the packs before this one is not wanted.
        ahead->SkipTo(first);
    }
    if (!ahead) ahead = &own.emplace(std::move(paths), Platform::WorkerPool::Shared());
    for (std::size_t i = 0; i < updateData.MD5Codes.size(); ++i) {
        const File2MD5Code& file = updateData.MD5Codes[i];
        FileDigest checked;
        // A budget covers the wait for a digest too; a file not ready in
        // time is taken in a later frame.
        while (true) {
            std::optional<FileDigest> ready =
                ahead->Take(first + i, budgetMs > 0 ? BudgetEnd(budgetMs)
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
            // (A staged pack's folder is its stage; in another pack's
            // installed folder only what is damaged already is removed.)
            if (folderMissing) run.NoteRefusedWrite(ClearPackPlace(packFolder));
            run.NoteRefusedWrite(ClearPlacesOfFiles(packFolder, updateData.MD5Codes));
            run.downloadingAssets.push_back(updateData);
            co_return;
        }
        // An unreadable file counts as a damaged one.
        if (!checked.error.empty()) Platform::Log::Error(checked.error);
        if (checked.digest != file.md5Code) {
            Platform::Log::Error("[GameEntry]: 文件" + file.fileName + "MD5码检验不通过！cur:" + checked.digest +
                                 ", check:" + file.md5Code + " ");
            (void)ClearPlacesOfFiles(packFolder, updateData.MD5Codes);
            run.downloadingAssets.push_back(updateData);
            co_return;
        }
        Platform::Log::Info("[GameEntry]: 文件" + file.fileName + "校验通过！");
        SetFileCount(++verifiedFiles, filesToVerify);
        if (budgetMs == 0 || BudgetSpent(budgetMs)) co_await Platform::NextFrame{};
    }
}

Platform::RoutineOf<Platform::Status> VerifyStage::EmptyFolder_IE(std::string folder) {
    struct Deletion {
        std::mutex mutex;  // guards status: the worker sets it, the frames read it
        std::optional<Platform::Status> status;
    };
    auto deletion = std::make_shared<Deletion>();
    Platform::WorkerPool::Shared().Queue([deletion, folder] {
        Platform::Status status = DeleteFilesIn(folder);
        std::lock_guard lock(deletion->mutex);
        deletion->status = std::move(status);
    });
    Platform::WaitUntil deleted{[deletion] {
        std::lock_guard lock(deletion->mutex);
        return deletion->status.has_value();
    }};
    co_await deleted;
    std::lock_guard lock(deletion->mutex);
    co_return *deletion->status;
}

std::chrono::steady_clock::time_point VerifyStage::BudgetEnd(int budgetMs) {
    uint64_t frame = Platform::Engine::Current().FrameCount();
    if (frame != budgetFrame || !budgetFrameStarted) {
        budgetFrame = frame;
        budgetFrameStarted = true;
        budgetFrameStart = std::chrono::steady_clock::now();
    }
    return budgetFrameStart + std::chrono::milliseconds(budgetMs);
}

bool VerifyStage::BudgetSpent(int budgetMs) { return std::chrono::steady_clock::now() >= BudgetEnd(budgetMs); }

bool VerifyStage::IsShippedInPackage(const AssetHotUpdateData& pack, const Inputs& inputs) {
    if (!inputs.shipped) return false;
    const AssetHotUpdateData* shipped = inputs.shipped->GetAssetHotUpdateData(pack.AssetName);
    return shipped && shipped->AssetVer == pack.AssetVer;
}

std::optional<std::string> VerifyStage::CountFailures() {
    for (const AssetHotUpdateData& damaged : run.downloadingAssets)
        if (++verificationFailures[damaged.AssetName] >= MaxVerificationFailures) return damaged.AssetName;
    return std::nullopt;
}

void VerifyStage::CountReDownloads() {
    for (const AssetHotUpdateData& damaged : run.downloadingAssets) ++reDownloads[damaged.AssetName];
}

int32_t VerifyStage::ReDownloadsOf(const std::string& assetName) const {
    auto found = reDownloads.find(assetName);
    return found == reDownloads.end() ? 0 : found->second;
}

}  // namespace Framework::Inner
