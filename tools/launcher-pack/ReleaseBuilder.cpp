/*
 * Builds a release folder from a JSON description of versions and packs. BuildRelease runs the
 * steps in order: the description, the options and the pack folders are checked, the files
 * digested and the versions compared with the previous release, and only then is the output folder
 * emptied and written. Up to that point problems gather in one list, so that a run can report
 * many; after it, the first failed write ends the work. Later steps rely on description.packs[i]
 * and config.AllNormalAssets[i] being the same pack, and on AssetSize, which is known only once
 * the archives exist.
 */
#include "ReleaseBuilder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "ArchiveWriter.h"
#include "Jobs.h"
#include "Names.h"
#include "Release.h"
#include "ReleaseHistory.h"
#include "archive/Zip.h"
#include "hot_update/HotUpdateConfig.h"
#include "platform/os/crypto/Md5.h"
#include "platform/os/fs/FileSystem.h"
#include "platform/os/json/JsonDocument.h"
#include "platform/os/zip/ZipReader.h"

namespace LauncherPack {

namespace {

namespace fs = std::filesystem;
using Framework::Inner::AssetHotUpdateData;
using Framework::Inner::File2MD5Code;
using Framework::Inner::HotUpdateConfig;
using Platform::Json::Document;
using Platform::Json::Value;

struct PackFile {
    // "/"-separated, relative to the pack's folder.
    std::string relative;
    // Taken while the folder is listed, before the content is read; AddFolderEntries hands it on
    // with the planned entry.
    uint64_t size = 0;
};

struct PackDescription {
    std::string assetName;
    std::string assetVer;
    // As the description gives it. Empty means that the folder is named after the pack; ReadPacks
    // works out the real path below from it.
    std::string folderText;
    bool inPackage = false;
    fs::path folder;
    // The files the pack holds, sorted by relative path.
    std::vector<PackFile> files;
    // Every folder below the pack's folder (relative, "/"-separated), sorted.
    std::vector<std::string> folders;
};

// The description read and checked: the configuration's versions, the
// address templates with the origins in, and the packs.
struct Description {
    // Holds only the versions after ReadVersions. DigestPacks then adds one entry for each element
    // of packs, in the same order, which is what lets later steps pair the two lists by index.
    HotUpdateConfig config;
    // Still holds "{0}" after the origins are in: every pack gets this same text, and its
    // FolderName tells the addresses apart.
    std::string downloadUrl;
    std::string backupUrl;
    std::vector<PackDescription> packs;
};

using Problems = std::vector<std::string>;

// Looks at the last extension only, and case counts: "hero.png.meta" is left out, "hero.META" is
// kept. ListPackFiles asks this for files alone, so a folder with such a name is still walked.
bool IsLeftOut(const fs::path& path) { return path.extension() == ".meta"; }

// The search resumes behind the inserted text, so a replacement that itself contains the searched
// text is not expanded again. The searched text must not be empty: it would be found at every
// position and the loop would not end.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The description's shape: its keys, their types, and one pack.
const Value& DescriptionModel() {
    // Parsed at the first call and kept, so the returned reference stays valid for later callers.
    static const Value model = Value::parse(R"({
        "GameVer": "", "GameVerInnerCode": 0, "ShopVer": 0, "VersionAccumulate": 0, "HotUpdateVersion": 0,
        "WxTextureCDN": "", "DownloadUrl": "", "DownloadUrl_Backup": "",
        "Packs": [{"AssetName": "", "AssetVer": "", "Folder": "", "InPackage": false}]})");
    return model;
}

// The entries a release folder has; --force empties a folder only of these.
bool IsReleaseEntry(const std::string& name, const ReleaseOptions& options) {
    // Compares names directly in the output folder; what lies inside cdn/ or md5/ goes with them.
    // A package written earlier under another packageName is not recognised here, and so makes
    // --force refuse the folder.
    return name == "HotUpdateConfig.json" || name == "cdn" || name == "md5" || name == ".package" ||
           name == options.packageName;
}

// Whether a folder holds a file anywhere below it (empty folders do not
// count: a server may already serve an empty cdn/ there).
bool HoldsFiles(const fs::path& folder) {
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        // One entry that is not a directory settles the answer, so the walk ends there.
        if (!it->is_directory(error)) return true;
    }
    return false;
}

// What is wrong with an origin given for "${CDN}" or "${CDN_BACKUP}": the
// launcher needs http or https addresses, and the templates add "/{0}.zip".
std::optional<std::string> OriginProblem(const std::string& origin) {
    // Without "://" the search gives npos and the scheme becomes the whole text; the next test
    // refuses that before the scheme's length is used. An empty origin is refused the same way.
    std::string scheme = origin.substr(0, origin.find("://"));
    if (origin.find("://") == std::string::npos || (scheme != "http" && scheme != "https"))
        return "not an http:// or https:// origin";
    // In range because "://" was found: for "https" the rest starts at 5 + 3 = 8. It also has to
    // be known as non-empty before back() is called on the origin further down.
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
    // The scheme's own "//" stands at scheme + 1, so the search starts behind it. For "https" that
    // is position 8, and only a doubled slash in the rest counts.
    if (url.find("//", scheme + 3) != std::string::npos) return "has an empty path part (\"//\")";
    // ReadVersions has already put both known origins in, so a "${" still there belongs to a name
    // it does not know, such as "${CND}".
    if (url.find("${") != std::string::npos) return "holds an unknown \"${...}\" placeholder";
    return std::nullopt;
}

// The pack folder's files, checked as the launcher and a device would take
// them; a problem line for each link, special file or refused name.
void ListPackFiles(PackDescription& pack, Problems& problems) {
    std::string where = "pack " + Quoted(pack.assetName) + ": ";
    std::error_code error;
    auto it = fs::recursive_directory_iterator(pack.folder, fs::directory_options::none, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const fs::path& path = it->path();
        // Lexically, never resolving a link: a resolved one would name its
        // target, such as "../../etc/passwd".
        std::string relative = path.lexically_relative(pack.folder).generic_string();
        // The entry's own status, not its target's: a link to a regular file would otherwise pass
        // as that file and be packed.
        fs::file_status status = it->symlink_status(error);
        // The next call that takes the error code would overwrite it. Leaving the loop at once
        // keeps it for the message after the loop, which serves the walk, this call and the size
        // alike.
        if (error) break;
        if (fs::is_symlink(status)) {
            problems.push_back(where + path.string() +
                               " is a symbolic link: a release holds no links (copy the file in)");
            continue;
        }
        if (fs::is_directory(status)) {
            // Recorded even when nothing is in it, so an empty folder still gets its own entry in
            // the archive.
            pack.folders.push_back(relative);
            continue;
        }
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
        uint64_t size = it->file_size(error);
        if (error) break;
        pack.files.push_back({relative, size});
    }
    if (error) problems.push_back(where + "cannot read " + pack.folder.string() + ": " + error.message());
    auto byName = [](const PackFile& a, const PackFile& b) { return a.relative < b.relative; };
    // DigestPacks fills MD5Codes in this order, so the same files give the same list whatever
    // order the file system returns them in, and CarriedArchive can compare two releases. Sorting
    // also makes equal names neighbours, which the loop below needs; it starts at 1, so lists of
    // no or one file pass through.
    std::sort(pack.files.begin(), pack.files.end(), byName);
    std::sort(pack.folders.begin(), pack.folders.end());
    for (size_t i = 1; i < pack.files.size(); ++i)
        if (pack.files[i].relative == pack.files[i - 1].relative)
            problems.push_back(where + (pack.folder / pack.files[i].relative).string() +
                               ": two entries of the same name");
}

// "img/icons/a.png" gives "img/icons", and "a.png" gives "", which stands for the pack's folder
// itself.
std::string ParentOf(const std::string& relative) {
    size_t slash = relative.rfind('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

// A pack folder's entries below a prefix ("" or "assets/Name/"): each
// folder's files by name, then each subfolder's entry and its content, so
// that a folder's entry comes before anything in it. The order depends on
// the names alone, never on the order the file system lists them in.
void AddFolderEntries(const PackDescription& pack, const std::string& prefix, std::vector<PlannedEntry>& entries) {
    // Files and folders are grouped by parent, then walked from "" down. With files "a.txt" and
    // "img/b.png", folder "img" and an empty prefix, the entries are "a.txt", "img/", "img/b.png".
    // The groups keep the sorted order ListPackFiles left. The prefix is joined as it is, so it
    // must be empty or end in "/".
    std::map<std::string, std::vector<const PackFile*>> filesIn;
    std::map<std::string, std::vector<std::string>> foldersIn;
    for (const PackFile& file : pack.files) filesIn[ParentOf(file.relative)].push_back(&file);
    for (const std::string& folder : pack.folders) foldersIn[ParentOf(folder)].push_back(folder);
    // A lambda cannot name itself, so it gets itself as a parameter in order to recurse.
    auto add = [&](const std::string& folder, auto& self) -> void {
        for (const PackFile* file : filesIn[folder])
            entries.push_back({prefix + file->relative, pack.folder / file->relative, "", file->size});
        // The recursive call may add an empty group for a subfolder while this group is still
        // being walked. std::map allows that: inserting leaves references to its other elements
        // valid.
        for (const std::string& sub : foldersIn[folder]) {
            // The closing "/" makes this a folder entry; it has no source file, no content and
            // size 0.
            entries.push_back({prefix + sub + "/", {}, "", 0});
            self(sub, self);
        }
    };
    add("", add);
}

// The MD5 of a file's content, as the launcher's verification computes it.
std::optional<std::string> Md5OfFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    Platform::Md5 digest;
    std::vector<char> buffer(1 << 16);
    // The last read usually comes up short and sets the end and fail flags, but gcount still tells
    // how many bytes arrived. A file of 150000 bytes is digested as 65536 + 65536 + 18928, then
    // the loop ends. An empty file gives the digest of no bytes.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        digest.Update(buffer.data(), static_cast<size_t>(in.gcount()));
    }
    // Reaching the end also sets the fail flag, so only bad() tells a real read error from a
    // normal end.
    if (in.bad()) return std::nullopt;
    Platform::Result<std::string> hex = digest.FinishHex();
    if (!hex) return std::nullopt;
    return *hex;
}

// A key that is absent leaves the target as it was, which is how the defaults set by the callers
// survive. The result of the conversion is dropped because ReadDescription has returned already if
// a value had the wrong type.
template <typename T>
void ReadField(const Value& object, const char* key, T& out) {
    if (auto it = object.find(key); it != object.end()) (void)Platform::Json::ReadValue(*it, out);
}

// The options that need no description: the password, the origins, --out.
void CheckOptions(const ReleaseOptions& options, Problems& problems) {
    if (options.archivePassword.empty()) problems.push_back("no archive password given");
    for (auto [option, origin] : {std::pair<const char*, std::string>{"--cdn", options.cdnOrigin},
                                  std::pair<const char*, std::string>{"--cdn-backup", options.backupCdnOrigin}}) {
        // Only the backup origin may be missing: ReadVersions then uses the main one in its place.
        // An empty --cdn goes on to OriginProblem and is refused.
        if (origin.empty() && std::string(option) == "--cdn-backup") continue;
        if (auto wrong = OriginProblem(origin))
            problems.push_back(std::string(option) + " " + Quoted(origin) + ": " + *wrong);
    }
    fs::path out(options.outputFolder);
    std::error_code error;
    // The first test looks at the link itself and the second follows it, so a link whose target is
    // gone counts as existing and is refused as no folder.
    if (fs::exists(fs::symlink_status(out, error)) && !fs::is_directory(out, error)) {
        problems.push_back("--out " + out.string() + " is not a folder");
    } else if (fs::is_directory(out, error) && HoldsFiles(out)) {
        if (!options.force) {
            problems.push_back(
                "--out " + out.string() +
                " already holds files (an earlier release?): give --force to empty it first, or another folder");
            return;
        }
        // Only looks: each foreign name gets its line and nothing is removed yet. PrepareOutput
        // does the removing, once the description, the files and the versions have passed too.
        for (auto it = fs::directory_iterator(out, error); !error && it != fs::directory_iterator();
             it.increment(error)) {
            std::string name = it->path().filename().string();
            if (!IsReleaseEntry(name, options))
                problems.push_back("--out " + out.string() + " holds " + Quoted(name) +
                                   ", which is not part of a release: --force empties only a release folder");
        }
        if (error) problems.push_back("--out " + out.string() + ": " + error.message());
    }
    // Compares what the paths lead to, not their spelling, so "rel" and "./rel" are found to be
    // the same. Building into the previous release would empty it before its archives could be
    // carried over.
    if (!options.previousRelease.empty() && fs::equivalent(options.previousRelease, out, error))
        problems.push_back("--previous " + options.previousRelease + " is --out itself: give another folder");
}

// The configuration's versions and the address templates, origins put in.
void ReadVersions(const Document& document, const ReleaseOptions& options, Description& description,
                  Problems& problems) {
    const Value& root = document.Root();
    const std::string& file = options.descriptionPath;
    HotUpdateConfig& config = description.config;
    // These two stand when the description gives no template. A pack "ui" with version "3" has the
    // FolderName "ui_3", so its address ends in "/ui_3.zip", the name WritePackArchives gives the
    // file in cdn/.
    std::string downloadUrl = "${CDN}/{0}.zip";
    std::string backupUrl = "${CDN_BACKUP}/{0}.zip";
    ReadField(root, "GameVer", config.GameVer);
    ReadField(root, "GameVerInnerCode", config.GameVerInnerCode);
    ReadField(root, "ShopVer", config.ShopVer);
    ReadField(root, "VersionAccumulate", config.VersionAccumulate);
    ReadField(root, "HotUpdateVersion", config.HotUpdateVersion);
    ReadField(root, "WxTextureCDN", config.WxTextureCDN);
    ReadField(root, "DownloadUrl", downloadUrl);
    ReadField(root, "DownloadUrl_Backup", backupUrl);
    std::string backupOrigin = options.backupCdnOrigin.empty() ? options.cdnOrigin : options.backupCdnOrigin;
    // Either placeholder may stand in either template. "${CDN}" includes its closing brace, so it
    // does not match the beginning of "${CDN_BACKUP}".
    auto expand = [&](const std::string& templateText) {
        return ReplaceAll(ReplaceAll(templateText, "${CDN_BACKUP}", backupOrigin), "${CDN}", options.cdnOrigin);
    };
    description.downloadUrl = expand(downloadUrl);
    description.backupUrl = expand(backupUrl);
    // An origin that is wrong already has its line.
    if (!problems.empty()) return;
    // Reached only while the problem list is empty. Another problem from CheckOptions, such as a
    // missing password, therefore also puts this check off until a run without it.
    for (auto [key, url] : {std::pair<const char*, std::string>{"DownloadUrl", description.downloadUrl},
                            std::pair<const char*, std::string>{"DownloadUrl_Backup", description.backupUrl}}) {
        if (auto wrong = TemplateProblem(url))
            problems.push_back(document.Where(file, Document::Member("", key)) + key + " " + Quoted(url) + " " +
                               *wrong);
    }
}

// The packs: names the launcher takes, each once, with a version and a
// folder whose files it takes.
void ReadPacks(const Document& document, const ReleaseOptions& options, Description& description, Problems& problems) {
    const Value& root = document.Root();
    const std::string& file = options.descriptionPath;
    auto packList = root.find("Packs");
    if (packList == root.end() || packList->empty())
        problems.push_back(document.Where(file, "") + "the description lists no \"Packs\"");
    // A missing list was reported above without returning, so the condition has to test for it
    // again before the list is used.
    for (size_t i = 0; packList != root.end() && i < packList->size(); ++i) {
        const Value& item = (*packList)[i];
        std::string pointer = Document::Element(Document::Member("", "Packs"), i);
        PackDescription pack;
        ReadField(item, "AssetName", pack.assetName);
        ReadField(item, "AssetVer", pack.assetVer);
        ReadField(item, "Folder", pack.folderText);
        ReadField(item, "InPackage", pack.inPackage);
        std::string at = document.Where(file, pointer);
        std::string where = at + "pack " + Quoted(pack.assetName) + ": ";
        if (auto refusal = PackNameRefusal(pack.assetName)) {
            problems.push_back(at + "pack name " + Quoted(pack.assetName) + " is refused by the launcher: " + *refusal);
            continue;
        }
        // No continue here: the pack's files are still listed, so their problems show up in the
        // same run.
        if (pack.assetVer.empty()) problems.push_back(where + "no AssetVer");
        // Searches the packs taken so far. The name has to be unique because it also names the
        // pack's MD5 list, its folder in the package and its entry in the configuration.
        bool twice = std::any_of(description.packs.begin(), description.packs.end(),
                                 [&](const PackDescription& other) { return other.assetName == pack.assetName; });
        if (twice) {
            problems.push_back(at + "pack " + Quoted(pack.assetName) + " is listed twice");
            continue;
        }
        // With the content root "content", pack "ui" and no Folder give "content/ui", and Folder
        // "art/ui" gives "content/art/ui". An absolute Folder replaces the root, as the path
        // operator does.
        pack.folder = fs::path(options.contentRoot) / (pack.folderText.empty() ? pack.assetName : pack.folderText);
        std::error_code error;
        if (!fs::is_directory(pack.folder, error)) {
            problems.push_back(where + "no folder " + pack.folder.string());
            continue;
        }
        ListPackFiles(pack, problems);
        // Added even when its files had problems, so that a second pack of that name is still
        // noticed; ReadDescription discards the whole description in that case.
        description.packs.push_back(std::move(pack));
    }
}

// Step 1 and 2: the description read, and everything checked that needs no
// file's content.
std::optional<Description> ReadDescription(const ReleaseOptions& options, Problems& problems) {
    const std::string& file = options.descriptionPath;
    auto text = Platform::FileSystem::ReadAllText(file);
    if (!text) {
        problems.push_back("cannot read the description " + file);
        return std::nullopt;
    }
    auto document = Document::Parse(*text);
    if (!document) {
        problems.push_back(file + ":" + document.Error());
        return std::nullopt;
    }
    for (std::string& line : Platform::Json::ShapeProblems(*document, DescriptionModel(), file))
        problems.push_back(std::move(line));
    // The functions below read fields without checking their types, so a description of the wrong
    // shape must not reach them.
    if (!problems.empty()) return std::nullopt;
    // Has to come before ReadVersions, which leaves the templates unchecked when the options
    // already have a problem. The calls share one list, and it is looked at only after the last of
    // them.
    CheckOptions(options, problems);
    Description description;
    ReadVersions(*document, options, description, problems);
    ReadPacks(*document, options, description, problems);
    if (!problems.empty()) return std::nullopt;
    return description;
}

// Step 3: each pack's entry in the configuration, with every file's MD5
// (files digested side by side).
void DigestPacks(Description& description, unsigned jobs, Problems& problems) {
    struct Job {
        AssetHotUpdateData* data;
        const PackDescription* pack;
        size_t index;
    };
    std::vector<Job> work;
    for (const PackDescription& pack : description.packs) {
        AssetHotUpdateData& data = description.config.AddNewAssetHotUpdateData(pack.assetName);
        data.AssetVer = pack.assetVer;
        // Also the archive's file name without ".zip", in cdn/ here and in the previous release.
        data.FolderName = pack.assetName + "_" + pack.assetVer;
        data.DownloadUrl = description.downloadUrl;
        data.DownloadUrl_Backup = description.backupUrl;
        data.DownloadUrl_Oversea = data.DownloadUrl;
        data.DownloadUrl_Backup_Oversea = data.DownloadUrl_Backup;
        // Sized in advance so that each digest has its own place, at the index its file has in
        // pack.files.
        data.MD5Codes.resize(pack.files.size());
    }
    // A second pass, because the jobs keep pointers into AllNormalAssets: adding further entries
    // to that list could move the ones already pointed to.
    for (size_t p = 0; p < description.packs.size(); ++p)
        for (size_t f = 0; f < description.packs[p].files.size(); ++f)
            work.push_back({&description.config.AllNormalAssets[p], &description.packs[p], f});
    std::vector<std::optional<std::string>> digests(work.size());
    // Each call writes only its own element of digests, so no lock is needed. Problems and
    // MD5Codes are filled by the loop after it, which also keeps the messages in the order of the
    // packs and files.
    ParallelFor(work.size(), jobs, [&](size_t i) {
        digests[i] = Md5OfFile(work[i].pack->folder / work[i].pack->files[work[i].index].relative);
    });
    for (size_t i = 0; i < work.size(); ++i) {
        const PackFile& file = work[i].pack->files[work[i].index];
        if (!digests[i]) {
            problems.push_back("pack " + Quoted(work[i].pack->assetName) + ": cannot read " +
                               (work[i].pack->folder / file.relative).string());
            continue;
        }
        work[i].data->MD5Codes[work[i].index] = File2MD5Code(file.relative, *digests[i]);
    }
}

// Step 3, continued: the release against the one devices have now. None
// when there is no previous release (or it cannot be read: a problem).
std::optional<HotUpdateConfig> CheckPrevious(const ReleaseOptions& options, const HotUpdateConfig& config,
                                             Problems& problems) {
    if (options.previousRelease.empty()) return std::nullopt;
    auto previous = ReadServerConfig(ReleaseFolder{options.previousRelease});
    if (!previous) {
        problems.push_back("--previous: " + previous.Error());
        return std::nullopt;
    }
    // The previous configuration is returned even when versions clash; BuildRelease looks at the
    // problem list before it uses it.
    for (std::string& line : VersionProblems(*previous, config))
        problems.push_back(line + " (from --previous " + options.previousRelease + ")");
    return std::move(*previous);
}

// Empties --out (a release folder only, as checked) and makes its folders.
Platform::Status PrepareOutput(const fs::path& out) {
    std::error_code error;
    if (fs::is_directory(fs::symlink_status(out, error))) {
        for (auto it = fs::directory_iterator(out, error); !error && it != fs::directory_iterator();
             it.increment(error)) {
            fs::remove_all(it->path(), error);
            // The step in the loop's header would overwrite the error, and a failed removal would
            // be lost.
            if (error) break;
        }
    } else {
        // A folder that does not exist yet is no failure, but asking for its status can set the
        // error. Left set, it would keep the folders below from being made.
        error.clear();
    }
    if (!error) fs::create_directories(out / "cdn", error);
    if (!error) fs::create_directories(out / "md5", error);
    if (error) return Platform::Fail("--out " + out.string() + ": " + error.message(), error.value());
    return {};
}

// Whether an archive opens with the password: its smallest file entry reads
// to its end and passes its CRC.
bool OpensWithPassword(const fs::path& archive, const std::string& password) {
    auto reader = Platform::ZipReader::OpenFile(archive.string());
    if (!reader) return false;
    (*reader)->SetPassword(password);
    std::optional<uint64_t> smallest;
    uint64_t smallestSize = 0;
    for (uint64_t i = 0; i < (*reader)->EntryCount(); ++i) {
        auto info = (*reader)->Entry(i);
        if (!info) return false;
        // Folder entries hold no data to test the password on. With ">=" the first of equal sizes
        // stays: sizes 500, 20, 20, 90 choose index 1.
        if (info->entry.IsDirectory() || (smallest && info->entry.size >= smallestSize)) continue;
        smallest = i;
        smallestSize = info->entry.size;
    }
    // An archive with no file entry, as an empty pack gives, has nothing a password could fail on.
    if (!smallest) return true;
    auto stream = (*reader)->OpenEntry(*smallest);
    if (!stream) return false;
    std::vector<uint8_t> buffer(1 << 16);
    // Nothing is kept of what is read. Zero bytes mean the end was reached and the password fits;
    // a failed read means a wrong password or damaged data. The other entries are not read.
    for (;;) {
        auto read = (*stream)->Read(buffer.data(), buffer.size());
        if (!read) return false;
        if (*read == 0) return true;
    }
}

// The previous release's archive of a pack, when the new release may carry
// it over: the same AssetVer and files, the size the previous configuration
// gives, and it opens with this password.
std::optional<fs::path> CarriedArchive(const ReleaseOptions& options, const std::optional<HotUpdateConfig>& previous,
                                       const AssetHotUpdateData& data) {
    if (!previous) return std::nullopt;
    const AssetHotUpdateData* before = previous->GetAssetHotUpdateData(data.AssetName);
    // The null test must come first, since the others use the pointer. Any difference, be it one
    // changed, added or renamed file under the same version, means the pack is compressed anew.
    if (!before || before->AssetVer != data.AssetVer || before->FolderName != data.FolderName ||
        before->MD5Codes != data.MD5Codes)
        return std::nullopt;
    fs::path archive = ReleaseFolder{options.previousRelease}.Cdn() / (before->FolderName + ".zip");
    std::error_code error;
    uint64_t size = fs::file_size(archive, error);
    // The error is tested first because the size means nothing after a failure. This cheap
    // comparison also comes before the password test, which has to open the archive and read from
    // it.
    if (error || static_cast<int64_t>(size) != before->AssetSize) return std::nullopt;
    if (!OpensWithPassword(archive, options.archivePassword)) return std::nullopt;
    return archive;
}

Platform::Status CarryOver(const fs::path& from, const fs::path& to) {
    std::error_code error;
    // A link takes no time or space for the bytes but works only within one file system; where it
    // fails, the file is copied. After linking, both releases share one file, so changing the
    // archive in place in one changes it in the other, while deleting it in one leaves the other
    // intact.
    fs::create_hard_link(from, to, error);
    if (error) fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (error)
        return Platform::Fail("cannot carry over " + from.string() + " to " + to.string() + ": " + error.message(),
                              error.value());
    return {};
}

Platform::ZipFileEncoding PackEncoding(const ReleaseOptions& options) {
    return {Framework::Inner::Zip::CompressLevel, options.archivePassword, true};
}

// Step 4: each pack's archive in cdn/, carried over or compressed, and its
// MD5 list in md5/; AssetSize set from the archive.
Platform::Status WritePackArchives(const ReleaseOptions& options, const Description& description,
                                   const std::optional<HotUpdateConfig>& previous, HotUpdateConfig& config,
                                   std::vector<std::string>& lines) {
    // The config passed in is the one inside description, so a size set through it is seen through
    // description as well.
    const fs::path out(options.outputFolder);
    std::vector<PlannedArchive> planned;
    std::vector<bool> carried(description.packs.size(), false);
    for (size_t i = 0; i < description.packs.size(); ++i) {
        AssetHotUpdateData& data = config.AllNormalAssets[i];
        fs::path archive = out / "cdn" / (data.FolderName + ".zip");
        if (auto from = CarriedArchive(options, previous, data)) {
            if (Platform::Status copied = CarryOver(*from, archive); !copied) return copied;
            carried[i] = true;
            continue;
        }
        // Every entry gets the one time from the options, not the file's own, so touching a file
        // without changing it does not alter the archive's entry times.
        PlannedArchive plan{archive, PackEncoding(options), static_cast<std::time_t>(options.entryTime), {}};
        AddFolderEntries(description.packs[i], "", plan.entries);
        // Carried packs are skipped, so positions in planned do not match those in packs. The loop
        // after the writing therefore works out each path again from the pack.
        planned.push_back(std::move(plan));
    }
    // The memory bound is taken from a default-made ArchiveWriting, so its value is kept in one
    // place.
    ArchiveWriting how{JobCount(options.jobs), ArchiveWriting{}.memoryBound, options.progress};
    if (Platform::Status written = WriteArchives(planned, how); !written) return written;

    uint64_t newBytes = 0, carriedBytes = 0;
    for (size_t i = 0; i < description.packs.size(); ++i) {
        AssetHotUpdateData& data = config.AllNormalAssets[i];
        fs::path archive = out / "cdn" / (data.FolderName + ".zip");
        std::error_code error;
        // Possible only now that carried and new archives are both in cdn/. WriteConfiguration and
        // WritePackage write this size out and so must run later.
        data.AssetSize = static_cast<int64_t>(fs::file_size(archive, error));
        if (error) return Platform::Fail(archive.string() + ": " + error.message(), error.value());
        (carried[i] ? carriedBytes : newBytes) += static_cast<uint64_t>(data.AssetSize);
        std::ostringstream list;
        // The digest, two spaces and the relative name on each line, the form md5sum uses. A pack
        // without files gets an empty list.
        for (auto& listed : data.MD5Codes) list << listed.md5Code << "  " << listed.fileName << "\n";
        auto written =
            Platform::FileSystem::WriteAllText((out / "md5" / (data.AssetName + ".md5")).string(), list.str());
        if (!written) return written;
        lines.push_back("pack " + data.AssetName + " " + data.AssetVer + ": " + archive.string() + " (" +
                        std::to_string(data.AssetSize) + " bytes, " + std::to_string(data.MD5Codes.size()) +
                        " files, " + (carried[i] ? "carried over from --previous" : "new") + ")");
    }
    size_t carriedCount = static_cast<size_t>(std::count(carried.begin(), carried.end(), true));
    lines.push_back("archives: " + std::to_string(carried.size() - carriedCount) + " new" + " (" +
                    std::to_string(newBytes) + " bytes), " + std::to_string(carriedCount) + " carried over (" +
                    std::to_string(carriedBytes) + " bytes)");
    return {};
}

// Step 5: the configuration, what the hot patch service answers.
Platform::Status WriteConfiguration(const fs::path& out, const HotUpdateConfig& config,
                                    std::vector<std::string>& lines) {
    // Must run after WritePackArchives, or the sizes in the text would not be those of the
    // archives.
    fs::path path = out / "HotUpdateConfig.json";
    auto written =
        Platform::FileSystem::WriteAllText(path.string(), config.ToJsonText(Platform::Json::Layout::Indented));
    if (!written) return written;
    lines.push_back("configuration: " + path.string());
    return {};
}

// Step 6: the package, a zip laid out like the app's package, everything
// under assets/. Its configuration lists the packs it holds and no other: a
// device counts a listed pack as installed.
Platform::Status WritePackage(const ReleaseOptions& options, const Description& description,
                              const HotUpdateConfig& config, const PackageAssets& extraAssets,
                              std::vector<std::string>& lines) {
    // A copy, so that shortening the pack list leaves the server's configuration whole. The
    // versions stay the same in both.
    HotUpdateConfig packageConfig = config;
    packageConfig.AllNormalAssets.clear();
    std::vector<const PackDescription*> held;
    for (size_t i = 0; i < description.packs.size(); ++i) {
        if (!description.packs[i].inPackage) continue;
        packageConfig.AllNormalAssets.push_back(config.AllNormalAssets[i]);
        held.push_back(&description.packs[i]);
    }
    // Sorts the pointers only: the packs' folders enter the zip by name, while the configuration
    // inside keeps the order of the description.
    std::sort(held.begin(), held.end(),
              [](const PackDescription* a, const PackDescription* b) { return a->assetName < b->assetName; });
    fs::path package = fs::path(options.outputFolder) / options.packageName;
    // The password is left empty here, unlike for the pack archives: the package's entries, the
    // configuration among them, are readable without one.
    PlannedArchive plan{
        package, {Framework::Inner::Zip::CompressLevel, "", true}, static_cast<std::time_t>(options.entryTime), {}};
    std::string configText = packageConfig.ToJsonText(Platform::Json::Layout::Indented);
    // Entries are written out parent first: "assets/", the configuration, the extra assets, then
    // each held pack's folder before its content.
    plan.entries.push_back({"assets/", {}, "", 0});
    plan.entries.push_back({"assets/HotUpdateConfig.json", {}, configText, configText.size()});
    for (const auto& [name, content] : extraAssets)
        plan.entries.push_back({"assets/" + name, {}, content, content.size()});
    for (const PackDescription* pack : held) {
        plan.entries.push_back({"assets/" + pack->assetName + "/", {}, "", 0});
        AddFolderEntries(*pack, "assets/" + pack->assetName + "/", plan.entries);
    }
    ArchiveWriting how{JobCount(options.jobs), ArchiveWriting{}.memoryBound, nullptr};
    if (Platform::Status written = WriteArchives({plan}, how); !written)
        return Platform::Fail("writing the package " + package.string() + " failed: " + written.Error());
    lines.push_back("package: " + package.string() + " (" + std::to_string(packageConfig.AllNormalAssets.size()) +
                    " of " + std::to_string(config.AllNormalAssets.size()) + " packs)");
    return {};
}

}  // namespace

ReleaseResult BuildRelease(const ReleaseOptions& options) {
    ReleaseResult result;
    // Each way out goes through here, so the status fails exactly when there is a problem and
    // carries the first one. Lines gathered before a failure are returned with it.
    auto finish = [&]() {
        if (!result.problems.empty()) result.status = Platform::Fail(result.problems.front());
        return result;
    };
    std::optional<Description> description = ReadDescription(options, result.problems);
    if (!description) return finish();
    DigestPacks(*description, JobCount(options.jobs), result.problems);
    if (!result.problems.empty()) return finish();
    std::optional<HotUpdateConfig> previous = CheckPrevious(options, description->config, result.problems);
    if (!result.problems.empty()) return finish();

    const fs::path out(options.outputFolder);
    HotUpdateConfig& config = description->config;
    // The first step that changes the disk; everything above only reads. A release refused by the
    // checks leaves the output folder as it was, whereas a failure from here on can leave it
    // partly written.
    Platform::Status written = PrepareOutput(out);
    if (written) written = WritePackArchives(options, *description, previous, config, result.lines);
    if (written) written = WriteConfiguration(out, config, result.lines);
    PackageAssets extraAssets;
    // The optional callback runs when the archives and the server's configuration are on disk but
    // the package is not, so what it puts into extraAssets still gets in. If it fails, no package
    // is written.
    if (written && options.beforePackage) written = options.beforePackage(extraAssets, result.lines);
    if (written) written = WritePackage(options, *description, config, extraAssets, result.lines);
    if (!written) result.problems.push_back(written.Error());
    return finish();
}

}  // namespace LauncherPack
