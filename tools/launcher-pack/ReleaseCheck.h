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
//    and there is one;
//  - the statement, when the release is signed or keys are given: signed by
//    one of the keys, for these bytes, each archive's size and SHA-256; a
//    key the launcher's settings do not list in releasePublicKeys is a
//    problem (every device would refuse the release), an expired statement
//    too, one that expires within ExpiryWarningDays a warning;
//  - with a previous release: what devices on it would get wrong (a pack
//    changed under the same AssetVer, an AssetVer going down, a release
//    number that does not grow).
//
// An address maps to the cdn/ folder by its path after the host, or, when
// origins are given, by what follows the origin it starts with.
//
// The archives' content is read, decrypted, inflated and digested on
// several threads: archives side by side, and the entries of one archive
// side by side, each thread with readers of its own. The findings are
// made afterwards in one pass, in the archives' and entries' order, so
// they are the same, in the same order, for any number of threads.
//
// Each finding is one line. The password is only ever handed to the
// archive readers: no line names it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Progress.h"
#include "Release.h"
#include "settings/LauncherSettings.h"

namespace LauncherPack {

// A statement that expires sooner than this is worth a warning: re-sign
// before devices refuse it.
inline constexpr int64_t ExpiryWarningDays = 14;

struct CheckOptions {
    ReleaseFolder release;
    std::string archivePassword;
    // Address prefixes the cdn/ folder is served under (e.g.
    // "https://cdn.example.com/game"); empty: an address's path from the
    // host on.
    std::vector<std::string> cdnOrigins;
    // Keys the release must be signed by; empty: the statement is
    // checked only when there is one, and its signature not at all.
    std::vector<Settings::PublicKey> publicKeys;
    // The launcher settings' releasePublicKeys, when settings were given:
    // the keys every device trusts. A release signed by another key, or not
    // signed while the list is not empty, is refused by every device.
    std::optional<std::vector<Settings::PublicKey>> launcherKeys;
    // The release devices have now; empty: none.
    std::string previousRelease;
    // Threads that read the archives; 0: JobCount's (one per usable CPU).
    unsigned jobs = 0;
    // Seconds since the epoch the expiry is judged at; 0: the clock.
    int64_t now = 0;
};

// One thing found, for a person and for a script.
struct CheckFinding {
    // The pack it is about (AssetName); empty for the release as a whole.
    std::string pack;
    // What kind of problem: one of the keys of KindName below ("md5",
    // "unlisted", "size", ...), the same for every finding of its kind.
    std::string kind;
    // The whole line, as check has always printed it.
    std::string text;
};

struct CheckReport {
    std::vector<CheckFinding> problems;  // the release must not ship
    std::vector<CheckFinding> warnings;  // it may, but look
    size_t packs = 0;                    // packs of the server's configuration
};

// What a finding's kind is called, for a count: "file with another MD5",
// "files with another MD5".
std::string KindName(const std::string& kind, size_t count);

// Reports its progress in bytes of archive content read; the progress is
// told on the calling thread.
CheckReport CheckRelease(const CheckOptions& options, Progress& progress);

// The one summary line: "3 problems in 2 packs: 2 files with another MD5, 1
// wrong AssetSize", or "no problem in 5 packs". Warnings are counted after.
std::string CheckSummary(const CheckReport& report);

// For people: the summary line, then the problems grouped by pack (in the
// order first found) and kind, at most MaxLinesPerKind lines a kind and
// "and N more"; then the warnings.
inline constexpr size_t MaxLinesPerKind = 10;
std::string CheckText(const CheckReport& report);

// For scripts: one JSON document, UTF-8 as it is:
//   {"release": FOLDER, "summary": LINE, "packs": N,
//    "problems": [{"pack": NAME or null, "kind": KIND, "text": LINE}, ...],
//    "warnings": [...]}
std::string CheckJson(const CheckReport& report, const std::string& releaseFolder);

}  // namespace LauncherPack
