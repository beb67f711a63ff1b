#pragma once

// The names of the files and objects the hot update reads and writes, as a
// content release must lay them out: the tools that build and check a
// release use the same names as the launcher.

namespace Framework::Inner {

inline constexpr const char* HotUpdateConfigFileName = "HotUpdateConfig.json";
inline constexpr const char* AllPackDataFileName = "AllPackData.txt";
inline constexpr const char* TempFolderName = "Temp";
// The entry bundle of the pack MainAssetBundleName and the object in it that
// is the game.
inline constexpr const char* EntryBundleFileName = "gameentry_assets.unity3d";
inline constexpr const char* EntryObjectName = "GameStart";

}  // namespace Framework::Inner
