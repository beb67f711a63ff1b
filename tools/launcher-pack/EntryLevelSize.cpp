/*
 * Works out what a device downloads for one changed pack when it fetches only the entries it
 * needs, reading the release's own archive to plan. PlanEntryLevelSize starts from the whole
 * download and swaps in the planned ranges only after every step has succeeded; each earlier
 * return leaves fetchBytes empty and gives the reason in why. DirectoryReadBytes supplies the cost
 * of reading the archive's end, which counts in both outcomes once the directory is known.
 */
#include "EntryLevelSize.h"

#include <algorithm>
#include <set>

#include "archive/CentralDirectory.h"
#include "hot_update/EntryPlan.h"

namespace LauncherPack {

using Framework::Inner::CentralDirectory;

int64_t DirectoryReadBytes(uint64_t archiveSize, uint64_t directoryOffset) {
    uint64_t tail = std::min<uint64_t>(archiveSize, CentralDirectory::EndSearchBytes);
    // The inner min keeps the unsigned subtraction from wrapping: size 100 with offset 150 gives
    // 100 - 100 = 0, and the tail wins. A directory starting before the tail counts from its
    // start: offset 700 of 1000 gives 300 when the tail is shorter.
    return static_cast<int64_t>(std::max(tail, archiveSize - std::min(directoryOffset, archiveSize)));
}

EntryLevelSize PlanEntryLevelSize(const std::filesystem::path& archive,
                                  const Framework::Inner::AssetHotUpdateData& server,
                                  const Framework::Inner::AssetHotUpdateData& installed) {
    EntryLevelSize size;
    size.downloadBytes = server.AssetSize;
    std::error_code code;
    uint64_t archiveSize = std::filesystem::file_size(archive, code);
    if (code) {
        size.why = archive.string() + ": " + code.message();
        return size;
    }
    if (static_cast<int64_t>(archiveSize) != server.AssetSize) {
        size.why = "AssetSize is not the archive's size";
        return size;
    }
    auto directory = CentralDirectory::ReadFromFile(archive.string());
    if (!directory) {
        size.why = directory.Error();
        return size;
    }
    // Read whatever follows; the whole archive comes on top when the plan fails.
    size.directoryBytes = DirectoryReadBytes(archiveSize, directory->end.offset);
    // Added to AssetSize now, so that a failed plan below returns the full cost: 1000 for the
    // archive and 50 for the directory make 1050.
    size.downloadBytes += size.directoryBytes;
    // The callback stands for the test of a file on the device: there is no device here, so a file
    // listed as unchanged is taken to be intact.
    auto plan = Framework::Inner::EntryPlan::Make(
        *directory, server, installed,
        [](const std::string&, uint64_t, const std::string&, bool listedUnchanged) { return listedUnchanged; });
    if (!plan) {
        size.why = plan.Error();
        return size;
    }
    if (plan->TooLarge()) {
        size.why = "the entries to fetch are more than 60% of the archive";
        return size;
    }
    size.fetchBytes = static_cast<int64_t>(plan->fetchBytes);
    // Replaces the whole-archive total instead of adding to it: 200 bytes of ranges and 50 of
    // directory give 250, not 1300.
    size.downloadBytes = *size.fetchBytes + size.directoryBytes;
    const std::set<std::string> written(plan->files.begin(), plan->files.end());
    for (const auto& place : directory->entries) {
        if (place.IsDirectory()) continue;
        (written.count(place.name) ? size.writtenBytes : size.unchangedBytes) += static_cast<int64_t>(place.size);
    }
    return size;
}

}  // namespace LauncherPack
