#pragma once

// Builds a content release from a short description and one folder per
// pack:
//
//   {"GameVer": "1.0.0", "GameVerInnerCode": 100, "ShopVer": 1,
//    "VersionAccumulate": 1, "HotUpdateVersion": 1, "WxTextureCDN": "",
//    "DownloadUrl": "${CDN}/{0}.zip", "DownloadUrl_Backup": "${CDN_BACKUP}/{0}.zip",
//    "Packs": [{"AssetName": "NormalAsset", "AssetVer": "1",
//               "Folder": "v1/NormalAsset", "InPackage": true}, ...]}
//
// "${CDN}" and "${CDN_BACKUP}" in the address templates become the origins
// given to the tool; "{0}" stays for the launcher, which puts the pack's
// FolderName there. Folders are relative to the content root.
//
// The release folder gets:
//   HotUpdateConfig.json        the configuration (what the hot patch service answers)
//   cdn/<FolderName>.zip        every pack as a password-protected archive
//   md5/<AssetName>.md5         every pack's file digests, md5sum style
//   <package>                   the package: the packs marked InPackage under
//                               assets/<AssetName>/, and assets/HotUpdateConfig.json
//                               listing those packs alone (a pack it listed but did
//                               not hold would count as installed and never be
//                               downloaded)
//
// Nothing is written when the description, the content or the options have
// a problem: a link or a special file in a pack's folder, a name the
// launcher refuses, a pack named twice, an unknown key, an origin that
// gives unusable addresses, an --out holding files (unless force), and,
// with a previous release, a pack whose files changed under the same
// AssetVer or whose AssetVer goes down. Every problem is one line.
//
// The same description, content, password and tool give the same bytes, on
// any day, in any folder, on any machine and with any number of threads:
// the entries come in a fixed order (each folder's files by name, then its
// subfolders), with a fixed time and fixed attributes, and the encryption
// headers are derived from the password and the content (see ZipWriter).
//
// With a previous release, a pack whose AssetVer and files are unchanged
// gets the previous release's archive, byte for byte (hard-linked, or
// copied where a link cannot be made), when it opens with the password.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Progress.h"
#include "platform/base/Result.h"

namespace LauncherPack {

// Files for the package's assets folder: a name below assets/ and the
// content.
using PackageAssets = std::vector<std::pair<std::string, std::string>>;

struct ReleaseOptions {
    std::string descriptionPath;
    std::string contentRoot;
    std::string outputFolder;
    std::string cdnOrigin;
    std::string backupCdnOrigin;  // the primary origin when empty
    std::string packageName = "package.apk";
    // Empty the output folder first when it holds files (only the entries a
    // release has; anything else is refused, never deleted).
    bool force = false;
    // A release folder the new one follows (devices have it); empty: none.
    std::string previousRelease;
    // Never printed or written anywhere but into the archives' encryption.
    std::string archivePassword;
    // Runs once the archives and the configuration are written, before the
    // package is: the files it adds (name below assets/, content) go into
    // the package after its configuration, in that order (signing puts the
    // release's statement there). A failure stops the build.
    std::function<Platform::Status(PackageAssets& packageAssets, std::vector<std::string>& lines)> beforePackage;

    // The time every entry carries, in seconds since the epoch (stored as
    // its UTC date-time): SOURCE_DATE_EPOCH where the caller has one.
    int64_t entryTime = FixedEntryTime;
    // Threads that digest and compress; 0: the CPUs the process may use.
    unsigned jobs = 0;
    // Shows the compression's way through the content; none: nothing.
    Progress* progress = nullptr;

    // 2000-01-01T00:00:00Z.
    static constexpr int64_t FixedEntryTime = 946684800;
};

struct ReleaseResult {
    // Fails with the first of the problems.
    Platform::Status status;
    // Every problem found, one line each; nothing was written when there is
    // any.
    std::vector<std::string> problems;
    // What was written, for the terminal; on a failure, what was written
    // before it.
    std::vector<std::string> lines;
};

ReleaseResult BuildRelease(const ReleaseOptions& options);

}  // namespace LauncherPack
