#pragma once

// What must hold from one release to the next, for the devices that have
// the first: a device fetches a pack again only when its AssetVer text
// changes, so
//
//  - a pack whose files changed must get a new AssetVer (otherwise devices
//    on the old version keep the old files, and a device that does fetch it
//    after a damaged download mixes them);
//  - an AssetVer must not go down (2 -> 1): the launcher downloads any other
//    text, but the caches and the people reading the versions take the
//    higher one for the newer content.
//
// Versions are ordered part by part at "." (numbers as numbers, other parts
// as text); versions that cannot be ordered (1.0a against 1.0.b) are only
// compared for being the same text.
//
// Plain functions; any thread.

#include <optional>
#include <string>
#include <vector>

#include "hot_update/HotUpdateConfig.h"

namespace LauncherPack {

// <0, 0, >0 as a is lower, the same or higher than b; none when the two
// cannot be ordered.
std::optional<int> CompareVersions(const std::string& a, const std::string& b);

// One line per pack that breaks a rule above, in the new release's order:
//   pack "Levels": AssetVer 2 is unchanged but its files changed: "a.txt" changed, "b.txt" added
//   pack "Levels": AssetVer goes down from 2 to 1
std::vector<std::string> VersionProblems(const Framework::Inner::HotUpdateConfig& previous,
                                         const Framework::Inner::HotUpdateConfig& next);

}  // namespace LauncherPack
