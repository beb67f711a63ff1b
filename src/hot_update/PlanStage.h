#pragma once

// Planning: which of the server's packs to download and which of the
// device's packs the server no longer lists, from the two configurations
// (UpdatePlan decides; this stage logs each comparison, queues the packs in
// the shared run and keeps the dropped ones), and the removal of old pack
// folders.
//
// Removing an old pack deletes the files directly in its folder, then the
// folder with whatever subfolders are left. Nothing reads the folder later:
// what cannot be removed (another user's subfolder) stays, with a warning,
// and a later write into it meets the download's refused-write stop.
//
// Ownership and threads: the driver owns the stage, which refers to the
// driver's UpdateRun for the driver's life. Main thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hot_update/HotUpdateConfig.h"
#include "hot_update/UpdateRun.h"

namespace Framework::Inner {

class PlanStage {
public:
    explicit PlanStage(UpdateRun& run) : run(run) {}
    PlanStage(const PlanStage&) = delete;
    PlanStage& operator=(const PlanStage&) = delete;

    // Plans anew: queues the packs to download in the run (in the server's
    // order), keeps the device's packs the server dropped, and gives the
    // bytes to download (the queued packs' archive sizes).
    int64_t CheckAllPossibleUpdateAssets(const std::vector<AssetHotUpdateData>& allServeAssets,
                                         const std::vector<AssetHotUpdateData>& allLocalAssets);
    // The device's packs the last plan found the server no longer lists.
    const std::vector<AssetHotUpdateData>& DroppedPacks() const { return needDeleteAssets; }

    // Removes the folder of every pack of the configuration; stops early
    // when the data folder refused a write that stops the update at once
    // (UpdateRun::refusedWrite).
    void TryDeleteAllOldAssetsByConfig(const std::optional<HotUpdateConfig>& config);
    void TryDeleteOldAsset(const std::string& folderName);

private:
    void CheckPossibleUpdateAsset(const AssetHotUpdateData& serverUpdateData, const AssetHotUpdateData* localUpdateData,
                                  int64_t& needDiskSpaceSize);

    UpdateRun& run;
    std::vector<AssetHotUpdateData> needDeleteAssets;
};

}  // namespace Framework::Inner
