#pragma once

// The bytes a device fetches for a changed pack with the setting
// entryLevelUpdates: the launcher's own entry plan (EntryPlan) over the new
// archive's central directory, read from the release's cdn/ folder, for a
// device that holds the installed version's files intact.
//
// Plain values; any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "hot_update/HotUpdateConfig.h"

namespace LauncherPack {

struct EntryLevelSize {
    // The bytes the ranges hold, when the pack is updated entry by entry;
    // none when it is downloaded whole after all (why says why).
    std::optional<int64_t> fetchBytes;
    std::string why;
    // What the device downloads either way: fetchBytes, or AssetSize.
    int64_t downloadBytes = 0;
};

// For a pack the device holds as installed and the server changed; the
// archive is the new version's file.
EntryLevelSize PlanEntryLevelSize(const std::filesystem::path& archive,
                                  const Framework::Inner::AssetHotUpdateData& server,
                                  const Framework::Inner::AssetHotUpdateData& installed);

}  // namespace LauncherPack
