#include "hot_update/PlanStage.h"

#include "hot_update/AppHotUpdateDownloadHandlerSupport.h"
#include "hot_update/UpdatePlan.h"
#include "platform/base/Log.h"

namespace Framework::Inner {

using namespace HotUpdateDriverSupport;

int64_t PlanStage::CheckAllPossibleUpdateAssets(const std::vector<AssetHotUpdateData>& allServeAssets,
                                                const std::vector<AssetHotUpdateData>& allLocalAssets) {
    int64_t needDiskSpaceSize = 0;
    needDeleteAssets.clear();
    // The plan decides the order, the removals and each comparison; the
    // driver logs and queues them one by one. Names are unique within a
    // configuration (checked when it was read).
    UpdatePlan plan = UpdatePlan::Make(allServeAssets, allLocalAssets);
    needDeleteAssets.insert(needDeleteAssets.end(), plan.deletes.begin(), plan.deletes.end());
    for (const PackCheck& check : plan.checks)
        CheckPossibleUpdateAsset(check.server, check.local ? &*check.local : nullptr, needDiskSpaceSize);
    return needDiskSpaceSize;
}

void PlanStage::CheckPossibleUpdateAsset(const AssetHotUpdateData& serverUpdateData,
                                         const AssetHotUpdateData* localUpdateData, int64_t& needDiskSpaceSize) {
    PackComparison comparison = ComparePack(serverUpdateData, localUpdateData);
    if (localUpdateData) {
        Platform::Log::Info("资源名：" + localUpdateData->AssetName + ", 本地版本码：" + localUpdateData->AssetVer +
                            " 服务器版本码：" + serverUpdateData.AssetVer);
        if (comparison == PackComparison::SameVersion) {
            Platform::Log::Info("[GameEntry]: 当前资源" + localUpdateData->AssetName + "与服务器版本相同，无需更新！");
            return;
        }
        Platform::Log::Info("[GameEntry]: 当前资源" + serverUpdateData.AssetName + "本地版本与服务器(" +
                            serverUpdateData.AssetVer + ")版本不一致，下载该资源！");
    } else {
        Platform::Log::Info("本地不存在该资源：" + serverUpdateData.AssetName);
    }
    run.downloadingAssets.push_back(serverUpdateData);
    needDiskSpaceSize += serverUpdateData.AssetSize;
}

void PlanStage::TryDeleteAllOldAssetsByConfig(const std::optional<HotUpdateConfig>& config) {
    if (!config) return;
    for (const AssetHotUpdateData& asset : config->AllNormalAssets) {
        TryDeleteOldAsset(asset.AssetName);
        if (StopsAtOnce(run.refusedWrite)) return;
    }
}

void PlanStage::TryDeleteOldAsset(const std::string& folderName) {
    // The name was checked when its configuration was read; this guard keeps
    // a deletion inside the persistent data folder whatever the caller.
    if (!IsSafeAssetName(folderName)) return;
    std::string folder = PersistentPath(folderName);
    if (!FolderExists(folder)) return;
    Platform::Log::Info("存在旧资源文件夹" + folderName + "，删除其下的所有旧资源文件！");
    // Nothing reads the folder later: what cannot be removed (another
    // user's subfolder) stays, and a later write into it meets the
    // download's refused-write stop.
    if (!DeleteFilesIn(folder) || !DeleteFolderTree(folder))
        Platform::Log::Warning("[GameEntry]: 旧资源文件夹" + folderName + "未能完全删除，保留其余部分继续");
}

}  // namespace Framework::Inner
