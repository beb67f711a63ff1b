#pragma once

// The hot update configuration: which game version the content belongs to
// and which asset packs make it up, with their versions, sizes, download
// address templates and the MD5 digest of every file in them. One record
// type serves for the package's copy, the device's copy and the server's
// copy of "HotUpdateConfig.json".
//
// Plain records; not thread-safe; the driver owns its configurations.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/fs/FileSystem.h"
#include "platform/os/json/Json.h"

namespace Framework::Inner {

// The lock file that keeps a second launcher out of the persistent data
// folder while one runs on it, directly in that folder.
inline constexpr std::string_view DataFolderLockFileName = "launcher.lock";

// An AssetName names one folder directly in the persistent data folder: not
// empty, not "." or "..", without "/", "\" or NUL, and not the name of one of
// the launcher's own entries there ("Temp", "HotUpdateConfig.json",
// "AllPackData.txt", the data folder's lock file, "HotUpdateRelease.json",
// the staged install's "Staging", "Previous" and "FailedReleases.json", the
// preference store's files, "ExternalStorage", "homePic", "ShareShot.png";
// exact, case-sensitive names).
bool IsSafeAssetName(std::string_view name);
// A fileName is a relative path to a file inside its pack's folder: not
// absolute (no leading "/" or "\"), without a ".." part (parts split at "/"
// and "\"), without NUL, and ending in a file name (not "", "dir/" or "a/.").
bool IsSafePackFileName(std::string_view name);

// Raised by SetBundleFolderName for a pack the configuration does not hold.
class NullReferenceException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One file of a pack.
struct File2MD5Code {
    // The file's path relative to the pack's folder.
    std::string fileName;
    // MD5 of the file's content: 32 lowercase hexadecimal characters,
    // compared exactly.
    std::string md5Code;

    File2MD5Code() = default;
    File2MD5Code(std::string fileName, std::string md5Code);
    bool operator==(const File2MD5Code&) const = default;
};
LAUNCHER_JSON_RECORD(File2MD5Code, fileName, md5Code)

// One asset pack.
struct AssetHotUpdateData {
    // The pack's name: its key within a configuration and the name of its
    // folder directly in the persistent data folder.
    std::string AssetName;
    // Size of the pack's archive in bytes; may exceed 32 bits.
    int64_t AssetSize = 0;
    // The pack's version, compared as exact text.
    std::string AssetVer;
    // Substituted for "{0}" in the address templates.
    std::string FolderName;
    std::string DownloadUrl;
    std::string DownloadUrl_Backup;
    std::string DownloadUrl_Oversea;
    std::string DownloadUrl_Backup_Oversea;
    // One entry per file of the unpacked pack.
    std::vector<File2MD5Code> MD5Codes;

    bool operator==(const AssetHotUpdateData&) const = default;
};
LAUNCHER_JSON_RECORD(AssetHotUpdateData, AssetName, AssetSize, AssetVer, FolderName, DownloadUrl, DownloadUrl_Backup,
                     DownloadUrl_Oversea, DownloadUrl_Backup_Oversea, MD5Codes)
// Names come from a server and become paths on the device: a pack whose
// AssetName or any fileName is unsafe reads as no record, wherever it is
// parsed.
bool LauncherJsonValidateRecord(const AssetHotUpdateData& pack);

struct HotUpdateConfig {
    std::string GameVer;
    int32_t GameVerInnerCode = 0;
    int32_t ShopVer = 0;
    int32_t VersionAccumulate = 0;
    int32_t HotUpdateVersion = 0;
    std::string WxTextureCDN;
    // The packs, in order. Pack names are matched by exact, case-sensitive
    // equality, scanning from the first entry. Entry pointers and references
    // handed out below stay valid only until the list next changes.
    std::vector<AssetHotUpdateData> AllNormalAssets;

    bool operator==(const HotUpdateConfig&) const = default;

    // The first entry named packName, or null.
    AssetHotUpdateData* GetAssetHotUpdateData(const std::string& packName);
    const AssetHotUpdateData* GetAssetHotUpdateData(const std::string& packName) const;
    // Appends a new empty entry named packName and returns it. Does not look
    // for an existing entry of that name, so duplicates can arise.
    AssetHotUpdateData& AddNewAssetHotUpdateData(const std::string& packName);
    // Sets FolderName of the first entry named packName. Throws
    // NullReferenceException (packName + " AssetHotUpdateData not exist in
    // config.") and changes nothing when there is none.
    void SetBundleFolderName(const std::string& packName, const std::string& folderName);
    // Gives the caller's list to the first entry named packName (moved in,
    // not copied), adding a new entry first when there is none.
    void SetFileMD5Codes(const std::string& packName, std::vector<File2MD5Code> allMD5Codes);
    // Removes the first entry named packName; false when there is none.
    bool RemoveAsset(const std::string& packName);

    // "HotUpdateConfig.json": every field, in declaration order.
    std::string ToJsonText(Platform::Json::Layout layout) const;
    // Reads a "HotUpdateConfig.json" text. None when the text is not such a
    // record, and also when it names a pack or a file that would reach
    // outside its folder (see IsSafeAssetName, IsSafePackFileName): names
    // come from a server and become paths on the device.
    static std::optional<HotUpdateConfig> FromJsonText(std::string_view text);

    // "AllPackData.txt": every AssetName followed by "|", in list order, no
    // separator and no line break; empty without packs.
    std::string AllPackDataText() const;

    // Whole-file writes by atomic replace.
    Platform::FileSystem::Status SaveJsonFile(const std::string& path, Platform::Json::Layout layout) const;
    Platform::FileSystem::Status SaveAllPackDataFile(const std::string& path) const;
};
LAUNCHER_JSON_RECORD(HotUpdateConfig, GameVer, GameVerInnerCode, ShopVer, VersionAccumulate, HotUpdateVersion,
                     WxTextureCDN, AllNormalAssets)

// True when every AssetName and every fileName of the configuration is safe.
bool HasSafeNames(const HotUpdateConfig& config);

}  // namespace Framework::Inner
