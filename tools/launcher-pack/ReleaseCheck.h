#pragma once

// Checks a release folder before it ships, with the launcher's own rules:
//
//  - every pack archive opens with the archive password and every entry
//    reads to its end and passes its CRC;
//  - every file the configuration lists is in its pack's archive with the
//    listed MD5, and the archive holds no file the configuration does not
//    list; every entry is one the launcher's unpacking accepts (no absolute
//    path, no "..", no link, its folder's entry before it);
//  - AssetSize is the archive's size in bytes;
//  - DownloadUrl and DownloadUrl_Backup, with FolderName put for "{0}" as
//    the launcher does, name a file of the release's cdn/ folder;
//  - pack and file names pass the launcher's name checks, and no pack is
//    named twice, in the server's and in the package's configuration;
//  - the package's configuration and the server's have the same ShopVer:
//    otherwise every start after an update would find a package ShopVer
//    other than the installed one, remove the packs and start over;
//  - every entry bundle ("NormalAsset/gameentry_assets.unity3d", in the
//    NormalAsset archive and in the package) holds the object "GameStart",
//    and there is one.
//
// An address maps to the cdn/ folder by its path after the host, or, when
// origins are given, by what follows the origin it starts with.
//
// Each problem is one line. The password is only ever handed to the
// archive reader: no line names it.

#include <string>
#include <vector>

#include "Progress.h"
#include "Release.h"

namespace LauncherPack {

struct CheckOptions {
    ReleaseFolder release;
    std::string archivePassword;
    // Address prefixes the cdn/ folder is served under (e.g.
    // "https://cdn.example.com/game"); empty: an address's path from the
    // host on.
    std::vector<std::string> cdnOrigins;
};

// Every problem found, one line each; empty when the release is fine.
// Reports its progress in bytes of archive content read.
std::vector<std::string> CheckRelease(const CheckOptions& options, Progress& progress);

}  // namespace LauncherPack
