#pragma once

// A release folder as launcher-pack writes it, read the way the launcher
// reads its parts:
//
//   HotUpdateConfig.json   what the hot patch service answers
//   cdn/                   what the CDN serves (the pack archives)
//   md5/                   each pack's digests, md5sum style
//   <package>              the package; assets/HotUpdateConfig.json inside,
//                          and the packs it holds under assets/<AssetName>/
//
// Plain functions; any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hot_update/HotUpdateConfig.h"
#include "platform/base/Result.h"

namespace LauncherPack {

inline constexpr const char* DefaultPackageName = "package.apk";
inline constexpr const char* PackageConfigEntry = "assets/HotUpdateConfig.json";

struct ReleaseFolder {
    std::filesystem::path folder;
    std::string packageName = DefaultPackageName;

    std::filesystem::path Config() const { return folder / "HotUpdateConfig.json"; }
    std::filesystem::path Cdn() const { return folder / "cdn"; }
    std::filesystem::path Package() const { return folder / packageName; }
};

// A configuration text read for a person: every problem the launcher would
// have with it (not JSON, a value of the wrong type, a name its checks
// refuse, a pack named twice) and the ones it would pass over in silence (a
// key it does not know, such as a misspelt "AssetSzie", which it reads as
// AssetSize 0). One line each, "FILE:LINE:COLUMN: what".
struct ConfigReading {
    // The record, when the text has its shape (even with refused names, so
    // that the rest of a release can still be checked).
    std::optional<Framework::Inner::HotUpdateConfig> config;
    std::vector<std::string> problems;
};
ConfigReading ReadConfigText(const std::string& text, const std::string& file);

// One entry of the package (a zip without password), whole; the failure
// says why it could not be read. The first form gives none for an entry the
// package does not hold, the second counts that as a failure.
Platform::Result<std::optional<std::string>> FindPackageEntry(const std::filesystem::path& package,
                                                              const std::string& entryName);
Platform::Result<std::string> ReadPackageEntry(const std::filesystem::path& package, const std::string& entryName);

// How the package's configuration is named in messages:
// "package.apk!/assets/HotUpdateConfig.json".
std::string PackageConfigName(const ReleaseFolder& release);

// The server's and the package's configuration of a release, without any
// problem; the failure gives the first problem (and how many more there
// are).
Platform::Result<Framework::Inner::HotUpdateConfig> ReadServerConfig(const ReleaseFolder& release);
Platform::Result<Framework::Inner::HotUpdateConfig> ReadPackageConfig(const ReleaseFolder& release);

// The archive password from a launcher settings file (its archivePassword)
// or from the first line of a file. Held only in memory: never printed.
Platform::Result<std::string> LoadArchivePassword(const std::string& settingsPath, const std::string& passwordFile);

}  // namespace LauncherPack
