#pragma once

// What a device does with a configuration the hot patch service answers:
// which packs it keeps, downloads and removes, the size the update dialog
// states, and whether the package's configuration replaces the installed
// one. Pure: no engine, no files, no log. The update driver plans with it
// (and logs each comparison in its own words); launcher-pack's diff shows
// the same plan for two releases.
//
// Plain values; any thread.
//
//   UpdatePlan plan = UpdatePlan::Make(server.AllNormalAssets, installed.AllNormalAssets);
//   for (const AssetHotUpdateData& pack : plan.downloads) ...   // download order
//   UpdateDialogText(plan.needDiskSpaceSize);                   // what the player is asked

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hot_update/HotUpdateConfig.h"

namespace Framework::Inner {

// How one pack of the server compares with the device.
enum class PackComparison {
    SameVersion,     // the device holds it with the same AssetVer text: kept
    ChangedVersion,  // the device holds another AssetVer text: downloaded
    NewOnServer,     // the device does not hold it: downloaded
};

// One comparison, in the order planning makes them. Copies of the entries,
// so a plan outlives the configurations it was made from.
struct PackCheck {
    PackComparison comparison = PackComparison::NewOnServer;
    AssetHotUpdateData server;                // the server's entry
    std::optional<AssetHotUpdateData> local;  // the device's entry; none for a new pack
};

struct UpdatePlan {
    // Every server pack, compared: first those the device holds, in the
    // device's order; then the new ones, in the server's order.
    std::vector<PackCheck> checks;
    // The server's entries to download, in download order (the checks that
    // are not SameVersion).
    std::vector<AssetHotUpdateData> downloads;
    // The device's entries the server no longer lists, in the device's order.
    std::vector<AssetHotUpdateData> deletes;
    // Sum of the downloads' AssetSize.
    int64_t needDiskSpaceSize = 0;

    // Plans from the server's packs and the device's. AssetVer texts are
    // compared exactly; no version is "higher". Names must be unique within
    // each list (see HasUniqueAssetNames): a configuration naming a pack
    // twice cannot be planned.
    static UpdatePlan Make(const std::vector<AssetHotUpdateData>& allServeAssets,
                           const std::vector<AssetHotUpdateData>& allLocalAssets);
};

// The comparison of one server pack with the device's entry of that name
// (none when the device does not hold it).
PackComparison ComparePack(const AssetHotUpdateData& serverUpdateData, const AssetHotUpdateData* localUpdateData);

// True when every AssetName of the configuration appears once.
bool HasUniqueAssetNames(const HotUpdateConfig& config);

// Bytes as a 32-bit float divided by 1024 twice: the megabytes the loading
// text shows.
inline float Megabytes(int64_t bytes) { return static_cast<float>(bytes) / 1024.0f / 1024.0f; }

// Megabytes, rounded up: the megabytes
// the update dialog states and the disk test needs. A quotient beyond the
// 32-bit range gives the nearest 32-bit limit.
int32_t MegabytesCeiling(int64_t bytes);

// The update dialog's question for a download of that many bytes.
std::string UpdateDialogText(int64_t needDiskSpaceSize);

// True when the package's configuration replaces the installed one at
// start (removing the installed packs): there is no readable installed
// configuration, or the two ShopVer differ. Only ShopVer decides; a lower
// package ShopVer replaces like a higher one.
bool PackageReplacesInstalled(const HotUpdateConfig& package, const std::optional<HotUpdateConfig>& installed);

}  // namespace Framework::Inner
