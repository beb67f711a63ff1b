/*
 * Works out what a device on one release does when another is published, and prints the answer for
 * people or for scripts. DiffReleases does the reading and deciding: it loads both configurations,
 * settles which one the device plans from, runs UpdatePlan on it and then prices the downloads
 * entry by entry. Its ReleaseDiff is the one thing passed on, and DiffText and DiffJson only
 * format it, so a new fact belongs in DiffReleases first and then in both outputs.
 */
#include "ReleaseDiff.h"

#include <algorithm>
#include <optional>
#include <sstream>

#include "ReleaseHistory.h"
#include "ReleaseSigning.h"
#include "platform/os/json/Json.h"

namespace LauncherPack {

namespace {

using Framework::Inner::AssetHotUpdateData;
using Framework::Inner::HotUpdateConfig;
using Framework::Inner::PackCheck;
using Framework::Inner::PackComparison;
using Platform::Json::Value;

// Gives one line such as "1.2.0 (GameVerInnerCode 12, ShopVer 3)", used for both releases in
// DiffText.
std::string Version(const HotUpdateConfig& config) {
    return config.GameVer + " (GameVerInnerCode " + std::to_string(config.GameVerInnerCode) + ", ShopVer " +
           std::to_string(config.ShopVer) + ")";
}

std::string Bytes(int64_t bytes) { return std::to_string(bytes) + " bytes"; }

Value Release(const HotUpdateConfig& config) {
    Value out = Value::object();
    out["GameVer"] = config.GameVer;
    out["GameVerInnerCode"] = config.GameVerInnerCode;
    out["ShopVer"] = config.ShopVer;
    return out;
}

// The lists "removed", "kept", "download" and "delete" in DiffJson share this shape; the download
// list adds its own keys to the value returned here.
Value Pack(const AssetHotUpdateData& pack) {
    Value out = Value::object();
    out["AssetName"] = pack.AssetName;
    out["AssetVer"] = pack.AssetVer;
    out["AssetSize"] = pack.AssetSize;
    return out;
}

// The disk test needs twice the download and more than 10 MB free.
int64_t DiskNeedMegabytes(int64_t bytes) {
    // The floor of 11 is the smallest whole number above 10. A MegabytesCeiling of 30 gives 60,
    // one of 6 gives 12, and one of 5 or less gives 11.
    return std::max<int64_t>(2 * static_cast<int64_t>(Framework::Inner::MegabytesCeiling(bytes)), 11);
}

}  // namespace

// A failure carries the prefix "OLD: " or "NEW: ", since the same readers run on both folders and
// their own messages need not tell which one was meant.
Platform::Result<ReleaseDiff> DiffReleases(const ReleaseFolder& oldRelease, const ReleaseFolder& newRelease) {
    auto installed = ReadServerConfig(oldRelease);
    if (!installed) return Platform::Fail("OLD: " + installed.Error());
    auto newServer = ReadServerConfig(newRelease);
    if (!newServer) return Platform::Fail("NEW: " + newServer.Error());
    // A release without a package is a hot update: its configuration stands
    // for the package's.
    HotUpdateConfig newPackage = *newServer;
    // A package that is there but cannot be read fails the whole comparison, because its ShopVer
    // decides below which configuration the device plans from.
    if (std::filesystem::exists(newRelease.Package())) {
        auto read = ReadPackageConfig(newRelease);
        if (!read) return Platform::Fail("NEW: " + read.Error());
        newPackage = *read;
    }
    ReleaseDiff diff;
    diff.installed = *installed;
    diff.newServer = *newServer;
    // Without a package this is the ShopVer of NEW's server configuration, copied above.
    diff.newPackageShopVer = newPackage.ShopVer;
    diff.packageReplaced = Framework::Inner::PackageReplacesInstalled(newPackage, diff.installed);
    if (diff.packageReplaced) {
        // The whole installed list goes, including packs that NEW's package ships under the same
        // name and version.
        diff.removedWithPackage = diff.installed.AllNormalAssets;
        diff.plannedFrom = newPackage;
    } else {
        // The package stays, so the device still holds OLD's packs and only the differences to
        // them are planned.
        diff.plannedFrom = diff.installed;
    }
    // The order of the arguments matters: first what the server offers, then what the device
    // holds. Swapped, downloads and deletions would trade places.
    diff.plan = Framework::Inner::UpdatePlan::Make(diff.newServer.AllNormalAssets, diff.plannedFrom.AllNormalAssets);
    // Compared with OLD's configuration even when the package is replaced, so a reused AssetVer is
    // reported in both cases.
    diff.problems = VersionProblems(diff.installed, diff.newServer);
    // ReadReleaseNumber answers 0 for a release without a statement and fails only for a statement
    // it cannot read. The tests for more than 0 below turn that 0 into an empty optional.
    auto oldNumber = ReadReleaseNumber(oldRelease.folder);
    if (!oldNumber) return Platform::Fail("OLD: " + oldNumber.Error());
    auto newNumber = ReadReleaseNumber(newRelease.folder);
    if (!newNumber) return Platform::Fail("NEW: " + newNumber.Error());
    if (*oldNumber > 0) diff.oldReleaseNumber = *oldNumber;
    if (*newNumber > 0) diff.newReleaseNumber = *newNumber;
    // Equal numbers count as a problem too: OLD 7 with NEW 7 is reported, OLD 7 with NEW 8 is not.
    // When either release is unsigned there is nothing to compare and no line is added.
    if (diff.oldReleaseNumber && diff.newReleaseNumber && *diff.newReleaseNumber <= *diff.oldReleaseNumber)
        diff.problems.push_back("NEW's release number " + std::to_string(*diff.newReleaseNumber) +
                                " does not grow from OLD's " + std::to_string(*diff.oldReleaseNumber) +
                                ": launchers that adopted OLD refuse NEW as a rollback");
    // A pack the device reads from OLD's package has no folder to update
    // entry by entry; nor has any pack once NEW's package replaced OLD's.
    std::optional<HotUpdateConfig> oldPackage;
    // Unlike NEW's package, one that cannot be read is no error here: oldPackage stays empty and
    // each pack then counts as having a folder.
    if (std::filesystem::exists(oldRelease.Package())) {
        auto read = ReadPackageConfig(oldRelease);
        if (read) oldPackage = *read;
    }
    // Tells whether the device has the pack unpacked in a folder of its own. If OLD's package
    // ships "Levels" 3 and the device's configuration also says 3, it reads the package's copy and
    // the answer is false. If the configuration says 4, or the package has no "Levels", the pack
    // was downloaded and the answer is true.
    auto hasFolder = [&](const AssetHotUpdateData& local) {
        if (diff.packageReplaced) return false;
        const AssetHotUpdateData* shipped = oldPackage ? oldPackage->GetAssetHotUpdateData(local.AssetName) : nullptr;
        return !shipped || shipped->AssetVer != local.AssetVer;
    };
    // Adds up the download as it would be with entry-level updates. A pack of the same version
    // adds nothing, a changed one with a folder adds what PlanEntryLevelSize finds, and any other
    // adds its whole archive.
    for (const PackCheck& check : diff.plan.checks) {
        if (check.comparison == PackComparison::SameVersion) continue;
        if (check.comparison == PackComparison::ChangedVersion && hasFolder(*check.local)) {
            EntryLevelSize size =
                PlanEntryLevelSize(newRelease.Cdn() / (check.server.FolderName + ".zip"), check.server, *check.local);
            // The bytes are added before size is moved into the map, as a moved-from value should
            // not be read.
            diff.entryLevelBytes += size.downloadBytes;
            diff.entryLevel.emplace(check.server.AssetName, std::move(size));
        } else {
            diff.entryLevelBytes += check.server.AssetSize;
        }
    }
    return diff;
}

std::string DiffText(const ReleaseDiff& diff) {
    std::ostringstream out;
    const auto& plan = diff.plan;
    out << "OLD: " << Version(diff.installed) << "\n";
    out << "NEW: " << Version(diff.newServer) << "\n";
    // An empty number prints as "unsigned", so a missing statement is not mistaken for release 0.
    auto number = [](const std::optional<int64_t>& value) {
        return value ? std::to_string(*value) : std::string("unsigned");
    };
    out << "release number: OLD " << number(diff.oldReleaseNumber) << ", NEW " << number(diff.newReleaseNumber);
    // The same test as in DiffReleases, where it adds the line to problems; the two conditions
    // have to change together.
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
    // The colon appears only when rows follow: "kept (2):" but "delete (0)".
    auto section = [&out](const char* title, size_t count) {
        out << title << " (" << count << ")" << (count ? ":" : "") << "\n";
    };
    // Counted ahead of the loop because the heading with the number is printed before the rows.
    size_t kept = std::count_if(plan.checks.begin(), plan.checks.end(),
                                [](const PackCheck& check) { return check.comparison == PackComparison::SameVersion; });
    section("kept", kept);
    for (const PackCheck& check : plan.checks)
        if (check.comparison == PackComparison::SameVersion)
            out << "  " << check.server.AssetName << " " << check.server.AssetVer << "  "
                << Bytes(check.server.AssetSize) << "\n";
    // The number comes from plan.downloads, but the rows walk plan.checks, since a check holds the
    // installed pack beside the new one.
    section("download", plan.downloads.size());
    for (const PackCheck& check : plan.checks) {
        if (check.comparison == PackComparison::SameVersion) continue;
        // A changed pack reads "Levels 2 -> 3", one the device lacks reads "Levels new 3".
        out << "  " << check.server.AssetName << " "
            << (check.local ? check.local->AssetVer + " -> " : std::string("new ")) << check.server.AssetVer << "  "
            << Bytes(check.server.AssetSize);
        // Packs without an entry in this map, such as new ones, are fetched whole and get no
        // remark. An entry without fetchBytes is also fetched whole, and its why gives the reason.
        if (auto found = diff.entryLevel.find(check.server.AssetName); found != diff.entryLevel.end()) {
            const EntryLevelSize& size = found->second;
            out << ", entry level: "
                << (size.fetchBytes ? Bytes(*size.fetchBytes) : "the whole archive (" + size.why + ")");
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
        // The same downloads with the entry-level total in place of the full archive sizes, so the
        // two dialog lines can be compared.
        out << "update dialog with entryLevelUpdates: " << Framework::Inner::MegabytesCeiling(diff.entryLevelBytes)
            << " MB (" << Bytes(diff.entryLevelBytes) << ")\n";
    }
    // Printed even when nothing is downloaded, and based on the full archives, not on
    // entryLevelBytes.
    out << "disk test: needs at least " << DiskNeedMegabytes(plan.needDiskSpaceSize) << " MB free\n";
    section("problems", diff.problems.size());
    for (const std::string& line : diff.problems) out << "  " << line << "\n";
    return out.str();
}

std::string DiffJson(const ReleaseDiff& diff) {
    const auto& plan = diff.plan;
    Value out = Value::object();
    out["old"] = Release(diff.installed);
    out["new"] = Release(diff.newServer);
    // Added after Release() has built the objects, because that helper sees only a configuration
    // and not the statement. An unsigned release gives null and not 0.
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
        if (check.comparison == PackComparison::SameVersion) {
            out["kept"].push_back(Pack(check.server));
            continue;
        }
        Value pack = Pack(check.server);
        // Null marks a pack the device does not have yet.
        pack["installedVer"] = check.local ? Value(check.local->AssetVer) : Value(nullptr);
        // The bytes fetched entry by entry; null when the whole archive is.
        auto found = diff.entryLevel.find(check.server.AssetName);
        // Null covers two cases: no entry-level size was planned for the pack, or one was planned
        // and ended in fetching the whole archive.
        pack["entryLevelBytes"] = found != diff.entryLevel.end() && found->second.fetchBytes
                                      ? Value(*found->second.fetchBytes)
                                      : Value(nullptr);
        out["download"].push_back(pack);
    }
    out["delete"] = Value::array();
    for (const AssetHotUpdateData& pack : plan.deletes) out["delete"].push_back(Pack(pack));
    out["downloadBytes"] = plan.needDiskSpaceSize;
    out["entryLevelDownloadBytes"] = diff.entryLevelBytes;
    Value dialog = Value::object();
    // When shown is false, text is null, but megabytes is still written, so a script should look
    // at shown first.
    dialog["shown"] = !plan.downloads.empty();
    dialog["megabytes"] = Framework::Inner::MegabytesCeiling(plan.needDiskSpaceSize);
    dialog["text"] =
        plan.downloads.empty() ? Value(nullptr) : Value(Framework::Inner::UpdateDialogText(plan.needDiskSpaceSize));
    out["updateDialog"] = dialog;
    out["diskNeedMegabytes"] = DiskNeedMegabytes(plan.needDiskSpaceSize);
    out["problems"] = Value::array();
    for (const std::string& line : diff.problems) out["problems"].push_back(line);
    return Platform::Json::Dump(out, Platform::Json::Layout::Indented) + "\n";
}

}  // namespace LauncherPack
