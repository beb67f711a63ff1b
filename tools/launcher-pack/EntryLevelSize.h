#pragma once

// The bytes a device fetches for a changed pack with the setting
// entryLevelUpdates: the launcher's own entry plan (EntryPlan) over the new
// archive's central directory, read from the release's cdn/ folder, for a
// device that holds the installed version's files intact.
//
// Plain values; any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "hot_update/HotUpdateConfig.h"

namespace LauncherPack {

struct EntryLevelSize {
    // The bytes the ranges hold, when the pack is updated entry by entry;
    // none when it is downloaded whole after all (why says why).
    std::optional<int64_t> fetchBytes;
    std::string why;
    // The bytes the device reads from the archive's end to plan: the end
    // record's search and the central directory (0 when it never gets so
    // far). They are fetched whether the entries or the whole archive follow.
    int64_t directoryBytes = 0;
    // What the device downloads either way: fetchBytes, or AssetSize, and
    // directoryBytes on top.
    int64_t downloadBytes = 0;
    // With fetchBytes: the unpacked bytes of the files the entries write (the
    // changed and new ones), and of the files the device keeps as they are
    // (which a staged install hard-links from the installed folder).
    int64_t writtenBytes = 0;
    int64_t unchangedBytes = 0;
};

// The bytes an entry-level update reads from the end of an archive of
// archiveSize bytes whose central directory starts at directoryOffset, as
// the update driver reads them: the last EndSearchBytes (or the whole
// archive when it is shorter), then what of the directory lies before them.
int64_t DirectoryReadBytes(uint64_t archiveSize, uint64_t directoryOffset);

// For a pack the device holds as installed and the server changed; the
// archive is the new version's file.
EntryLevelSize PlanEntryLevelSize(const std::filesystem::path& archive,
                                  const Framework::Inner::AssetHotUpdateData& server,
                                  const Framework::Inner::AssetHotUpdateData& installed);

}  // namespace LauncherPack
