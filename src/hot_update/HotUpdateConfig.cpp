#include "hot_update/HotUpdateConfig.h"

#include <algorithm>

namespace Framework::Inner {

File2MD5Code::File2MD5Code(std::string fileName, std::string md5Code)
    : fileName(std::move(fileName)), md5Code(std::move(md5Code)) {}

AssetHotUpdateData* HotUpdateConfig::GetAssetHotUpdateData(const std::string& packName) {
    for (auto& entry : AllNormalAssets) {
        if (entry.AssetName == packName) return &entry;
    }
    return nullptr;
}

const AssetHotUpdateData* HotUpdateConfig::GetAssetHotUpdateData(const std::string& packName) const {
    for (const auto& entry : AllNormalAssets) {
        if (entry.AssetName == packName) return &entry;
    }
    return nullptr;
}

AssetHotUpdateData& HotUpdateConfig::AddNewAssetHotUpdateData(const std::string& packName) {
    AssetHotUpdateData& entry = AllNormalAssets.emplace_back();
    entry.AssetName = packName;
    return entry;
}

void HotUpdateConfig::SetBundleFolderName(const std::string& packName, const std::string& folderName) {
    AssetHotUpdateData* entry = GetAssetHotUpdateData(packName);
    if (!entry) throw NullReferenceException(packName + " AssetHotUpdateData not exist in config.");
    entry->FolderName = folderName;
}

void HotUpdateConfig::SetFileMD5Codes(const std::string& packName, std::vector<File2MD5Code> allMD5Codes) {
    AssetHotUpdateData* entry = GetAssetHotUpdateData(packName);
    if (!entry) entry = &AddNewAssetHotUpdateData(packName);
    entry->MD5Codes = std::move(allMD5Codes);
}

bool HotUpdateConfig::RemoveAsset(const std::string& packName) {
    auto it = std::find_if(AllNormalAssets.begin(), AllNormalAssets.end(),
                           [&](const AssetHotUpdateData& entry) { return entry.AssetName == packName; });
    if (it == AllNormalAssets.end()) return false;
    AllNormalAssets.erase(it);
    return true;
}

std::string HotUpdateConfig::ToJsonText(Platform::Json::Layout layout) const {
    return Platform::Json::ToJson(*this, layout);
}

std::optional<HotUpdateConfig> HotUpdateConfig::FromJsonText(std::string_view text) {
    auto config = Platform::Json::FromJson<HotUpdateConfig>(text);
    if (!config || !HasSafeNames(*config)) return std::nullopt;
    return config;
}

std::string HotUpdateConfig::AllPackDataText() const {
    std::string text;
    for (const auto& entry : AllNormalAssets) {
        text += entry.AssetName;
        text += '|';
    }
    return text;
}

Platform::FileSystem::Status HotUpdateConfig::SaveJsonFile(const std::string& path,
                                                           Platform::Json::Layout layout) const {
    return Platform::FileSystem::WriteAllText(path, ToJsonText(layout));
}

Platform::FileSystem::Status HotUpdateConfig::SaveAllPackDataFile(const std::string& path) const {
    return Platform::FileSystem::WriteAllText(path, AllPackDataText());
}

namespace {

// The launcher's own entries directly in the persistent data folder. A pack
// of one of these names would have its folder made, emptied and removed in
// their place ("Temp" would even make the pack download at every launch,
// since verification empties "Temp").
constexpr std::string_view kLauncherEntryNames[] = {
    "Temp",                   // continue-check files of interrupted downloads
    "HotUpdateConfig.json",   // the installed configuration
    "AllPackData.txt",        // the pack list
    DataFolderLockFileName,   // held by the launcher running on the folder
    "HotUpdateRelease.json",  // the adopted signed release
    "Staging",                // the staged install: the release being installed,
    "Previous",               // the release it replaces,
    "FailedReleases.json",    // and the releases that failed their trial
    "prefs.sqlite",           // stored preferences and SQLite's files beside them
    "prefs.sqlite-wal",
    "prefs.sqlite-shm",
    "prefs.sqlite-journal",
    "ExternalStorage",  // the device's external storage (gallery albums) on this platform
    "homePic",          // saved camera captures
    "ShareShot.png",    // the full-screen capture for sharing
};

}  // namespace

bool IsSafeAssetName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
    return std::find(std::begin(kLauncherEntryNames), std::end(kLauncherEntryNames), name) ==
           std::end(kLauncherEntryNames);
}

bool IsSafePackFileName(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return false;
    if (!name.empty() && (name.front() == '/' || name.front() == '\\')) return false;
    size_t start = 0;
    std::string_view last;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        last = name.substr(start, end - start);
        if (last == "..") return false;
        start = end + 1;
    }
    // The name must end in a file: "", "dir/" and "." name a folder, which
    // could never pass its check and would make the pack download forever.
    return !last.empty() && last != ".";
}

bool LauncherJsonValidateRecord(const AssetHotUpdateData& pack) {
    if (!IsSafeAssetName(pack.AssetName)) return false;
    for (const auto& file : pack.MD5Codes) {
        if (!IsSafePackFileName(file.fileName)) return false;
    }
    return true;
}

bool HasSafeNames(const HotUpdateConfig& config) {
    return std::all_of(config.AllNormalAssets.begin(), config.AllNormalAssets.end(),
                       [](const AssetHotUpdateData& pack) { return LauncherJsonValidateRecord(pack); });
}

}  // namespace Framework::Inner
