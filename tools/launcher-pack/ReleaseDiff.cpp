/*
 * Works out what a device holding one release does when another is published, then renders the
 * answer as text or JSON. DiffReleases reads both release folders, settles which configuration the
 * device plans from, makes the update plan from it, and adds download sizes, staged disk room, a
 * verification estimate and the list of problems. The order inside it matters: the package
 * decision comes before the plan, and the staged list must be full before its peak is taken.
 * DiffText and DiffJson read no files; they walk the finished ReleaseDiff, so a new figure is
 * computed once in DiffReleases and then added to both.
 */
#include "ReleaseDiff.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <sstream>

#include "ReleaseHistory.h"
#include "ReleaseSigning.h"
#include "archive/CentralDirectory.h"
#include "platform/os/json/Json.h"

namespace LauncherPack {

namespace {

using Framework::Inner::AssetHotUpdateData;
using Framework::Inner::HotUpdateConfig;
using Framework::Inner::PackCheck;
using Framework::Inner::PackComparison;
using Platform::Json::Value;

std::string Version(const HotUpdateConfig& config) {
    return config.GameVer + " (GameVerInnerCode " + std::to_string(config.GameVerInnerCode) + ", ShopVer " +
           std::to_string(config.ShopVer) + ")";
}

std::string Bytes(int64_t bytes) { return std::to_string(bytes) + " bytes"; }

// DiffJson adds releaseNumber to the object returned here, so the result must stay an object.
Value Release(const HotUpdateConfig& config) {
    Value out = Value::object();
    out["GameVer"] = config.GameVer;
    out["GameVerInnerCode"] = config.GameVerInnerCode;
    out["ShopVer"] = config.ShopVer;
    return out;
}

// The shape shared by the removed, kept, download and delete lists of the JSON. Download entries
// get further members on top, so a name added here must not clash with those.
Value Pack(const AssetHotUpdateData& pack) {
    Value out = Value::object();
    out["AssetName"] = pack.AssetName;
    out["AssetVer"] = pack.AssetVer;
    out["AssetSize"] = pack.AssetSize;
    return out;
}

// The disk test needs twice the download and more than 10 MB free.
int64_t DiskNeedMegabytes(int64_t bytes) {
    // 11 is the smallest whole number above 10. When MegabytesCeiling gives 3, twice that is 6 and
    // the floor of 11 wins; when it gives 20 the answer is 40. The cast comes before the doubling,
    // so the product is computed in 64 bits.
    return std::max<int64_t>(2 * static_cast<int64_t>(Framework::Inner::MegabytesCeiling(bytes)), 11);
}

// The verification of NEW's packs that a device reads from its data folder,
// on the device's package (see VerificationEstimate).
VerificationEstimate EstimateVerification(const ReleaseFolder& newRelease, const HotUpdateConfig& server,
                                          const HotUpdateConfig* devicePackage, const DiffSettings& settings) {
    using Estimate = VerificationEstimate;
    Estimate estimate;
    // A rate of 0 or less from the settings becomes 1, which keeps the division for the frame time
    // defined.
    estimate.frameRate = std::max(1, settings.targetFrameRate);
    // A budget of 0 or less means that the settings set none. The suggested one then takes its
    // place, so withBudgetSeconds is filled in either case and budgetFromSettings tells the reader
    // which budget it was.
    estimate.budgetFromSettings = settings.verificationFrameBudgetMs > 0;
    estimate.budgetMs = estimate.budgetFromSettings ? settings.verificationFrameBudgetMs : Estimate::SuggestedBudgetMs;
    const double frame = 1.0 / estimate.frameRate;
    int64_t largest = 0;
    for (const AssetHotUpdateData& pack : server.AllNormalAssets) {
        // A pack the package ships in this version is read from the package,
        // not verified.
        const AssetHotUpdateData* shipped =
            devicePackage ? devicePackage->GetAssetHotUpdateData(pack.AssetName) : nullptr;
        // With no package configuration to compare with, shipped is null and the pack is counted
        // as read from the data folder.
        if (shipped && shipped->AssetVer == pack.AssetVer) continue;
        std::map<std::string, int64_t> sizes;
        // MD5Codes is used here for names, so the sizes come from the archive's central directory.
        // If that cannot be read the map stays empty and the pack's files still count, with 0
        // bytes each.
        auto directory =
            Framework::Inner::CentralDirectory::ReadFromFile((newRelease.Cdn() / (pack.FolderName + ".zip")).string());
        if (directory)
            for (const auto& place : directory->entries) sizes[place.name] = static_cast<int64_t>(place.size);
        for (const auto& file : pack.MD5Codes) {
            auto found = sizes.find(file.fileName);
            int64_t size = found == sizes.end() ? 0 : found->second;
            estimate.files += 1;
            estimate.bytes += size;
            // One file is hashed by one worker, so the largest file sets a lower limit on the
            // hashing time however many workers there are.
            largest = std::max(largest, size);
            // A file costs at least one frame. At 60 fps a frame is about 16.7 ms, enough for 5 MB
            // at 300 MB/s: a 1 MB file still costs the whole frame, while a 30 MB file costs 0.1
            // s.
            estimate.oneFilePerFrameSeconds += std::max(frame, static_cast<double>(size) / Estimate::Md5BytesPerSecond);
        }
    }
    // With a budget: the digests come from the worker pool, and each frame
    // takes as many files as its budget allows.
    double hashing =
        std::max(static_cast<double>(estimate.bytes) / (Estimate::Md5BytesPerSecond * Estimate::WorkerThreads),
                 static_cast<double>(largest) / Estimate::Md5BytesPerSecond);
    // With 8 ms and 0.00005 s a file this comes to about 160 files a frame. The minimum of 1
    // covers a budget smaller than one file's cost and keeps the next division from dividing by
    // zero.
    int64_t perFrame =
        std::max<int64_t>(1, static_cast<int64_t>(estimate.budgetMs / 1000.0 / Estimate::MainThreadSecondsPerFile));
    // Division rounded up: at 160 files a frame, 320 files take 2 frames and 321 take 3. No files
    // take no frames.
    int64_t frames = (estimate.files + perFrame - 1) / perFrame;
    // Hashing and the main thread's work run side by side, so the slower of the two sets the time,
    // not their sum.
    estimate.withBudgetSeconds = std::max(hashing, static_cast<double>(frames) * frame);
    return estimate;
}

// Rounded up to a tenth: the room a device needs is never understated.
std::string Mebibytes(int64_t bytes) {
    char text[32];
    // The value is scaled by 10, rounded up and scaled back before printing. 1,100,000 bytes are
    // about 1.049 MiB, which "%.1f" alone would print as 1.0; the rounding makes it 1.1.
    std::snprintf(text, sizeof text, "%.1f MiB", std::ceil(static_cast<double>(bytes) * 10 / (1024.0 * 1024)) / 10);
    return text;
}

// The pointer leads into diff.staged and holds only while that vector is unchanged. Null when the
// pack has no staged entry, as for a kept pack.
const StagedPackRoom* StagedOf(const ReleaseDiff& diff, const std::string& assetName) {
    auto found = std::find_if(diff.staged.begin(), diff.staged.end(),
                              [&](const StagedPackRoom& pack) { return pack.assetName == assetName; });
    return found == diff.staged.end() ? nullptr : &*found;
}

// 9.5 prints as "9.50 s" and 12.34 as "12.3 s".
std::string Seconds(double seconds) {
    char text[32];
    // Short times keep two decimals: a few files take hundredths.
    std::snprintf(text, sizeof text, seconds < 10 ? "%.2f s" : "%.1f s", seconds);
    return text;
}

}  // namespace

// An equal number is reported as well: 7 after 7 gives the line, 8 after 7 does not. A missing
// number on either side ends the test before any value is read.
std::optional<std::string> ReleaseNumberProblem(std::optional<int64_t> oldNumber, std::optional<int64_t> newNumber) {
    if (!oldNumber || !newNumber || *newNumber > *oldNumber) return std::nullopt;
    return "NEW's release number " + std::to_string(*newNumber) + " does not grow from OLD's " +
           std::to_string(*oldNumber) + ": launchers that adopted OLD refuse NEW as a rollback";
}

Platform::Result<ReleaseDiff> DiffReleases(const ReleaseFolder& oldRelease, const ReleaseFolder& newRelease,
                                           const DiffSettings& settings) {
    // Failures are prefixed with OLD or NEW because both folders go through the same readers,
    // whose messages need not tell which release was meant.
    auto installed = ReadServerConfig(oldRelease);
    if (!installed) return Platform::Fail("OLD: " + installed.Error());
    auto newServer = ReadServerConfig(newRelease);
    if (!newServer) return Platform::Fail("NEW: " + newServer.Error());
    // A release without a package is a hot update: its configuration stands
    // for the package's.
    HotUpdateConfig newPackage = *newServer;
    // A missing package is a normal case and is tested first; a package that exists but cannot be
    // read fails the whole diff.
    if (std::filesystem::exists(newRelease.Package())) {
        auto read = ReadPackageConfig(newRelease);
        if (!read) return Platform::Fail("NEW: " + read.Error());
        newPackage = *read;
    }
    ReleaseDiff diff;
    diff.installed = *installed;
    diff.newServer = *newServer;
    diff.newPackageShopVer = newPackage.ShopVer;
    diff.packageReplaced = Framework::Inner::PackageReplacesInstalled(newPackage, diff.installed);
    // plannedFrom is what the device has when it plans, which after a replacement is the new
    // package's own list. OLD's packs then go to removedWithPackage, and the plan no longer sees
    // them.
    if (diff.packageReplaced) {
        diff.removedWithPackage = diff.installed.AllNormalAssets;
        diff.plannedFrom = newPackage;
    } else {
        diff.plannedFrom = diff.installed;
    }
    // The server's packs come first and the device's second. Swapped, the plan would describe the
    // way back from NEW to OLD.
    diff.plan = Framework::Inner::UpdatePlan::Make(diff.newServer.AllNormalAssets, diff.plannedFrom.AllNormalAssets);
    // This compares OLD's configuration with NEW's even when the package is replaced, so it uses
    // installed and not plannedFrom.
    diff.problems = VersionProblems(diff.installed, diff.newServer);
    auto oldNumber = ReadReleaseNumber(oldRelease.folder);
    if (!oldNumber) return Platform::Fail("OLD: " + oldNumber.Error());
    auto newNumber = ReadReleaseNumber(newRelease.folder);
    if (!newNumber) return Platform::Fail("NEW: " + newNumber.Error());
    // ReadReleaseNumber answers 0 for a folder without a statement. Leaving the optional empty for
    // it keeps ReleaseNumberProblem from comparing an unsigned release as number 0.
    if (*oldNumber > 0) diff.oldReleaseNumber = *oldNumber;
    if (*newNumber > 0) diff.newReleaseNumber = *newNumber;
    if (auto line = ReleaseNumberProblem(diff.oldReleaseNumber, diff.newReleaseNumber)) diff.problems.push_back(*line);
    // A pack the device reads from OLD's package has no folder to update
    // entry by entry; nor has any pack once NEW's package replaced OLD's.
    std::optional<HotUpdateConfig> oldPackage;
    // Unlike NEW's package, one of OLD's that does not read is treated as absent: hasFolder then
    // takes the device's packs to have folders, and the estimate gets no package for a hot update.
    if (std::filesystem::exists(oldRelease.Package())) {
        auto read = ReadPackageConfig(oldRelease);
        if (read) oldPackage = *read;
    }
    // If OLD's package ships AssetVer 3 and the device's configuration also says 3, the device
    // reads the pack from the package and the answer is false. If the configuration says 4, the
    // pack was downloaded and has a folder.
    auto hasFolder = [&](const AssetHotUpdateData& local) {
        if (diff.packageReplaced) return false;
        const AssetHotUpdateData* shipped = oldPackage ? oldPackage->GetAssetHotUpdateData(local.AssetName) : nullptr;
        return !shipped || shipped->AssetVer != local.AssetVer;
    };
    // Each pack that is not kept adds to entryLevelBytes, either its entry level download or its
    // whole archive, so the sum stands for the entire update and can be set beside
    // plan.needDiskSpaceSize.
    for (const PackCheck& check : diff.plan.checks) {
        if (check.comparison == PackComparison::SameVersion) continue;
        const std::filesystem::path archive = newRelease.Cdn() / (check.server.FolderName + ".zip");
        StagedPackRoom staged{.assetName = check.server.AssetName, .archiveBytes = check.server.AssetSize};
        // When the unpacked size cannot be read, the archive's size stands in and the reason is
        // kept in unpackedUnknown. Both renderers test that text to mark the figure as unknown.
        if (auto unpacked = UnpackedBytes(archive)) {
            staged.unpackedBytes = *unpacked;
        } else {
            staged.unpackedBytes = check.server.AssetSize;
            staged.unpackedUnknown = unpacked.Error();
        }
        // The comparison is tested first because check.local is dereferenced right after it, and a
        // pack that is new to the device has no local side.
        if (check.comparison == PackComparison::ChangedVersion && hasFolder(*check.local)) {
            EntryLevelSize size = PlanEntryLevelSize(archive, check.server, *check.local);
            // downloadBytes already holds the directory read for planning;
            // entryLevelDirectoryBytes repeats that part alone and must not be added on top.
            diff.entryLevelBytes += size.downloadBytes;
            diff.entryLevelDirectoryBytes += size.directoryBytes;
            // The entries file holds the directory read and the fetched
            // entries where they lie; its holes take no room.
            if (size.fetchBytes)
                staged.entryLevel = StagedPackRoom::EntryLevel{.entriesFileBytes = size.downloadBytes,
                                                               .writtenBytes = size.writtenBytes,
                                                               .linkedBytes = size.unchangedBytes};
            // size is moved into the map here, so whatever is needed from it has to be read above
            // this line.
            diff.entryLevel.emplace(check.server.AssetName, std::move(size));
        } else {
            // A pack that is new, or that has no folder to update from, comes as its whole
            // archive. It gets no entryLevel record, which the renderers take as nothing to say
            // about entries.
            diff.entryLevelBytes += check.server.AssetSize;
        }
        diff.staged.push_back(std::move(staged));
    }
    // Both peaks come from the same list, with the flag choosing whole archives or entry level.
    // The list keeps the order of plan.checks, so it must be complete and unsorted here.
    diff.stagedRoomBytes = PeakStagedRoom(diff.staged, false);
    diff.entryLevelStagedRoomBytes = PeakStagedRoom(diff.staged, true);
    // The estimate needs the package the device has after the update: NEW's when it replaces the
    // old one, else OLD's when it was read, else none. The pointers lead to locals of this
    // function and are used only during the call.
    diff.verification =
        EstimateVerification(newRelease, diff.newServer,
                             diff.packageReplaced ? &newPackage : (oldPackage ? &*oldPackage : nullptr), settings);
    return diff;
}

std::string DiffText(const ReleaseDiff& diff) {
    std::ostringstream out;
    const auto& plan = diff.plan;
    out << "OLD: " << Version(diff.installed) << "\n";
    out << "NEW: " << Version(diff.newServer) << "\n";
    auto number = [](const std::optional<int64_t>& value) {
        return value ? std::to_string(*value) : std::string("unsigned");
    };
    out << "release number: OLD " << number(diff.oldReleaseNumber) << ", NEW " << number(diff.newReleaseNumber);
    // The same test as in ReleaseNumberProblem, for a short note in the heading; the full sentence
    // is printed under problems. A change to the rule has to be made in both.
    if (diff.oldReleaseNumber && diff.newReleaseNumber && *diff.newReleaseNumber <= *diff.oldReleaseNumber)
        out << " (does not grow: refused as a rollback)";
    out << "\n";
    if (diff.packageReplaced) {
        out << "package: replaced (ShopVer " << diff.installed.ShopVer << " -> " << diff.newPackageShopVer
            << "): a device installing NEW's package removes OLD's packs and adopts the package's configuration\n";
        for (const AssetHotUpdateData& pack : diff.removedWithPackage)
            out << "  removed  " << pack.AssetName << " " << pack.AssetVer << "  " << Bytes(pack.AssetSize) << "\n";
    } else {
        out << "package: kept (ShopVer " << diff.installed.ShopVer << "): NEW is a hot update\n";
    }
    // The colon appears only when rows follow: "delete (0)" stands alone, "download (3):" opens a
    // list.
    auto section = [&out](const char* title, size_t count) {
        out << title << " (" << count << ")" << (count ? ":" : "") << "\n";
    };
    // The heading carries the count, so the kept packs are counted in one pass before a second
    // pass prints them.
    size_t kept = std::count_if(plan.checks.begin(), plan.checks.end(),
                                [](const PackCheck& check) { return check.comparison == PackComparison::SameVersion; });
    section("kept", kept);
    for (const PackCheck& check : plan.checks)
        if (check.comparison == PackComparison::SameVersion)
            out << "  " << check.server.AssetName << " " << check.server.AssetVer << "  "
                << Bytes(check.server.AssetSize) << "\n";
    section("download", plan.downloads.size());
    // The rows come from plan.checks because a check holds both the server's pack and the
    // device's, which the "old -> new" text needs.
    for (const PackCheck& check : plan.checks) {
        if (check.comparison == PackComparison::SameVersion) continue;
        out << "  " << check.server.AssetName << " "
            << (check.local ? check.local->AssetVer + " -> " : std::string("new ")) << check.server.AssetVer << "  "
            << Bytes(check.server.AssetSize);
        if (auto found = diff.entryLevel.find(check.server.AssetName); found != diff.entryLevel.end()) {
            const EntryLevelSize& size = found->second;
            // An empty fetchBytes means that the pack comes whole, and why then holds the reason
            // to print. A value of 0 is still a value and prints as 0 bytes.
            out << ", entry level: "
                << (size.fetchBytes ? Bytes(*size.fetchBytes) : "the whole archive (" + size.why + ")");
            if (size.directoryBytes > 0) out << ", after " << Bytes(size.directoryBytes) << " of its directory";
        }
        out << "\n";
    }
    section("delete", plan.deletes.size());
    for (const AssetHotUpdateData& pack : plan.deletes)
        out << "  " << pack.AssetName << " " << pack.AssetVer << "  " << Bytes(pack.AssetSize) << "\n";
    if (plan.downloads.empty()) {
        out << "update dialog: none (nothing to download)\n";
    } else {
        out << "update dialog: " << Framework::Inner::MegabytesCeiling(plan.needDiskSpaceSize) << " MB ("
            << Bytes(plan.needDiskSpaceSize) << "): \"" << Framework::Inner::UpdateDialogText(plan.needDiskSpaceSize)
            << "\"\n";
        out << "update dialog with entryLevelUpdates: " << Framework::Inner::MegabytesCeiling(diff.entryLevelBytes)
            << " MB (" << Bytes(diff.entryLevelBytes) << ")\n";
    }
    out << "disk test: needs at least " << DiskNeedMegabytes(plan.needDiskSpaceSize) << " MB free\n";
    if (!diff.staged.empty())
        out << "staged install (stagedInstall), what each pack holds until the switch: its archive or fetched "
               "entries in Temp, its new files in Staging/\n";
    for (const StagedPackRoom& pack : diff.staged) {
        out << "  " << pack.assetName << ": whole " << Bytes(pack.WholeBytes()) << " (archive " << pack.archiveBytes
            << ", files " << pack.unpackedBytes;
        if (!pack.unpackedUnknown.empty())
            out << ": the archive's size, its directory cannot be read: " << pack.unpackedUnknown;
        out << ")";
        if (pack.entryLevel)
            out << "; entry level " << Bytes(pack.EntryLevelBytes()) << " (entries "
                << pack.entryLevel->entriesFileBytes << ", files " << pack.entryLevel->writtenBytes << "; "
                << Bytes(pack.entryLevel->linkedBytes) << " hard-linked)";
        out << "\n";
    }
    // The two figures come in different units: room is in bytes and is rounded up by Mebibytes,
    // while the in place figure is already whole megabytes from DiskNeedMegabytes.
    auto stagedLine = [&out](const char* road, int64_t room, int64_t inPlaceMegabytes) {
        out << road << ": " << Mebibytes(room)
            << " of disk room beyond the installed release (in place: " << inPlaceMegabytes << " MiB)\n";
    };
    stagedLine("staged install", diff.stagedRoomBytes, DiskNeedMegabytes(plan.needDiskSpaceSize));
    stagedLine("staged install with entryLevelUpdates", diff.entryLevelStagedRoomBytes,
               DiskNeedMegabytes(diff.entryLevelBytes));
    out << "download for a device on OLD: " << Bytes(plan.needDiskSpaceSize) << " whole; "
        << Bytes(diff.entryLevelBytes) << " with entryLevelUpdates, " << diff.entryLevelDirectoryBytes
        << " of them directories read\n";
    const VerificationEstimate& verification = diff.verification;
    out << "verification at each launch of NEW, an estimate: " << verification.files << " files, "
        << Bytes(verification.bytes) << ", at " << verification.frameRate << " fps\n";
    // Both ways of verifying are printed whatever the settings say, so the reader can weigh
    // setting a budget against leaving it out.
    out << "  one file a frame (verificationFrameBudgetMs 0): " << Seconds(verification.oneFilePerFrameSeconds) << "\n";
    out << "  verificationFrameBudgetMs " << verification.budgetMs
        << (verification.budgetFromSettings ? " (the settings')" : " (suggested; the settings set none)") << ": "
        << Seconds(verification.withBudgetSeconds) << "\n";
    // The constants are turned into readable units here: 300,000,000 bytes a second print as 300
    // MB/s, and 0.00005 s as 0.05 ms.
    out << "  (assumed of the device: MD5 at " << static_cast<int>(VerificationEstimate::Md5BytesPerSecond / 1e6)
        << " MB/s a core, " << VerificationEstimate::WorkerThreads << " worker threads, "
        << VerificationEstimate::MainThreadSecondsPerFile * 1000 << " ms of the main thread a file)\n";
    section("problems", diff.problems.size());
    for (const std::string& line : diff.problems) out << "  " << line << "\n";
    return out.str();
}

// Carries the figures of DiffText as plain numbers. A value that does not apply is written as null
// instead of being left out, so a script can tell unknown from 0.
std::string DiffJson(const ReleaseDiff& diff) {
    const auto& plan = diff.plan;
    Value out = Value::object();
    out["old"] = Release(diff.installed);
    out["new"] = Release(diff.newServer);
    out["old"]["releaseNumber"] = diff.oldReleaseNumber ? Value(*diff.oldReleaseNumber) : Value(nullptr);
    out["new"]["releaseNumber"] = diff.newReleaseNumber ? Value(*diff.newReleaseNumber) : Value(nullptr);
    Value package = Value::object();
    package["replaced"] = diff.packageReplaced;
    package["installedShopVer"] = diff.installed.ShopVer;
    package["newShopVer"] = diff.newPackageShopVer;
    package["removed"] = Value::array();
    for (const AssetHotUpdateData& pack : diff.removedWithPackage) package["removed"].push_back(Pack(pack));
    out["package"] = package;
    out["kept"] = Value::array();
    out["download"] = Value::array();
    for (const PackCheck& check : plan.checks) {
        // Kept and download share one pass over the checks, so both lists keep the plan's order
        // and a pack lands in exactly one of them.
        if (check.comparison == PackComparison::SameVersion) {
            out["kept"].push_back(Pack(check.server));
            continue;
        }
        Value pack = Pack(check.server);
        pack["installedVer"] = check.local ? Value(check.local->AssetVer) : Value(nullptr);
        // The bytes fetched entry by entry; null when the whole archive is.
        auto found = diff.entryLevel.find(check.server.AssetName);
        // The optional is tested for presence, not for being above 0: an update that fetches no
        // entries gives 0, and a pack that comes whole gives null.
        pack["entryLevelBytes"] = found != diff.entryLevel.end() && found->second.fetchBytes
                                      ? Value(*found->second.fetchBytes)
                                      : Value(nullptr);
        // The directory read to plan, fetched whichever way the pack comes.
        pack["directoryBytes"] = found != diff.entryLevel.end() && found->second.directoryBytes > 0
                                     ? Value(found->second.directoryBytes)
                                     : Value(nullptr);
        // With stagedInstall: what the pack holds until the switch, whole
        // and entry by entry (null when it comes whole either way).
        if (const StagedPackRoom* staged = StagedOf(diff, check.server.AssetName)) {
            pack["unpackedBytes"] = staged->unpackedUnknown.empty() ? Value(staged->unpackedBytes) : Value(nullptr);
            pack["stagedBytes"] = staged->WholeBytes();
            pack["entryLevelStagedBytes"] = staged->entryLevel ? Value(staged->EntryLevelBytes()) : Value(nullptr);
            pack["linkedBytes"] = staged->entryLevel ? Value(staged->entryLevel->linkedBytes) : Value(nullptr);
        }
        out["download"].push_back(pack);
    }
    out["delete"] = Value::array();
    for (const AssetHotUpdateData& pack : plan.deletes) out["delete"].push_back(Pack(pack));
    out["downloadBytes"] = plan.needDiskSpaceSize;
    out["entryLevelDownloadBytes"] = diff.entryLevelBytes;
    out["entryLevelDirectoryBytes"] = diff.entryLevelDirectoryBytes;
    Value dialog = Value::object();
    // With nothing to download shown is false and text is null, but megabytes stays a number.
    dialog["shown"] = !plan.downloads.empty();
    dialog["megabytes"] = Framework::Inner::MegabytesCeiling(plan.needDiskSpaceSize);
    dialog["text"] =
        plan.downloads.empty() ? Value(nullptr) : Value(Framework::Inner::UpdateDialogText(plan.needDiskSpaceSize));
    out["updateDialog"] = dialog;
    out["diskNeedMegabytes"] = DiskNeedMegabytes(plan.needDiskSpaceSize);
    // Members ending in RoomBytes, and roomBytes itself, are bytes; those ending in Megabytes are
    // whole megabytes.
    Value staged = Value::object();
    staged["roomBytes"] = diff.stagedRoomBytes;
    staged["entryLevelRoomBytes"] = diff.entryLevelStagedRoomBytes;
    staged["inPlaceDiskNeedMegabytes"] = DiskNeedMegabytes(plan.needDiskSpaceSize);
    staged["entryLevelInPlaceDiskNeedMegabytes"] = DiskNeedMegabytes(diff.entryLevelBytes);
    out["stagedInstall"] = staged;
    const VerificationEstimate& verification = diff.verification;
    Value verify = Value::object();
    verify["estimate"] = true;
    verify["files"] = verification.files;
    verify["bytes"] = verification.bytes;
    verify["frameRate"] = verification.frameRate;
    verify["oneFilePerFrameSeconds"] = verification.oneFilePerFrameSeconds;
    verify["budgetMs"] = verification.budgetMs;
    verify["budgetFromSettings"] = verification.budgetFromSettings;
    verify["withBudgetSeconds"] = verification.withBudgetSeconds;
    // The assumed speeds travel with the estimate, so a script can recompute the times for another
    // device.
    Value assumed = Value::object();
    assumed["md5BytesPerSecond"] = VerificationEstimate::Md5BytesPerSecond;
    assumed["workerThreads"] = VerificationEstimate::WorkerThreads;
    assumed["mainThreadSecondsPerFile"] = VerificationEstimate::MainThreadSecondsPerFile;
    verify["assumed"] = assumed;
    out["verification"] = verify;
    out["problems"] = Value::array();
    for (const std::string& line : diff.problems) out["problems"].push_back(line);
    return Platform::Json::Dump(out, Platform::Json::Layout::Indented) + "\n";
}

}  // namespace LauncherPack
