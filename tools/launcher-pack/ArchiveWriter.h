#pragma once

// Writes several zip archives from lists of entries, compressing (and
// encrypting) file entries on several threads and writing each archive's
// entries in its list's order, so that the bytes are the same for any
// number of threads.
//
// The calling thread writes; workers read files and prepare entries ahead
// of it, up to a bound on the bytes held in memory (a file larger than the
// bound is prepared alone).

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "Progress.h"
#include "platform/base/Result.h"
#include "platform/os/zip/ZipWriter.h"

namespace LauncherPack {

struct PlannedEntry {
    // "/"-separated; a folder's ends in "/".
    std::string name;
    // The file whose content the entry holds; empty for a folder or for an
    // entry with inline content.
    std::filesystem::path source;
    std::string content;
    // The source's size, for the bound on memory and the progress.
    uint64_t size = 0;

    bool IsFolder() const { return !name.empty() && name.back() == '/'; }
};

struct PlannedArchive {
    std::filesystem::path path;
    Platform::ZipFileEncoding encoding;
    std::time_t entryTime = 0;
    std::vector<PlannedEntry> entries;
};

struct ArchiveWriting {
    unsigned jobs = 1;
    // Bytes of content and prepared entries held at once, at most (one
    // larger file aside).
    uint64_t memoryBound = 160ull << 20;
    Progress* progress = nullptr;
};

// Writes every archive. Fails with the first failure (naming the archive
// and the entry); the archives before it are whole, the one it happened in
// is not, later ones are not written.
Platform::Status WriteArchives(const std::vector<PlannedArchive>& archives, const ArchiveWriting& how);

}  // namespace LauncherPack
