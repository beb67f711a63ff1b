#include "ReleaseBuilder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <sstream>

#include "archive/IZipCallback.h"
#include "archive/MD5.h"
#include "archive/Zip.h"
#include "hot_update/HotUpdateConfig.h"
#include "platform/os/fs/FileSystem.h"

namespace LauncherPack {

namespace {

namespace fs = std::filesystem;
using Framework::Inner::AssetHotUpdateData;
using Framework::Inner::File2MD5Code;
using Framework::Inner::HotUpdateConfig;

struct PackDescription {
    std::string assetName;
    std::string assetVer;
    fs::path folder;
    bool inPackage = false;
};

class ResultCallback : public Framework::Inner::IZipCallback {
public:
    bool PreZip(const Framework::Inner::ZipEntry&) override { return true; }
    void PostZip(const Framework::Inner::ZipEntry&) override {}
    void FinishAllZip(bool result) override { ok = result; }
    bool ok = false;
};

bool IsLeftOut(const fs::path& path) { return path.extension() == ".meta"; }

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The archive holds the pack folder's content, so that it unpacks straight
// into the pack's folder on the device.
bool CompressFolderContent(const fs::path& folder, const fs::path& archive, const std::string& password) {
    std::vector<std::string> entries;
    for (auto& entry : fs::directory_iterator(folder))
        if (!IsLeftOut(entry.path())) entries.push_back(entry.path().string());
    std::sort(entries.begin(), entries.end());
    ResultCallback callback;
    Framework::Inner::Zip::Compress(entries, archive.string(), &callback, password);
    return callback.ok;
}

std::vector<File2MD5Code> DigestFolder(const fs::path& folder) {
    std::vector<File2MD5Code> digests;
    for (auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file() || IsLeftOut(entry.path())) continue;
        std::string relative = fs::relative(entry.path(), folder).generic_string();
        digests.emplace_back(relative, Framework::Inner::MD5::GetMD5HashFromFile(entry.path().string()));
    }
    std::sort(digests.begin(), digests.end(),
              [](const File2MD5Code& a, const File2MD5Code& b) { return a.fileName < b.fileName; });
    return digests;
}

// A field left out keeps the value it has.
template <typename T>
Platform::Status ReadField(const nlohmann::json& document, const char* key, T& out) {
    auto it = document.find(key);
    if (it == document.end()) return {};
    try {
        out = it->get<T>();
        return {};
    } catch (const nlohmann::json::exception&) {
        return Platform::Fail(std::string("description: wrong type for \"") + key + "\"");
    }
}

// The first of the reads that failed, in their order.
Platform::Status FirstFailure(std::initializer_list<Platform::Status> reads) {
    for (const Platform::Status& read : reads)
        if (!read) return read;
    return {};
}

}  // namespace

ReleaseResult BuildRelease(const ReleaseOptions& options) {
    ReleaseResult result;
    auto fail = [&](std::string error) {
        result.status = Platform::Fail(std::move(error));
        return result;
    };
    try {
        auto descriptionText = Platform::FileSystem::ReadAllText(options.descriptionPath);
        if (!descriptionText) return fail("cannot read the description " + options.descriptionPath);
        nlohmann::json description = nlohmann::json::parse(*descriptionText, nullptr, false);
        if (description.is_discarded() || !description.is_object())
            return fail("the description is not a JSON object: " + options.descriptionPath);
        if (options.archivePassword.empty()) return fail("no archive password given");
        if (options.cdnOrigin.empty()) return fail("no CDN origin given");

        HotUpdateConfig config;
        std::string downloadUrl = "${CDN}/{0}.zip";
        std::string backupUrl = "${CDN_BACKUP}/{0}.zip";
        Platform::Status read = FirstFailure({
            ReadField(description, "GameVer", config.GameVer),
            ReadField(description, "GameVerInnerCode", config.GameVerInnerCode),
            ReadField(description, "ShopVer", config.ShopVer),
            ReadField(description, "VersionAccumulate", config.VersionAccumulate),
            ReadField(description, "HotUpdateVersion", config.HotUpdateVersion),
            ReadField(description, "WxTextureCDN", config.WxTextureCDN),
            ReadField(description, "DownloadUrl", downloadUrl),
            ReadField(description, "DownloadUrl_Backup", backupUrl),
        });
        if (!read) return fail(read.Error());
        std::string backupOrigin = options.backupCdnOrigin.empty() ? options.cdnOrigin : options.backupCdnOrigin;
        auto expand = [&](const std::string& templateText) {
            return ReplaceAll(ReplaceAll(templateText, "${CDN_BACKUP}", backupOrigin), "${CDN}", options.cdnOrigin);
        };

        std::vector<PackDescription> packs;
        auto packList = description.find("Packs");
        if (packList == description.end() || !packList->is_array() || packList->empty())
            return fail("the description lists no \"Packs\"");
        for (auto& item : *packList) {
            PackDescription pack;
            std::string folder;
            if (!item.is_object()) return fail("description: a pack is not an object");
            Platform::Status packRead = FirstFailure({
                ReadField(item, "AssetName", pack.assetName),
                ReadField(item, "AssetVer", pack.assetVer),
                ReadField(item, "Folder", folder),
                ReadField(item, "InPackage", pack.inPackage),
            });
            if (!packRead) return fail(packRead.Error());
            if (!Framework::Inner::IsSafeAssetName(pack.assetName))
                return fail("description: unusable pack name \"" + pack.assetName + "\"");
            if (pack.assetVer.empty()) return fail("description: pack " + pack.assetName + " has no AssetVer");
            for (auto& other : packs)
                if (other.assetName == pack.assetName) return fail("description: pack " + pack.assetName + " twice");
            pack.folder = fs::path(options.contentRoot) / (folder.empty() ? pack.assetName : folder);
            if (!fs::is_directory(pack.folder))
                return fail("pack " + pack.assetName + ": no folder " + pack.folder.string());
            packs.push_back(std::move(pack));
        }

        fs::path out(options.outputFolder);
        fs::create_directories(out / "cdn");
        fs::create_directories(out / "md5");
        for (auto& pack : packs) {
            AssetHotUpdateData& data = config.AddNewAssetHotUpdateData(pack.assetName);
            data.AssetVer = pack.assetVer;
            data.FolderName = pack.assetName + "_" + pack.assetVer;
            data.DownloadUrl = expand(downloadUrl);
            data.DownloadUrl_Backup = expand(backupUrl);
            data.DownloadUrl_Oversea = data.DownloadUrl;
            data.DownloadUrl_Backup_Oversea = data.DownloadUrl_Backup;
            fs::path archive = out / "cdn" / (data.FolderName + ".zip");
            if (!CompressFolderContent(pack.folder, archive, options.archivePassword))
                return fail("pack " + pack.assetName + ": writing " + archive.string() + " failed");
            data.AssetSize = static_cast<int64_t>(fs::file_size(archive));
            data.MD5Codes = DigestFolder(pack.folder);
            std::ostringstream list;
            for (auto& file : data.MD5Codes) list << file.md5Code << "  " << file.fileName << "\n";
            auto written =
                Platform::FileSystem::WriteAllText((out / "md5" / (pack.assetName + ".md5")).string(), list.str());
            if (!written) return fail(written.Error());
            result.lines.push_back("pack " + pack.assetName + " " + pack.assetVer + ": " + archive.string() + " (" +
                                   std::to_string(data.AssetSize) + " bytes, " + std::to_string(data.MD5Codes.size()) +
                                   " files)");
        }

        std::string configText = config.ToJsonText(Platform::Json::Layout::Indented);
        auto written = Platform::FileSystem::WriteAllText((out / "HotUpdateConfig.json").string(), configText);
        if (!written) return fail(written.Error());
        result.lines.push_back("configuration: " + (out / "HotUpdateConfig.json").string());

        // The package: a zip laid out like the app's package, everything
        // under assets/.
        fs::path staging = out / ".package";
        fs::remove_all(staging);
        fs::create_directories(staging / "assets");
        written =
            Platform::FileSystem::WriteAllText((staging / "assets" / "HotUpdateConfig.json").string(), configText);
        if (!written) return fail(written.Error());
        for (auto& pack : packs)
            if (pack.inPackage) fs::copy(pack.folder, staging / "assets" / pack.assetName, fs::copy_options::recursive);
        fs::path package = out / options.packageName;
        ResultCallback callback;
        Framework::Inner::Zip::Compress(std::vector<std::string>{(staging / "assets").string()}, package.string(),
                                        &callback);
        fs::remove_all(staging);
        if (!callback.ok) return fail("writing the package " + package.string() + " failed");
        result.lines.push_back("package: " + package.string());
        return result;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

}  // namespace LauncherPack
