#include "ReleaseCheck.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "Names.h"
#include "ReleaseHistory.h"
#include "archive/OutputFolder.h"
#include "hot_update/HotUpdateConfig.h"
#include "hot_update/PackageNames.h"
#include "hot_update/UpdatePlan.h"
#include "launch/HotUpdateDownloadHandler.h"
#include "platform/base/Format.h"
#include "platform/engine/assets/AssetBundle.h"
#include "platform/os/crypto/Md5.h"
#include "platform/os/fs/FileSystem.h"
#include "platform/os/json/Json.h"
#include "platform/os/zip/ZipReader.h"

namespace LauncherPack {

namespace {

namespace fs = std::filesystem;
using Framework::Inner::AssetHotUpdateData;
using Framework::Inner::EntryBundleFileName;
using Framework::Inner::EntryObjectName;
using Framework::Inner::File2MD5Code;
using Framework::Inner::HotUpdateConfig;

constexpr size_t ReadChunk = 64 * 1024;

std::string EntryBundlePath() { return HotUpdateDownloadHandler::MainAssetBundleName + "/" + EntryBundleFileName; }

// The path below the cdn/ folder that an address names; none when it is on
// none of the origins.
std::optional<std::string> CdnPath(const std::string& url, const std::vector<std::string>& origins) {
    std::string rest;
    if (!origins.empty()) {
        bool matched = false;
        for (const std::string& origin : origins) {
            std::string prefix = origin;
            while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
            if (url.compare(0, prefix.size(), prefix) == 0 && url.size() > prefix.size() && url[prefix.size()] == '/') {
                rest = url.substr(prefix.size());
                matched = true;
                break;
            }
        }
        if (!matched) return std::nullopt;
    } else {
        size_t scheme = url.find("://");
        if (scheme == std::string::npos) return std::nullopt;
        size_t path = url.find('/', scheme + 3);
        if (path == std::string::npos) return std::nullopt;
        rest = url.substr(path);
    }
    rest = rest.substr(0, rest.find_first_of("?#"));
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    return rest;
}

class Checker {
public:
    Checker(const CheckOptions& options, Progress& progress) : options(options), progress(progress) {}

    std::vector<std::string> Run() {
        std::optional<HotUpdateConfig> server = ReadConfig("HotUpdateConfig.json", ReadServerText());
        if (server) CheckPacks(*server);
        CheckPackage(server);
        if (!entryBundleSeen)
            Problem("no entry bundle: neither the " + HotUpdateDownloadHandler::MainAssetBundleName +
                    " pack nor the package holds " + EntryBundlePath());
        return problems;
    }

private:
    struct Archive {
        const AssetHotUpdateData* pack = nullptr;
        std::string display;  // cdn/<path>
        std::unique_ptr<Platform::ZipReader> reader;
        uint64_t contentBytes = 0;
    };

    void Problem(std::string line) { problems.push_back(std::move(line)); }

    std::optional<std::string> ReadServerText() {
        auto text = Platform::FileSystem::ReadAllText(options.release.Config().string());
        if (!text) Problem("HotUpdateConfig.json: missing or unreadable");
        return text;
    }

    // Reads a configuration as the launcher would and reports why it would
    // refuse it, and what it would pass over; gives the record even then
    // when its shape is right, so that the rest can still be checked.
    std::optional<HotUpdateConfig> ReadConfig(const std::string& where, const std::optional<std::string>& text) {
        if (!text) return std::nullopt;
        ConfigReading reading = ReadConfigText(*text, where);
        for (std::string& line : reading.problems) Problem(std::move(line));
        return std::move(reading.config);
    }

    void CheckPacks(const HotUpdateConfig& server) {
        std::vector<Archive> archives;
        for (const AssetHotUpdateData& pack : server.AllNormalAssets) {
            std::string where = "pack " + Quoted(pack.AssetName);
            std::set<std::string> paths;
            using Template = std::pair<const char*, const std::string*>;
            for (auto [field, urlTemplate] : {Template{"DownloadUrl", &pack.DownloadUrl},
                                              Template{"DownloadUrl_Backup", &pack.DownloadUrl_Backup}}) {
                if (urlTemplate->empty()) {
                    Problem(where + ": " + field + " is empty");
                    continue;
                }
                // The address exactly as the download stage makes it.
                std::string url = Platform::Format(*urlTemplate, pack.FolderName);
                std::optional<std::string> path = CdnPath(url, options.cdnOrigins);
                if (!path) {
                    Problem(where + ": " + field + " " + url + " is on none of the CDN origins");
                } else if (!Framework::Inner::IsSafePackFileName(*path)) {
                    Problem(where + ": " + field + " " + url + " names no file inside cdn/");
                } else if (!fs::is_regular_file(options.release.Cdn() / *path)) {
                    Problem(where + ": " + field + " " + url + ": no file cdn/" + *path);
                } else {
                    paths.insert(*path);
                }
            }
            for (const std::string& path : paths) {
                Archive archive;
                archive.pack = &pack;
                archive.display = "cdn/" + path;
                fs::path file = options.release.Cdn() / path;
                std::error_code error;
                auto size = fs::file_size(file, error);
                if (!error && static_cast<int64_t>(size) != pack.AssetSize)
                    Problem(where + ": AssetSize " + std::to_string(pack.AssetSize) + " but " + archive.display +
                            " has " + std::to_string(size) + " bytes");
                Platform::Result<std::unique_ptr<Platform::ZipReader>> opened =
                    Platform::ZipReader::OpenFile(file.string());
                std::optional<std::string> unreadable;
                if (!opened) {
                    unreadable = opened.Error();
                } else {
                    archive.reader = std::move(*opened);
                    archive.reader->SetPassword(options.archivePassword);
                    for (uint64_t index = 0; index < archive.reader->EntryCount() && !unreadable; ++index) {
                        Platform::Result<Platform::ZipEntryInfo> info = archive.reader->Entry(index);
                        if (!info)
                            unreadable = info.Error();
                        else
                            archive.contentBytes += info->entry.size;
                    }
                }
                if (unreadable) {
                    Problem(where + ": " + archive.display + " is not a readable zip archive: " + *unreadable);
                    continue;
                }
                archives.push_back(std::move(archive));
            }
        }
        uint64_t total = 0;
        for (const Archive& archive : archives) total += archive.contentBytes;
        progress.Start(total);
        for (Archive& archive : archives) CheckArchive(archive);
        progress.Finish();
    }

    void CheckArchive(Archive& archive) {
        const AssetHotUpdateData& pack = *archive.pack;
        std::string where = "pack " + Quoted(pack.AssetName) + ": " + archive.display;
        bool isEntryPack = pack.AssetName == HotUpdateDownloadHandler::MainAssetBundleName;
        std::map<std::string, std::string> digests;  // file entries read to their end
        std::set<std::string> files;                 // every file entry
        std::set<std::string> folders;
        std::set<std::string> refused;        // file entries the unpacking refuses (reported)
        std::vector<std::string> unreadable;  // "name: why"
        std::optional<std::string> bundle;
        {
            for (uint64_t index = 0; index < archive.reader->EntryCount(); ++index) {
                Platform::Result<Platform::ZipEntryInfo> read = archive.reader->Entry(index);
                if (!read) {
                    Problem(where + " is not a readable zip archive: " + read.Error());
                    return;
                }
                const Platform::ZipEntryInfo& info = *read;
                const std::string& name = info.entry.name;
                // The launcher's unpacking skips unnamed entries and refuses
                // the rest of these.
                if (name.empty()) continue;
                // A folder's entry ends in "/"; its name is checked as the
                // unpacking checks it.
                std::optional<std::string> refusal;
                if (!info.entry.IsDirectory())
                    refusal = FileNameRefusal(name);
                else if (!Framework::Inner::OutputFolder::CheckName(name))
                    refusal = FileNameRefusal(name.substr(0, name.find_last_not_of('/') + 1))
                                  .value_or("a name the launcher's unpacking refuses");
                if (!refusal && info.symbolicLink) refusal = "a symbolic link";
                if (refusal) {
                    Problem(where + ": entry " + Quoted(name) + " is refused by the launcher's unpacking: " + *refusal);
                    if (!info.entry.IsDirectory()) refused.insert(name);
                    continue;
                }
                if (info.entry.IsDirectory()) {
                    // The unpacking makes a folder with its missing parents.
                    for (size_t end = name.find('/'); end != std::string::npos; end = name.find('/', end + 1))
                        folders.insert(name.substr(0, end));
                    continue;
                }
                // The unpacking writes a second entry of a name over the
                // first: which content a device gets depends on the order.
                if (!files.insert(name).second) Problem(where + ": entry " + Quoted(name) + " is in the archive twice");
                size_t slash = name.rfind('/');
                if (slash != std::string::npos && !folders.count(name.substr(0, slash)))
                    Problem(where + ": entry " + Quoted(name) + " comes before its folder's entry " +
                            Quoted(name.substr(0, slash + 1)) + ": the launcher cannot unpack it");
                bool keep = isEntryPack && name == EntryBundleFileName;
                // Present, even if unreadable: that is reported on its own.
                if (keep) entryBundleSeen = true;
                std::string content;
                Platform::Result<std::string> digest = ReadEntry(*archive.reader, index, keep ? &content : nullptr);
                if (!digest && archive.reader->LastFailureIsDamage()) {
                    Problem(where + " is not a readable zip archive: " + digest.Error());
                    return;
                }
                if (!digest) {
                    unreadable.push_back(Quoted(name) + ": " + digest.Error());
                    continue;
                }
                digests[name] = *digest;
                if (keep) bundle = std::move(content);
            }
        }
        if (!unreadable.empty() && unreadable.size() == files.size()) {
            Problem(where + " does not open with the archive password (" + unreadable.front() + ")");
        } else {
            for (const std::string& entry : unreadable)
                Problem(where + ": entry " + entry + " (a damaged entry or another password)");
        }
        for (const File2MD5Code& listed : pack.MD5Codes) {
            if (refused.count(listed.fileName)) continue;
            if (!files.count(listed.fileName)) {
                Problem(where + ": listed file " + Quoted(listed.fileName) + " is not in the archive");
                continue;
            }
            auto found = digests.find(listed.fileName);
            if (found != digests.end() && found->second != listed.md5Code)
                Problem(where + ": file " + Quoted(listed.fileName) + " has MD5 " + found->second + ", listed " +
                        listed.md5Code);
        }
        std::set<std::string> listedNames;
        for (const File2MD5Code& listed : pack.MD5Codes) listedNames.insert(listed.fileName);
        for (const std::string& name : files)
            if (!listedNames.count(name)) Problem(where + ": file " + Quoted(name) + " is not listed");
        if (bundle) CheckEntryBundle(where + ": " + EntryBundleFileName, *bundle);
    }

    // The entry's MD5, reading it to its end (which checks its length and
    // CRC); why not when it cannot be read. content, when given, gets the
    // entry's bytes.
    Platform::Result<std::string> ReadEntry(Platform::ZipReader& reader, uint64_t index, std::string* content,
                                            bool counted = true) {
        Platform::Result<std::unique_ptr<Platform::ZipEntryStream>> opened = reader.OpenEntry(index);
        if (!opened) return opened.GetFailure();
        std::unique_ptr<Platform::ZipEntryStream> stream = std::move(*opened);
        Platform::Md5 md5;
        std::vector<uint8_t> buffer(ReadChunk);
        Platform::Result<Platform::ZipEntryInfo> info = reader.Entry(index);
        std::string label = info ? info->entry.name : std::string();
        for (;;) {
            Platform::Result<size_t> got = stream->Read(buffer.data(), buffer.size());
            if (!got) return got.GetFailure();
            if (*got == 0) break;
            md5.Update(buffer.data(), *got);
            if (content) content->append(reinterpret_cast<const char*>(buffer.data()), *got);
            if (!counted) continue;
            bytesRead += static_cast<uint64_t>(*got);
            progress.Advance(bytesRead, label);
        }
        return md5.FinishHex();
    }

    void CheckEntryBundle(const std::string& where, const std::string& bytes) {
        entryBundleSeen = true;
        Platform::Result<Platform::AssetBundle> bundle = Platform::AssetBundle::LoadFromMemory(bytes);
        if (!bundle) {
            Problem(where + ": the entry bundle cannot be loaded: " + bundle.Error());
        } else if (!bundle->LoadAsset(EntryObjectName)) {
            Problem(where + ": the entry bundle holds no " + Quoted(EntryObjectName));
        }
    }

    void CheckPackage(const std::optional<HotUpdateConfig>& server) {
        std::string where = options.release.packageName;
        if (!fs::is_regular_file(options.release.Package())) {
            Problem(where + ": missing");
            return;
        }
        auto configText = ReadPackageEntry(options.release.Package(), PackageConfigEntry);
        if (!configText) {
            Problem(where + ": " + configText.Error());
        } else {
            std::string configName = PackageConfigName(options.release);
            std::optional<HotUpdateConfig> package = ReadConfig(configName, *configText);
            if (package && server && Framework::Inner::PackageReplacesInstalled(*package, server)) {
                Problem(Platform::Format(
                    "ShopVer: the package's configuration has {0} and the server's {1}: every start after an update "
                    "would remove the installed packs and adopt the package's configuration again",
                    package->ShopVer, server->ShopVer));
            }
            if (package) CheckPackagePacks(*package);
            // A device with the package has its packs as installed: the
            // server's must follow them as any next release would.
            if (package && server)
                for (const std::string& line : VersionProblems(*package, *server))
                    Problem("the package's and the server's configuration: " + line);
        }
        std::string bundlePath = "assets/" + EntryBundlePath();
        auto bundle = FindPackageEntry(options.release.Package(), bundlePath);
        if (!bundle) {
            Problem(where + ": " + bundlePath + ": " + bundle.Error());
        } else if (*bundle) {
            CheckEntryBundle(where + ": " + bundlePath, **bundle);
        }
    }

    // The packs the package's configuration lists are the device's installed
    // packs until it downloads others: the package must hold each, under
    // assets/<AssetName>/, with exactly the listed files and digests.
    void CheckPackagePacks(const HotUpdateConfig& package) {
        Platform::Result<std::unique_ptr<Platform::ZipReader>> opened =
            Platform::ZipReader::OpenFile(options.release.Package().string());
        if (!opened) {
            Problem(options.release.packageName + " is not a readable zip archive: " + opened.Error());
            return;
        }
        std::unique_ptr<Platform::ZipReader> reader = std::move(*opened);
        for (const AssetHotUpdateData& pack : package.AllNormalAssets) {
            if (PackNameRefusal(pack.AssetName)) continue;  // reported with the configuration
            std::string prefix = "assets/" + pack.AssetName + "/";
            std::string where = "pack " + Quoted(pack.AssetName) + ": " + options.release.packageName + "!/" + prefix;
            std::map<std::string, std::string> digests;  // below the prefix
            bool held = false;
            {
                for (uint64_t index = 0; index < reader->EntryCount(); ++index) {
                    Platform::Result<Platform::ZipEntryInfo> info = reader->Entry(index);
                    if (!info) {
                        Problem(options.release.packageName + " is not a readable zip archive: " + info.Error());
                        return;
                    }
                    const std::string& name = info->entry.name;
                    if (name.compare(0, prefix.size(), prefix) != 0) continue;
                    held = true;
                    if (info->entry.IsDirectory()) continue;
                    if (digests.count(name.substr(prefix.size())))
                        Problem(where + ": entry " + Quoted(name) + " is in the package twice");
                    Platform::Result<std::string> digest = ReadEntry(*reader, index, nullptr, false);
                    if (!digest && reader->LastFailureIsDamage()) {
                        Problem(options.release.packageName + " is not a readable zip archive: " + digest.Error());
                        return;
                    }
                    if (!digest) {
                        Problem(where + ": entry " + Quoted(name) + " cannot be read: " + digest.Error());
                        digests[name.substr(prefix.size())] = "";
                        continue;
                    }
                    digests[name.substr(prefix.size())] = *digest;
                }
            }
            if (!held) {
                Problem(PackageConfigName(options.release) + ": pack " + Quoted(pack.AssetName) +
                        " is listed, but the package does not hold it (no " + prefix +
                        "): a new device counts it as installed and never downloads it");
                continue;
            }
            for (const File2MD5Code& listed : pack.MD5Codes) {
                auto found = digests.find(listed.fileName);
                if (found == digests.end()) {
                    Problem(where + ": listed file " + Quoted(listed.fileName) + " is not in the package");
                    continue;
                }
                if (!found->second.empty() && found->second != listed.md5Code)
                    Problem(where + ": file " + Quoted(listed.fileName) + " has MD5 " + found->second + ", listed " +
                            listed.md5Code);
                digests.erase(found);
            }
            for (const auto& [name, digest] : digests) Problem(where + ": file " + Quoted(name) + " is not listed");
        }
    }

    const CheckOptions& options;
    Progress& progress;
    std::vector<std::string> problems;
    uint64_t bytesRead = 0;
    bool entryBundleSeen = false;
};

}  // namespace

std::vector<std::string> CheckRelease(const CheckOptions& options, Progress& progress) {
    return Checker(options, progress).Run();
}

}  // namespace LauncherPack
