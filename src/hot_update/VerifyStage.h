#pragma once

// Verification: every installed file of the server's packs, file by file,
// against the MD5 digest its configuration lists. A pack with a missing,
// unreadable or damaged file goes back to the queue of the shared run, and
// the places of its files are cleared for the next unpacking. A pack without
// a folder is read from the package only when the package's configuration
// ships that very AssetVer; any other pack without a folder is missing its
// files.
//
// The digests are computed ahead on the worker pool (DigestsAhead), for the
// whole pass at once, so the first files of a pack are ready when its turn
// comes. With a frame budget (verificationFrameBudgetMs) files are checked until the
// frame's budget is spent; without one, one file a frame, its digest waited
// for OneFileWait at most.
//
// Ownership and threads: the driver owns the stage, which refers to the
// driver's UpdateRun for the driver's life. Everything here runs on the main
// thread; what the digest workers share is DigestsAhead's own, and what the
// worker that empties a folder shares is EmptyFolder_IE's own.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hot_update/DigestsAhead.h"
#include "hot_update/HotUpdateConfig.h"
#include "hot_update/UpdateRun.h"
#include "platform/base/Result.h"
#include "platform/engine/Routine.h"

namespace Framework::Inner {

class VerifyStage {
public:
    // Verifications a pack may fail in one run. A pack that fails again
    // after as many fresh downloads is damaged on the server: downloading it
    // once more cannot help, so the update stops instead of looping.
    static constexpr int32_t MaxVerificationFailures = 3;

    explicit VerifyStage(UpdateRun& run) : run(run) {}
    VerifyStage(const VerifyStage&) = delete;
    VerifyStage& operator=(const VerifyStage&) = delete;

    // What verification reads, handed in by the driver.
    struct Inputs {
        // The package's configuration, which says which packs may be read
        // from the package.
        std::optional<HotUpdateConfig> shipped;
        // Milliseconds of each frame verification may spend; 0: one file
        // per frame.
        int budgetMs = 0;
    };

    // One pass over the packs: the loading screen's count runs from 0 to
    // the files of every pack read from its folder; damaged packs are queued
    // in the run.
    Platform::Routine VerifyAll_IE(std::vector<AssetHotUpdateData> packs, Inputs inputs);
    // One pack.
    Platform::Routine CheckPack_IE(AssetHotUpdateData pack, Inputs inputs);

    // Deletes every file directly inside the folder on a worker while the
    // frames go on, and gives the first failure: deleting the archives of a
    // large update takes up to a second where the disk discards the blocks
    // it frees, and a frame must not last that long.
    Platform::RoutineOf<Platform::Status> EmptyFolder_IE(std::string folder);

    // After a pass: counts one failure for each pack the pass queued; the
    // name of the first that has now failed MaxVerificationFailures times,
    // if any.
    std::optional<std::string> CountFailures();
    // The player asked for the damaged packs again: counts a re-download of
    // each queued pack.
    void CountReDownloads();
    // Verifications each pack failed in this run (entry-level planning
    // fetches a damaged pack whole).
    const std::map<std::string, int32_t>& Failures() const { return verificationFailures; }
    int32_t ReDownloadsOf(const std::string& assetName) const;

private:
    static bool IsShippedInPackage(const AssetHotUpdateData& pack, const Inputs& inputs);
    // When this frame's budget ends (it starts at the frame's first call),
    // and whether it has.
    std::chrono::steady_clock::time_point BudgetEnd(int budgetMs);
    bool BudgetSpent(int budgetMs);

    UpdateRun& run;
    // Files verified in this pass and files the pass verifies, for the
    // loading screen's count.
    int64_t verifiedFiles = 0;
    int64_t filesToVerify = 0;
    // The digests of the pass's files, every pack's in turn, and where each
    // pack's files begin, in the pass's order; the packs already begun.
    std::unique_ptr<DigestsAhead> passDigests;
    std::vector<std::pair<std::string, std::size_t>> passPacks;
    std::size_t passPacksBegun = 0;
    // The frame whose verification budget runs, and when it began.
    uint64_t budgetFrame = 0;
    bool budgetFrameStarted = false;
    std::chrono::steady_clock::time_point budgetFrameStart;
    // Verifications a pack failed in this run, and downloads of a pack that
    // a failed verification asked for.
    std::map<std::string, int32_t> verificationFailures;
    std::map<std::string, int32_t> reDownloads;
};

}  // namespace Framework::Inner
