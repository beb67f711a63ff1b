#pragma once

// Which bytes of a changed pack's archive a device must fetch to bring its
// installed files up to the new version entry by entry, rather than the
// whole archive: the entries of the files whose new MD5 differs from what
// the installed configuration lists (or that are new, or missing on the
// device), the files to delete, and the byte ranges to request. Pure: no
// engine, no files, no log. The update driver plans with it; launcher-pack's
// diff shows the same sizes.
//
// Plain values; any thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/CentralDirectory.h"
#include "download/DownloadArgs.h"
#include "hot_update/HotUpdateConfig.h"
#include "platform/base/Result.h"

namespace Framework::Inner {

struct EntryPlan {
    // Entries whose gap is below this are fetched in one request.
    static constexpr uint64_t DefaultMergeGap = 64 * 1024;
    // A request holds at most this many bytes; a longer run of entries is
    // fetched in several requests, one after another.
    static constexpr uint64_t MaxRequestBytes = 4 * 1024 * 1024;
    // Above this share of the archive, the whole archive is downloaded.
    static constexpr double MaxShareOfArchive = 0.6;

    // The files to fetch and write, by entry name (= fileName), in the
    // archive's order.
    std::vector<std::string> files;
    // The directory entries of the archive (made if missing).
    std::vector<std::string> folders;
    // Files the installed configuration lists and the new one does not.
    std::vector<std::string> deletes;
    // The requests, in archive order.
    std::vector<ByteRange> ranges;
    // Bytes the ranges hold together.
    uint64_t fetchBytes = 0;
    // The archive's size and the bytes of its end that were read to plan
    // (the directory and the end record).
    uint64_t archiveSize = 0;
    uint64_t directoryBytes = 0;

    // True when the ranges hold more than MaxShareOfArchive of the archive.
    bool TooLarge() const;

    // Whether the device holds the file with the new content already: a
    // file the installed configuration lists with the new MD5
    // (listedUnchanged) that is there with the entry's size, or a changed
    // file an interrupted update already wrote. A file that is not there is
    // fetched.
    using PresentOnDevice =
        std::function<bool(const std::string& fileName, uint64_t size, const std::string& md5, bool listedUnchanged)>;

    // Plans from the new archive's directory, the server's entry of the pack
    // and the installed configuration's entry. Fails, with the reason, when
    // the directory does not match the server's list (a file missing from
    // it, or an entry the list does not name), or holds a link or an entry
    // whose name the launcher would not unpack.
    static Platform::Result<EntryPlan> Make(const CentralDirectory& directory, const AssetHotUpdateData& server,
                                            const AssetHotUpdateData& installed, const PresentOnDevice& present,
                                            uint64_t mergeGap = DefaultMergeGap);
};

}  // namespace Framework::Inner
