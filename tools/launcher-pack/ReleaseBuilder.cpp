#include "ReleaseBuilder.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "Names.h"
#include "Release.h"
#include "ReleaseHistory.h"
#include "archive/IZipCallback.h"
#include "archive/MD5.h"
#include "archive/Zip.h"
#include "hot_update/HotUpdateConfig.h"
#include "platform/os/fs/FileSystem.h"
#include "platform/os/json/JsonDocument.h"

namespace LauncherPack {

namespace {

namespace fs = std::filesystem;
using Framework::Inner::AssetHotUpdateData;
using Framework::Inner::File2MD5Code;
using Framework::Inner::HotUpdateConfig;
using Platform::Json::Document;
using Platform::Json::Value;

struct PackDescription {
    std::string assetName;
    std::string assetVer;
    std::string folderText;
    bool inPackage = false;
    fs::path folder;
    // Relative paths ("/"-separated) of the files the pack holds, sorted.
    std::vector<std::string> files;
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

// The description's shape: its keys, their types, and one pack.
const Value& DescriptionModel() {
    static const Value model = Value::parse(R"({
        "GameVer": "", "GameVerInnerCode": 0, "ShopVer": 0, "VersionAccumulate": 0, "HotUpdateVersion": 0,
        "WxTextureCDN": "", "DownloadUrl": "", "DownloadUrl_Backup": "",
        "Packs": [{"AssetName": "", "AssetVer": "", "Folder": "", "InPackage": false}]})");
    return model;
}

// The entries a release folder has; --force empties a folder only of these.
bool IsReleaseEntry(const std::string& name, const ReleaseOptions& options) {
    return name == "HotUpdateConfig.json" || name == "cdn" || name == "md5" || name == ".package" ||
           name == options.packageName;
}

// Whether a folder holds a file anywhere below it (empty folders do not
// count: a server may already serve an empty cdn/ there).
bool HoldsFiles(const fs::path& folder) {
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (!it->is_directory(error)) return true;
    }
    return false;
}

// What is wrong with an origin given for "${CDN}" or "${CDN_BACKUP}": the
// launcher needs http or https addresses, and the templates add "/{0}.zip".
std::optional<std::string> OriginProblem(const std::string& origin) {
    std::string scheme = origin.substr(0, origin.find("://"));
    if (origin.find("://") == std::string::npos || (scheme != "http" && scheme != "https"))
        return "not an http:// or https:// origin";
    std::string rest = origin.substr(scheme.size() + 3);
    if (rest.empty() || rest.front() == '/') return "has no host";
    if (origin.find_first_of(" \t\r\n?#") != std::string::npos) return "holds a space, \"?\" or \"#\"";
    if (origin.find("{0}") != std::string::npos) return "holds \"{0}\", which the launcher fills in";
    if (origin.back() == '/') return "ends in \"/\", which gives addresses such as " + origin + "/{0}.zip";
    return std::nullopt;
}

// What is wrong with an address template once the origins are in.
std::optional<std::string> TemplateProblem(const std::string& url) {
    if (url.find("{0}") == std::string::npos)
        return "has no \"{0}\" for the pack's FolderName: every pack would have one address";
    size_t scheme = url.find("://");
    std::string name = url.substr(0, scheme);
    if (scheme == std::string::npos || (name != "http" && name != "https"))
        return "is not an http:// or https:// address";
    if (url.find("//", scheme + 3) != std::string::npos) return "has an empty path part (\"//\")";
    if (url.find("${") != std::string::npos) return "holds an unknown \"${...}\" placeholder";
    return std::nullopt;
}

// The pack folder's files, checked as the launcher and a device would take
// them; a problem line for each link, special file or refused name.
void ListPackFiles(PackDescription& pack, std::vector<std::string>& problems) {
    std::string where = "pack " + Quoted(pack.assetName) + ": ";
    std::error_code error;
    auto it = fs::recursive_directory_iterator(pack.folder, fs::directory_options::none, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const fs::path& path = it->path();
        // Lexically, never resolving a link: a resolved one would name its
        // target, such as "../../etc/passwd".
        std::string relative = path.lexically_relative(pack.folder).generic_string();
        fs::file_status status = it->symlink_status(error);
        if (error) break;
        if (fs::is_symlink(status)) {
            problems.push_back(where + path.string() +
                               " is a symbolic link: a release holds no links (copy the file in)");
            continue;
        }
        if (fs::is_directory(status)) continue;
        if (!fs::is_regular_file(status)) {
            problems.push_back(where + path.string() + " is not a regular file");
            continue;
        }
        if (IsLeftOut(path)) continue;
        if (auto refusal = FileNameRefusal(relative)) {
            problems.push_back(where + path.string() + ": the file name " + Quoted(relative) +
                               " is refused by the launcher: " + *refusal);
            continue;
        }
        pack.files.push_back(relative);
    }
    if (error) problems.push_back(where + "cannot read " + pack.folder.string() + ": " + error.message());
    std::sort(pack.files.begin(), pack.files.end());
    for (size_t i = 1; i < pack.files.size(); ++i)
        if (pack.files[i] == pack.files[i - 1])
            problems.push_back(where + (pack.folder / pack.files[i]).string() + ": two entries of the same name");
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

template <typename T>
void ReadField(const Value& object, const char* key, T& out) {
    if (auto it = object.find(key); it != object.end()) (void)Platform::Json::ReadValue(*it, out);
}

}  // namespace

ReleaseResult BuildRelease(const ReleaseOptions& options) {
    ReleaseResult result;
    auto problem = [&](std::string line) { result.problems.push_back(std::move(line)); };
    auto finish = [&]() {
        if (!result.problems.empty()) result.status = Platform::Fail(result.problems.front());
        return result;
    };
    try {
        const std::string& file = options.descriptionPath;
        auto descriptionText = Platform::FileSystem::ReadAllText(file);
        if (!descriptionText) {
            problem("cannot read the description " + file);
            return finish();
        }
        auto document = Document::Parse(*descriptionText);
        if (!document) {
            problem(file + ":" + document.Error());
            return finish();
        }
        for (std::string& line : Platform::Json::ShapeProblems(*document, DescriptionModel(), file))
            problem(std::move(line));
        if (!result.problems.empty()) return finish();
        const Value& description = document->Root();

        if (options.archivePassword.empty()) problem("no archive password given");
        for (auto [option, origin] : {std::pair<const char*, std::string>{"--cdn", options.cdnOrigin},
                                      std::pair<const char*, std::string>{"--cdn-backup", options.backupCdnOrigin}}) {
            if (origin.empty() && std::string(option) == "--cdn-backup") continue;
            if (auto wrong = OriginProblem(origin)) problem(std::string(option) + " " + Quoted(origin) + ": " + *wrong);
        }

        HotUpdateConfig config;
        std::string downloadUrl = "${CDN}/{0}.zip";
        std::string backupUrl = "${CDN_BACKUP}/{0}.zip";
        ReadField(description, "GameVer", config.GameVer);
        ReadField(description, "GameVerInnerCode", config.GameVerInnerCode);
        ReadField(description, "ShopVer", config.ShopVer);
        ReadField(description, "VersionAccumulate", config.VersionAccumulate);
        ReadField(description, "HotUpdateVersion", config.HotUpdateVersion);
        ReadField(description, "WxTextureCDN", config.WxTextureCDN);
        ReadField(description, "DownloadUrl", downloadUrl);
        ReadField(description, "DownloadUrl_Backup", backupUrl);
        std::string backupOrigin = options.backupCdnOrigin.empty() ? options.cdnOrigin : options.backupCdnOrigin;
        auto expand = [&](const std::string& templateText) {
            return ReplaceAll(ReplaceAll(templateText, "${CDN_BACKUP}", backupOrigin), "${CDN}", options.cdnOrigin);
        };
        if (result.problems.empty()) {
            for (auto [key, text] : {std::pair<const char*, std::string>{"DownloadUrl", downloadUrl},
                                     std::pair<const char*, std::string>{"DownloadUrl_Backup", backupUrl}}) {
                std::string url = expand(text);
                if (auto wrong = TemplateProblem(url))
                    problem(document->Where(file, Document::Member("", key)) + key + " " + Quoted(url) + " " + *wrong);
            }
        }

        std::vector<PackDescription> packs;
        auto packList = description.find("Packs");
        if (packList == description.end() || packList->empty())
            problem(document->Where(file, "") + "the description lists no \"Packs\"");
        for (size_t i = 0; packList != description.end() && i < packList->size(); ++i) {
            const Value& item = (*packList)[i];
            std::string pointer = Document::Element(Document::Member("", "Packs"), i);
            PackDescription pack;
            ReadField(item, "AssetName", pack.assetName);
            ReadField(item, "AssetVer", pack.assetVer);
            ReadField(item, "Folder", pack.folderText);
            ReadField(item, "InPackage", pack.inPackage);
            std::string where = document->Where(file, pointer) + "pack " + Quoted(pack.assetName) + ": ";
            if (auto refusal = PackNameRefusal(pack.assetName)) {
                problem(document->Where(file, pointer) + "pack name " + Quoted(pack.assetName) +
                        " is refused by the launcher: " + *refusal);
                continue;
            }
            if (pack.assetVer.empty()) problem(where + "no AssetVer");
            bool twice = std::any_of(packs.begin(), packs.end(),
                                     [&](const PackDescription& other) { return other.assetName == pack.assetName; });
            if (twice) {
                problem(document->Where(file, pointer) + "pack " + Quoted(pack.assetName) + " is listed twice");
                continue;
            }
            pack.folder = fs::path(options.contentRoot) / (pack.folderText.empty() ? pack.assetName : pack.folderText);
            if (!fs::is_directory(pack.folder)) {
                problem(where + "no folder " + pack.folder.string());
                continue;
            }
            ListPackFiles(pack, result.problems);
            packs.push_back(std::move(pack));
        }

        fs::path out(options.outputFolder);
        std::error_code error;
        if (fs::exists(fs::symlink_status(out, error)) && !fs::is_directory(out)) {
            problem("--out " + out.string() + " is not a folder");
        } else if (fs::is_directory(out) && HoldsFiles(out)) {
            if (!options.force) {
                problem(
                    "--out " + out.string() +
                    " already holds files (an earlier release?): give --force to empty it first, or another folder");
            } else {
                for (auto& entry : fs::directory_iterator(out)) {
                    std::string name = entry.path().filename().string();
                    if (!IsReleaseEntry(name, options))
                        problem("--out " + out.string() + " holds " + Quoted(name) +
                                ", which is not part of a release: --force empties only a release folder");
                }
            }
        }

        // The files' digests, which the previous release is compared by.
        for (PackDescription& pack : packs) {
            AssetHotUpdateData& data = config.AddNewAssetHotUpdateData(pack.assetName);
            data.AssetVer = pack.assetVer;
            data.FolderName = pack.assetName + "_" + pack.assetVer;
            data.DownloadUrl = expand(downloadUrl);
            data.DownloadUrl_Backup = expand(backupUrl);
            data.DownloadUrl_Oversea = data.DownloadUrl;
            data.DownloadUrl_Backup_Oversea = data.DownloadUrl_Backup;
            if (!result.problems.empty()) continue;
            for (const std::string& relative : pack.files)
                data.MD5Codes.emplace_back(
                    relative, Framework::Inner::MD5::GetMD5HashFromFile((pack.folder / relative).string()));
        }
        if (!result.problems.empty()) return finish();
        if (!options.previousRelease.empty()) {
            ReleaseFolder previous{options.previousRelease};
            auto previousConfig = ReadServerConfig(previous);
            if (!previousConfig) {
                problem("--previous: " + previousConfig.Error());
            } else {
                for (std::string& line : VersionProblems(*previousConfig, config))
                    problem(line + " (from --previous " + options.previousRelease + ")");
            }
        }
        if (!result.problems.empty()) return finish();

        if (fs::is_directory(out)) {
            for (auto& entry : fs::directory_iterator(out)) fs::remove_all(entry.path());
        }
        fs::create_directories(out / "cdn");
        fs::create_directories(out / "md5");
        for (size_t i = 0; i < packs.size(); ++i) {
            const PackDescription& pack = packs[i];
            AssetHotUpdateData& data = config.AllNormalAssets[i];
            fs::path archive = out / "cdn" / (data.FolderName + ".zip");
            if (!CompressFolderContent(pack.folder, archive, options.archivePassword)) {
                problem("pack " + Quoted(pack.assetName) + ": writing " + archive.string() + " failed");
                return finish();
            }
            data.AssetSize = static_cast<int64_t>(fs::file_size(archive));
            std::ostringstream list;
            for (auto& listed : data.MD5Codes) list << listed.md5Code << "  " << listed.fileName << "\n";
            auto written =
                Platform::FileSystem::WriteAllText((out / "md5" / (pack.assetName + ".md5")).string(), list.str());
            if (!written) {
                problem(written.Error());
                return finish();
            }
            result.lines.push_back("pack " + pack.assetName + " " + pack.assetVer + ": " + archive.string() + " (" +
                                   std::to_string(data.AssetSize) + " bytes, " + std::to_string(data.MD5Codes.size()) +
                                   " files)");
        }

        std::string configText = config.ToJsonText(Platform::Json::Layout::Indented);
        auto written = Platform::FileSystem::WriteAllText((out / "HotUpdateConfig.json").string(), configText);
        if (!written) {
            problem(written.Error());
            return finish();
        }
        result.lines.push_back("configuration: " + (out / "HotUpdateConfig.json").string());

        // The package: a zip laid out like the app's package, everything
        // under assets/. Its configuration lists the packs it holds and no
        // other: a device counts a listed pack as installed.
        HotUpdateConfig packageConfig = config;
        packageConfig.AllNormalAssets.clear();
        fs::path staging = out / ".package";
        fs::remove_all(staging);
        fs::create_directories(staging / "assets");
        for (size_t i = 0; i < packs.size(); ++i) {
            const PackDescription& pack = packs[i];
            if (!pack.inPackage) continue;
            packageConfig.AllNormalAssets.push_back(config.AllNormalAssets[i]);
            fs::path target = staging / "assets" / pack.assetName;
            fs::create_directories(target);
            for (const std::string& relative : pack.files) {
                fs::create_directories((target / relative).parent_path());
                fs::copy_file(pack.folder / relative, target / relative);
            }
        }
        written = Platform::FileSystem::WriteAllText((staging / "assets" / "HotUpdateConfig.json").string(),
                                                     packageConfig.ToJsonText(Platform::Json::Layout::Indented));
        if (!written) {
            problem(written.Error());
            return finish();
        }
        if (options.beforePackage) {
            if (Platform::Status added = options.beforePackage(staging / "assets", result.lines); !added) {
                fs::remove_all(staging);
                problem(added.Error());
                return finish();
            }
        }
        fs::path package = out / options.packageName;
        ResultCallback callback;
        Framework::Inner::Zip::Compress(std::vector<std::string>{(staging / "assets").string()}, package.string(),
                                        &callback);
        fs::remove_all(staging);
        if (!callback.ok) {
            problem("writing the package " + package.string() + " failed");
            return finish();
        }
        result.lines.push_back("package: " + package.string() + " (" +
                               std::to_string(packageConfig.AllNormalAssets.size()) + " of " +
                               std::to_string(config.AllNormalAssets.size()) + " packs)");
        return finish();
    } catch (const std::exception& e) {
        problem(e.what());
        return finish();
    }
}

}  // namespace LauncherPack
