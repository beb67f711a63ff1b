#pragma once

// What a device on release OLD does when release NEW is published: the
// update driver's own planning (UpdatePlan) run on the two releases.
//
// The device on OLD has OLD's package and OLD's configuration installed.
// When NEW's package has another ShopVer, NEW needs its package: a device
// that installs it adopts the package's configuration at start, removing
// the packs OLD installed, and plans against that. Otherwise NEW is a hot
// update for the package the device has, planned against OLD's
// configuration. Either way, a pack whose files changed under the same
// AssetVer, or whose AssetVer goes down, is a problem.
//
// Plain values; any thread.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "EntryLevelSize.h"
#include "StagedRoom.h"

#include "Release.h"
#include "hot_update/HotUpdateConfig.h"
#include "hot_update/UpdatePlan.h"
#include "platform/base/Result.h"

namespace LauncherPack {

// The launcher settings the launch is estimated with.
struct DiffSettings {
    int targetFrameRate = 60;
    int verificationFrameBudgetMs = 0;
};

// How long the verification at each launch of NEW takes on a device that
// installed it: every file of every pack it reads from its data folder
// (those its package does not ship in that version) is hashed, one a frame,
// or, with verificationFrameBudgetMs, as many a frame as the budget allows
// with the digests computed ahead on the worker pool. An estimate: the
// device's speed is assumed (below), the files' sizes are NEW's archives'.
struct VerificationEstimate {
    // What a phone's core and worker pool are taken to do.
    static constexpr double Md5BytesPerSecond = 300.0 * 1000 * 1000;
    static constexpr int WorkerThreads = 4;
    // The main thread's own work for one file (the log line, the count).
    static constexpr double MainThreadSecondsPerFile = 0.00005;
    // The budget shown beside one file a frame when the settings set none.
    static constexpr int SuggestedBudgetMs = 8;

    int64_t files = 0;
    int64_t bytes = 0;
    int frameRate = 60;
    double oneFilePerFrameSeconds = 0;
    int budgetMs = 0;  // the settings', or SuggestedBudgetMs
    bool budgetFromSettings = false;
    double withBudgetSeconds = 0;
};

struct ReleaseDiff {
    Framework::Inner::HotUpdateConfig installed;    // OLD's configuration, as the device holds it
    Framework::Inner::HotUpdateConfig newServer;    // what the hot patch service answers now
    Framework::Inner::HotUpdateConfig plannedFrom;  // the device's configuration when it plans
    int32_t newPackageShopVer = 0;
    bool packageReplaced = false;
    // OLD's packs removed when NEW's package configuration is adopted.
    std::vector<Framework::Inner::AssetHotUpdateData> removedWithPackage;
    Framework::Inner::UpdatePlan plan;
    // The signed releases' numbers; none for a release without a statement.
    std::optional<int64_t> oldReleaseNumber;
    std::optional<int64_t> newReleaseNumber;
    // With the setting entryLevelUpdates: what each downloaded pack the
    // device holds in another version fetches (by AssetName), and the
    // download in all (the update dialog's size then).
    std::map<std::string, EntryLevelSize> entryLevel;
    // Directories read included, which entryLevelDirectoryBytes counts alone.
    int64_t entryLevelBytes = 0;
    int64_t entryLevelDirectoryBytes = 0;
    // With the setting stagedInstall: what each pack to update holds on the
    // disk until the switch, in download order, and the most room the update
    // takes beyond the installed release, whole and with entryLevelUpdates
    // (see StagedRoom.h).
    std::vector<StagedPackRoom> staged;
    int64_t stagedRoomBytes = 0;
    int64_t entryLevelStagedRoomBytes = 0;
    VerificationEstimate verification;
    // What devices on OLD would never see or would take for older content
    // (see ReleaseHistory.h), one line each; the command then exits 1.
    std::vector<std::string> problems;
};

// The line for a release number that does not grow from OLD's to NEW's:
// launchers that adopted OLD refuse NEW as a rollback. None when it grows,
// or when either release is not signed.
std::optional<std::string> ReleaseNumberProblem(std::optional<int64_t> oldNumber, std::optional<int64_t> newNumber);

// Reads both releases (configurations as the launcher reads them) and plans.
Platform::Result<ReleaseDiff> DiffReleases(const ReleaseFolder& oldRelease, const ReleaseFolder& newRelease,
                                           const DiffSettings& settings = {});

// For people: one section per kind of pack, sizes in bytes.
std::string DiffText(const ReleaseDiff& diff);
// For scripts: one JSON document (see README).
std::string DiffJson(const ReleaseDiff& diff);

}  // namespace LauncherPack
