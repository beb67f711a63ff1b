#include "StagedRoom.h"

#include <algorithm>

#include "archive/CentralDirectory.h"

namespace LauncherPack {

Platform::Result<int64_t> UnpackedBytes(const std::filesystem::path& archive) {
    auto directory = Framework::Inner::CentralDirectory::ReadFromFile(archive.string());
    if (!directory) return Platform::Fail(directory.Error());
    int64_t bytes = 0;
    for (const auto& place : directory->entries)
        if (!place.IsDirectory()) bytes += static_cast<int64_t>(place.size);
    return bytes;
}

int64_t PeakStagedRoom(const std::vector<StagedPackRoom>& packs, bool entryLevel) {
    // The stages are built one pack after another and all stay until the
    // switch. What stays in "Temp" follows the update driver: the archive of
    // a pack fetched whole is unpacked from its continue-check file, which
    // stays until verification empties "Temp" (after the last pack), so
    // every such archive counts to the end; the entries file of a pack
    // updated entry by entry is deleted as soon as its entries are unpacked,
    // before the next pack begins, so it counts only while its own pack is
    // unpacked.
    int64_t held = 0;
    int64_t peak = 0;
    for (const StagedPackRoom& pack : packs) {
        if (entryLevel && pack.entryLevel) {
            held += pack.entryLevel->writtenBytes;
            peak = std::max(peak, held + pack.entryLevel->entriesFileBytes);
        } else {
            held += pack.WholeBytes();
            peak = std::max(peak, held);
        }
    }
    return peak;
}

}  // namespace LauncherPack
