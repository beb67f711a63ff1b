#pragma once

// Entry-level updates (the setting entryLevelUpdates): a pack installed on
// the device whose version changed fetches only the bytes of the entries it
// needs, through Range requests (jobs of the download manager) on the same
// archive the whole download would take.
//
// Planning reads each such archive's central directory from its end before
// the update dialog, so the dialog states the bytes actually fetched; which
// files the device already holds is read from the disk on a worker. The
// download fetches the entries' bytes into an archive with holes ("Temp/" +
// AssetName + ".entries"), unpacks the entries from it with the archive
// code's own checks, each file written under a temporary name and renamed
// into place, and deletes the files the new list dropped.
//
// Whatever goes wrong before a file is written (a server that ignores
// Range, a directory that cannot be read or disagrees with the
// configuration, too large a share of the archive, an entry that fails)
// sends the pack to the whole-archive download, with one log line saying
// why. A killed update plans again at the next launch: files already written
// with their new content are not fetched again.
//
// Ownership and threads: the driver owns the stage, which refers to the
// driver's UpdateRun for the driver's life. Everything runs on the main
// thread; the workers that plan and unpack get copies of what they read and
// share only their result with the waiting routine, in a shared_ptr, since
// the routine may be gone first.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hot_update/EntryPlan.h"
#include "hot_update/HotUpdateConfig.h"
#include "hot_update/PackAddresses.h"
#include "hot_update/ReleaseStatement.h"
#include "hot_update/UpdateRun.h"
#include "platform/base/Result.h"
#include "platform/engine/Routine.h"

namespace Framework::Inner {

class EntryLevelStage {
public:
    explicit EntryLevelStage(UpdateRun& run) : run(run) {}
    EntryLevelStage(const EntryLevelStage&) = delete;
    EntryLevelStage& operator=(const EntryLevelStage&) = delete;

    // What planning reads, handed in by the driver.
    struct PlanInputs {
        // The configuration installed before this update; none: nothing is
        // planned entry by entry.
        std::optional<HotUpdateConfig> installed;
        // The verified release's statement, while release keys are set.
        std::optional<ReleaseStatement> release;
        // Verifications each pack failed in this run: a pack that came down
        // damaged is fetched whole again.
        std::map<std::string, int32_t> verificationFailures;
    };

    // Plans each pack of the list that qualifies (an installed pack whose
    // version changed, not damaged in this run) and gives the bytes the
    // update fetches: the entries' bytes of the packs planned, the AssetSize
    // of the others. wholeBytes (the whole archives' bytes) goes to the run
    // record with the plan's figures.
    Platform::RoutineOf<int64_t> PlanAll_IE(std::vector<AssetHotUpdateData> packs, PlanInputs inputs,
                                            int64_t wholeBytes);
    bool IsPlanned(const std::string& assetName) const { return entryPlans.count(assetName) > 0; }

    // Downloads a planned pack entry by entry and unpacks it. The plan is
    // taken, so a later download run takes the pack whole. Success when the
    // pack's entry-level download is done: its files written (the counter
    // lowered), or the disk failed (run.diskWriteError then holds it). A
    // failure says why the whole archive follows (already logged).
    Platform::RoutineOf<Platform::Status> Download_IE(AssetHotUpdateData pack,
                                                      std::shared_ptr<std::atomic<int32_t>> needDownloadAmount,
                                                      std::string password);

    // Once per pack: why it is downloaded whole after all.
    static void LogWholeArchive(const std::string& assetName, const std::string& why);

private:
    // A staged pack's stage: fresh, with the installed files the fetch
    // leaves alone linked into it. Opens the pack's "staging" stage.
    Platform::Status BuildStage(const AssetHotUpdateData& pack, const std::vector<std::string>& fetched);
    // What planning read of one pack's archive.
    struct PackEntryPlan {
        EntryPlan plan;
        // The address the directory was read from, and its answer's
        // validator (ETag, else Last-Modified), sent as If-Range.
        std::string url;
        std::string validator;
        // The archive's last bytes, from tailOffset: the directory and the
        // end record.
        uint64_t tailOffset = 0;
        std::vector<uint8_t> tail;
        // With a verified release in force: the entries to fetch as the
        // statement vouches for them, checked before any is unpacked.
        std::optional<std::vector<StatedEntry>> stated;
    };

    static bool IsCandidate(const AssetHotUpdateData& serverPack, const PlanInputs& inputs);
    // The pack's plan, or why it is downloaded whole, its directory read
    // from its primary address, else from its backup. With a verified
    // release, `listed` holds the statement's entries of the pack's archive,
    // which the directory read must agree with.
    static Platform::RoutineOf<Platform::Result<PackEntryPlan>> ReadEntryPlan_IE(
        AssetHotUpdateData pack, PackAddresses addresses, AssetHotUpdateData installedPack,
        std::optional<std::vector<StatementEntry>> listed);
    // Unpacks a pack's fetched entries from its archive with holes and
    // deletes the files the new list dropped. Runs on a worker.
    static Platform::Status UnpackFetchedEntries(const std::string& assetName, const std::string& entriesPath,
                                                 const std::string& fileDir, const std::vector<std::string>& files,
                                                 const std::vector<std::string>& deletes, const std::string& password,
                                                 const std::optional<std::vector<StatedEntry>>& stated);

    UpdateRun& run;
    // The packs planned entry by entry, by AssetName: written by PlanAll_IE,
    // taken by Download_IE. Main thread.
    std::map<std::string, PackEntryPlan> entryPlans;
};

}  // namespace Framework::Inner
