#include "hot_update/EntryPlan.h"

#include <algorithm>
#include <map>
#include <set>

#include "archive/OutputFolder.h"

namespace Framework::Inner {

bool EntryPlan::TooLarge() const {
    return static_cast<double>(fetchBytes) > MaxShareOfArchive * static_cast<double>(archiveSize);
}

Platform::Result<EntryPlan> EntryPlan::Make(const CentralDirectory& directory, const AssetHotUpdateData& server,
                                            const AssetHotUpdateData& installed, const PresentOnDevice& present,
                                            uint64_t mergeGap) {
    EntryPlan plan;
    plan.archiveSize = directory.end.archiveSize;
    plan.directoryBytes = directory.end.archiveSize - directory.end.offset;

    std::map<std::string, std::string> listed;  // fileName -> new MD5
    for (const File2MD5Code& file : server.MD5Codes) listed.emplace(file.fileName, file.md5Code);
    std::map<std::string, std::string> before;  // fileName -> installed MD5
    for (const File2MD5Code& file : installed.MD5Codes) before.emplace(file.fileName, file.md5Code);

    std::vector<const ArchiveEntryPlace*> fetched;
    std::set<std::string> inArchive;
    for (const ArchiveEntryPlace& place : directory.entries) {
        if (!OutputFolder::CheckName(place.name))
            return Platform::Fail("the archive names \"" + place.name + "\", which is not unpacked");
        if (place.symbolicLink) return Platform::Fail("the archive holds the link \"" + place.name + "\"");
        if (place.IsDirectory()) {
            plan.folders.push_back(place.name);
            continue;
        }
        auto wanted = listed.find(place.name);
        if (wanted == listed.end())
            return Platform::Fail("the archive holds \"" + place.name + "\", which the configuration does not list");
        inArchive.insert(place.name);
        auto old = before.find(place.name);
        bool listedUnchanged = old != before.end() && old->second == wanted->second;
        if (present(place.name, place.size, wanted->second, listedUnchanged)) continue;
        fetched.push_back(&place);
    }
    for (const auto& [fileName, md5] : listed)
        if (!inArchive.count(fileName))
            return Platform::Fail("the configuration lists \"" + fileName + "\", which the archive does not hold");
    for (const File2MD5Code& file : installed.MD5Codes)
        if (!listed.count(file.fileName)) plan.deletes.push_back(file.fileName);

    std::sort(fetched.begin(), fetched.end(), [](const ArchiveEntryPlace* a, const ArchiveEntryPlace* b) {
        return a->localHeaderOffset < b->localHeaderOffset;
    });
    for (const ArchiveEntryPlace* place : fetched) {
        plan.files.push_back(place->name);
        ByteRange range{place->localHeaderOffset, place->end - 1};
        // Adjacent entries always share a request.
        uint64_t gap = plan.ranges.empty() ? 0 : range.first - plan.ranges.back().last - 1;
        if (!plan.ranges.empty() && (gap == 0 || gap < mergeGap)) {
            plan.ranges.back().last = range.last;
        } else {
            plan.ranges.push_back(range);
        }
    }
    // Long runs are fetched in pieces, so that no request holds much.
    std::vector<ByteRange> pieces;
    for (const ByteRange& range : plan.ranges) {
        for (uint64_t first = range.first; first <= range.last; first += MaxRequestBytes) {
            pieces.push_back({first, std::min(range.last, first + MaxRequestBytes - 1)});
            if (range.last - first < MaxRequestBytes) break;
        }
    }
    plan.ranges = std::move(pieces);
    for (const ByteRange& range : plan.ranges) plan.fetchBytes += range.Length();
    return plan;
}

}  // namespace Framework::Inner
