#include "EntryLevelSize.h"

#include <fstream>
#include <vector>

#include "archive/CentralDirectory.h"
#include "hot_update/EntryPlan.h"

namespace LauncherPack {

namespace {

using Framework::Inner::CentralDirectory;

// Bytes [first, first + length) of the file, or none.
std::optional<std::vector<uint8_t>> ReadRange(const std::filesystem::path& path, uint64_t first, uint64_t length) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    in.seekg(static_cast<std::streamoff>(first));
    std::vector<uint8_t> bytes(length);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length));
    if (static_cast<uint64_t>(in.gcount()) != length) return std::nullopt;
    return bytes;
}

}  // namespace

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
    uint64_t tailLength = std::min<uint64_t>(archiveSize, CentralDirectory::EndSearchBytes);
    auto tail = ReadRange(archive, archiveSize - tailLength, tailLength);
    if (!tail) {
        size.why = archive.string() + ": cannot be read";
        return size;
    }
    auto end = CentralDirectory::FindEnd(*tail, archiveSize);
    if (!end) {
        size.why = end.Error();
        return size;
    }
    auto directoryBytes = ReadRange(archive, end->offset, end->size);
    if (!directoryBytes) {
        size.why = archive.string() + ": cannot be read";
        return size;
    }
    auto directory = CentralDirectory::Read(*directoryBytes, *end);
    if (!directory) {
        size.why = directory.Error();
        return size;
    }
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
    size.downloadBytes = *size.fetchBytes;
    return size;
}

}  // namespace LauncherPack
