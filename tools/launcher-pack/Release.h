#pragma once

// A release folder as launcher-pack writes it, read the way the launcher
// reads its parts:
//
//   HotUpdateConfig.json   what the hot patch service answers
//   cdn/                   what the CDN serves (the pack archives)
//   <package>              the package; assets/HotUpdateConfig.json inside
//
// Plain functions; any thread.

#include <filesystem>
#include <optional>
#include <string>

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

// A configuration text as the update driver reads it: a HotUpdateConfig
// with safe names, naming no pack twice; the failure says which it is not.
Platform::Result<Framework::Inner::HotUpdateConfig> ReadLauncherConfig(const std::string& text);

// One entry of the package (a zip without password), whole; the failure
// says why it could not be read. The first form gives none for an entry the
// package does not hold, the second counts that as a failure.
Platform::Result<std::optional<std::string>> FindPackageEntry(const std::filesystem::path& package,
                                                              const std::string& entryName);
Platform::Result<std::string> ReadPackageEntry(const std::filesystem::path& package, const std::string& entryName);

// The server's and the package's configuration of a release, each as the
// launcher reads it.
Platform::Result<Framework::Inner::HotUpdateConfig> ReadServerConfig(const ReleaseFolder& release);
Platform::Result<Framework::Inner::HotUpdateConfig> ReadPackageConfig(const ReleaseFolder& release);

// The archive password from a launcher settings file (its archivePassword)
// or from the first line of a file. Held only in memory: never printed.
Platform::Result<std::string> LoadArchivePassword(const std::string& settingsPath, const std::string& passwordFile);

}  // namespace LauncherPack
