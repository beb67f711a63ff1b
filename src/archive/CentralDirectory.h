#pragma once

// Reads where each entry of a zip archive lies from the archive's last bytes
// (its end record and central directory), without the rest of the archive:
// the plan of a partial update fetches only some entries' bytes with Range
// requests. The bytes come from a server and are untrusted: every count,
// length and offset is checked against the bytes and the archive's size,
// and entries must not overlap.
//
// Archives in the zip64 form (more than 65535 entries, or beyond 4 GiB) are
// not read; the caller falls back to the whole archive. Plain values; pure
// functions but ReadFromFile; any thread.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/base/Result.h"

namespace Framework::Inner {

// The end of central directory record, found in the archive's last bytes.
struct CentralDirectoryEnd {
    uint64_t archiveSize = 0;
    // Where the central directory starts and how long it is; it ends where
    // the end record starts.
    uint64_t offset = 0;
    uint64_t size = 0;
    uint64_t entryCount = 0;
};

// One entry, as the central directory places it.
struct ArchiveEntryPlace {
    std::string name;
    uint64_t localHeaderOffset = 0;
    // Where its bytes end: the next entry's local header, or the central
    // directory. [localHeaderOffset, end) holds the local header, the stored
    // data and any data descriptor, and no other entry's bytes.
    uint64_t end = 0;
    uint64_t storedSize = 0;
    uint64_t size = 0;
    uint32_t crc = 0;
    uint16_t method = 0;
    uint16_t flags = 0;
    bool symbolicLink = false;

    bool IsDirectory() const { return !name.empty() && name.back() == '/'; }
};

struct CentralDirectory {
    CentralDirectoryEnd end;
    // In the directory's order.
    std::vector<ArchiveEntryPlace> entries;

    // Bytes to read from the archive's end to find the end record: the
    // record itself and the longest comment.
    static constexpr uint64_t EndSearchBytes = 22 + 65535;

    // Finds and checks the end record in tail, the archive's last bytes
    // (archiveSize in all).
    static Platform::Result<CentralDirectoryEnd> FindEnd(std::span<const uint8_t> tail, uint64_t archiveSize);

    // Reads the directory's entries from its bytes (exactly end.size of
    // them, from end.offset) and checks them: the count, each record's
    // lengths, names that are not empty and appear once, sizes, offsets that
    // lie before the directory and entries that do not overlap.
    static Platform::Result<CentralDirectory> Read(std::span<const uint8_t> directory, const CentralDirectoryEnd& end);

    // The directory of an archive on this machine, read from its end as
    // from a server's, with the same checks.
    static Platform::Result<CentralDirectory> ReadFromFile(const std::string& path);

    // Checks that an entry's own bytes agree with its record in the
    // directory, so that a directory cannot make the archive code read its
    // data otherwise than the entry's local header says. head holds the
    // entry's bytes from its local header on: at least the header with its
    // name and extra field (LocalHeadBytes cover any), or all of them when
    // the entry is shorter. The header must carry the record's name, method
    // and flags, and its CRC and sizes (a writer that puts them in a data
    // descriptor after the data may leave them 0 there); the header, the
    // stored data and any descriptor must fit within [localHeaderOffset, end).
    static constexpr uint64_t LocalHeadBytes = 30 + 65535 + 65535;
    static Platform::Status CheckLocalHeader(const ArchiveEntryPlace& place, std::span<const uint8_t> head);
};

}  // namespace Framework::Inner
