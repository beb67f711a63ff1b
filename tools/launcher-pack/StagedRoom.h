#pragma once

// The disk room a device with the setting stagedInstall needs beyond the
// installed release while it updates: each pack to update is built in
// "Staging/" + AssetName while the installed folder stays in place, and
// every stage is kept until the switch. The installed folders then move to
// "Previous/" and the stages into their place, by rename: the switch itself
// takes no room, and the old folders in "Previous/" are the installed
// release's own bytes. So the peak comes while the packs are staged.
//
// Sizes are the files' own (the archives' sizes and the entries' unpacked
// sizes), not the file system's blocks.
//
// Plain values; any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"

namespace LauncherPack {

// What one pack to update holds on the disk until the switch.
struct StagedPackRoom {
    std::string assetName;
    // Fetched whole: the archive in "Temp" while it unpacks, and every file
    // of the new pack unpacked into the stage (nothing is hard-linked).
    int64_t archiveBytes = 0;
    int64_t unpackedBytes = 0;
    // Why unpackedBytes is the archive's size: its directory cannot be read.
    std::string unpackedUnknown;
    // Updated entry by entry (with entryLevelUpdates, when the entry plan
    // holds): the fetched entries' file in "Temp", and the changed and new
    // files unpacked into the stage; the unchanged files are hard-linked
    // from the installed folder and cost nothing.
    struct EntryLevel {
        int64_t entriesFileBytes = 0;
        int64_t writtenBytes = 0;
        int64_t linkedBytes = 0;
    };
    std::optional<EntryLevel> entryLevel;

    int64_t WholeBytes() const { return archiveBytes + unpackedBytes; }
    // The pack entry by entry when it is so updated, else whole.
    int64_t EntryLevelBytes() const {
        return entryLevel ? entryLevel->entriesFileBytes + entryLevel->writtenBytes : WholeBytes();
    }
};

// The unpacked bytes of every file of an archive, from its central directory.
Platform::Result<int64_t> UnpackedBytes(const std::filesystem::path& archive);

// The most room the packs take beyond the installed release at any moment
// of the update, the packs in download order; entryLevel: with the setting
// entryLevelUpdates (the packs with an entry plan come entry by entry).
int64_t PeakStagedRoom(const std::vector<StagedPackRoom>& packs, bool entryLevel);

}  // namespace LauncherPack
