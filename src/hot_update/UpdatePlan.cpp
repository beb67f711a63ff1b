#include "hot_update/UpdatePlan.h"

#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>

#include "platform/base/Format.h"

namespace Framework::Inner {

UpdatePlan UpdatePlan::Make(const std::vector<AssetHotUpdateData>& allServeAssets,
                            const std::vector<AssetHotUpdateData>& allLocalAssets) {
    UpdatePlan plan;
    // The map points into allServeAssets, so it is only usable while that vector stays unchanged,
    // which holds throughout this call.
    std::unordered_map<std::string, const AssetHotUpdateData*> serverByName;
    for (const AssetHotUpdateData& asset : allServeAssets) serverByName.emplace(asset.AssetName, &asset);
    auto check = [&plan](const AssetHotUpdateData& server, const AssetHotUpdateData* local) {
        PackCheck& made = plan.checks.emplace_back();
        made.comparison = ComparePack(server, local);
        made.server = server;
        if (local) made.local = *local;
        if (made.comparison == PackComparison::SameVersion) return;
        plan.downloads.push_back(server);
        // A changed pack adds its full server size, with nothing subtracted for the copy on the
        // device.
        plan.needDiskSpaceSize += server.AssetSize;
    };
    for (const AssetHotUpdateData& local : allLocalAssets) {
        auto found = serverByName.find(local.AssetName);
        if (found != serverByName.end()) {
            check(*found->second, &local);
            // Erasing each match leaves only new packs. With server A, C and device A, B, the loop
            // checks A, puts B in deletes and leaves C for the loop below.
            serverByName.erase(found);
        } else {
            plan.deletes.push_back(local);
        }
    }
    if (serverByName.empty()) return plan;
    // The vector is walked rather than the map, because an unordered_map's iteration order is
    // unspecified and downloads must follow the server's order.
    for (const AssetHotUpdateData& asset : allServeAssets)
        if (serverByName.count(asset.AssetName)) check(asset, nullptr);
    return plan;
}

PackComparison ComparePack(const AssetHotUpdateData& serverUpdateData, const AssetHotUpdateData* localUpdateData) {
    if (!localUpdateData) return PackComparison::NewOnServer;
    return localUpdateData->AssetVer == serverUpdateData.AssetVer ? PackComparison::SameVersion
                                                                  : PackComparison::ChangedVersion;
}

bool HasUniqueAssetNames(const HotUpdateConfig& config) {
    std::set<std::string> names;
    for (const AssetHotUpdateData& asset : config.AllNormalAssets)
        if (!names.insert(asset.AssetName).second) return false;
    return true;
}

int32_t MegabytesCeiling(int64_t bytes) {
    float megabytes = std::ceil(Megabytes(bytes));
    // A size no 32-bit count can hold (a broken AssetSize) saturates instead
    // of wrapping, so it can never pass the disk test.
    if (megabytes >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
    if (megabytes <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(megabytes);
}

std::string UpdateDialogText(int64_t needDiskSpaceSize) {
    return Platform::Format("检查到有资源文件需要更新，资源大小约为{0}MB,是否进行更新？（建议在wifi环境下下载）",
                            MegabytesCeiling(needDiskSpaceSize));
}

bool PackageReplacesInstalled(const HotUpdateConfig& package, const std::optional<HotUpdateConfig>& installed) {
    return !installed || package.ShopVer != installed->ShopVer;
}

}  // namespace Framework::Inner
