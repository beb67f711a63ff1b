#include "Release.h"

#include <fstream>
#include <memory>

#include "hot_update/UpdatePlan.h"
#include "platform/os/fs/FileSystem.h"
#include "platform/os/zip/ZipReader.h"
#include "settings/LauncherSettings.h"

namespace LauncherPack {

using Framework::Inner::HotUpdateConfig;

Platform::Result<HotUpdateConfig> ReadLauncherConfig(const std::string& text) {
    auto value = Platform::Json::Parse(text);
    if (!value) return Platform::Fail("not JSON");
    auto record = Platform::Json::FromValue<HotUpdateConfig>(*value);
    if (!record) {
        // Read again without the name checks, to tell a hostile name from a
        // wrong shape.
        if (!value->is_object()) return Platform::Fail("not a HotUpdateConfig");
        Platform::Json::Value top = *value;
        auto packs = top.find("AllNormalAssets");
        if (packs == top.end() || !packs->is_array()) return Platform::Fail("not a HotUpdateConfig");
        for (const auto& item : *packs) {
            Framework::Inner::AssetHotUpdateData pack;
            if (!LauncherJsonReadRecord(item, pack)) return Platform::Fail("not a HotUpdateConfig");
            if (!Framework::Inner::LauncherJsonValidateRecord(pack))
                return Platform::Fail("a pack or file name fails the launcher's name check");
        }
        return Platform::Fail("not a HotUpdateConfig");
    }
    if (!Framework::Inner::HasUniqueAssetNames(*record)) return Platform::Fail("a pack is named twice");
    return std::move(*record);
}

Platform::Result<std::optional<std::string>> FindPackageEntry(const std::filesystem::path& package,
                                                              const std::string& entryName) {
    try {
        std::unique_ptr<Platform::ZipReader> reader = Platform::ZipReader::OpenFile(package.string());
        for (uint64_t index = 0; index < reader->EntryCount(); ++index) {
            if (reader->Entry(index).entry.name != entryName) continue;
            Platform::Result<std::unique_ptr<Platform::ZipEntryStream>> opened = reader->OpenEntry(index);
            if (!opened) return Platform::Fail(entryName + ": " + opened.Error());
            std::unique_ptr<Platform::ZipEntryStream> stream = std::move(*opened);
            std::string content;
            uint8_t buffer[16384];
            for (;;) {
                int64_t got = stream->Read(buffer, sizeof buffer);
                if (got < 0) return Platform::Fail(entryName + ": " + stream->Error());
                if (got == 0) break;
                content.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(got));
            }
            return std::optional<std::string>(std::move(content));
        }
        return std::optional<std::string>();
    } catch (const std::exception& error) {
        return Platform::Fail(error.what());
    }
}

Platform::Result<std::string> ReadPackageEntry(const std::filesystem::path& package, const std::string& entryName) {
    auto found = FindPackageEntry(package, entryName);
    if (!found) return Platform::Fail(found.Error());
    if (!*found) return Platform::Fail("no " + entryName + " in the package");
    return std::move(**found);
}

Platform::Result<HotUpdateConfig> ReadServerConfig(const ReleaseFolder& release) {
    auto text = Platform::FileSystem::ReadAllText(release.Config().string());
    if (!text) return Platform::Fail("cannot read " + release.Config().string());
    auto config = ReadLauncherConfig(*text);
    if (!config) return Platform::Fail(release.Config().string() + ": " + config.Error());
    return config;
}

Platform::Result<HotUpdateConfig> ReadPackageConfig(const ReleaseFolder& release) {
    auto text = ReadPackageEntry(release.Package(), PackageConfigEntry);
    if (!text) return Platform::Fail(release.Package().string() + ": " + text.Error());
    auto config = ReadLauncherConfig(*text);
    if (!config) return Platform::Fail(release.Package().string() + " " + PackageConfigEntry + ": " + config.Error());
    return config;
}

Platform::Result<std::string> LoadArchivePassword(const std::string& settingsPath, const std::string& passwordFile) {
    std::string password;
    if (!settingsPath.empty()) {
        auto loaded = Settings::LauncherSettings::LoadFromFile(settingsPath);
        if (!loaded) return Platform::Fail(loaded.Error());
        password = loaded->archivePassword;
    } else if (!passwordFile.empty()) {
        std::ifstream file(passwordFile);
        if (!file || !std::getline(file, password)) return Platform::Fail("cannot read " + passwordFile);
    }
    if (password.empty()) return Platform::Fail("no archive password: give --settings or --password-file");
    return password;
}

}  // namespace LauncherPack
