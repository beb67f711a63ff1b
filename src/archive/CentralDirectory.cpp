/*
 * Works out where a zip archive's entries lie from its last bytes. FindEnd searches the tail for
 * the end record and yields the directory's offset, size and entry count; Read walks the
 * directory's records within those bounds, then sorts the entries by offset to find where each
 * one's bytes stop. ReadFromFile runs both over a local file. CheckLocalHeader is a separate later
 * step that needs the range Read computed for the entry. Faults in the bytes come back as
 * failures, never as a partial directory.
 */
#include "archive/CentralDirectory.h"

#include <algorithm>
#include <set>

#include "platform/os/fs/FileReader.h"

namespace Framework::Inner {
namespace {

// Signatures are compared as little-endian numbers: the bytes 50 4b 05 06 in the archive read as
// 0x06054b50.
constexpr uint32_t EndSignature = 0x06054b50;
constexpr uint32_t Zip64LocatorSignature = 0x07064b50;
constexpr uint32_t EntrySignature = 0x02014b50;
constexpr uint32_t LocalSignature = 0x04034b50;
// The general purpose flag of an entry whose CRC and sizes follow its data.
constexpr uint16_t DataDescriptorFlag = 0x0008;
// A CRC and two 32-bit sizes, 4 + 4 + 4 bytes; the descriptor's own signature is optional, so it
// is not counted.
constexpr std::size_t LeastDataDescriptorSize = 12;
// The record sizes here are the fixed parts only; names, extra fields and comments follow them and
// are added where a record is measured.
constexpr std::size_t EndRecordSize = 22;
constexpr std::size_t Zip64LocatorSize = 20;
constexpr std::size_t EntryRecordSize = 46;
constexpr std::size_t LocalHeaderSize = 30;
// The Unix file type bits of the external attributes, and a link's.
constexpr uint32_t FileTypeMask = 0170000;
constexpr uint32_t LinkType = 0120000;
// The upper byte of an entry's "made by" field names the system whose attributes it carries; only
// for this value are Unix mode bits looked for.
constexpr uint8_t UnixSystem = 3;

// Little-endian: the bytes 34 12 give 0x1234. Neither this nor Read32 checks bounds, so callers
// must first make sure that the whole field lies inside the bytes.
uint16_t Read16(std::span<const uint8_t> bytes, std::size_t at) {
    return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

uint32_t Read32(std::span<const uint8_t> bytes, std::size_t at) {
    // Each byte is widened to unsigned first, so a high byte of 0x80 or more is not shifted into
    // the sign bit of an int.
    return static_cast<uint32_t>(bytes[at]) | (static_cast<uint32_t>(bytes[at + 1]) << 8) |
           (static_cast<uint32_t>(bytes[at + 2]) << 16) | (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

Platform::Failure Damaged(const std::string& why) { return Platform::Fail("central directory: " + why); }

}  // namespace

Platform::Result<CentralDirectoryEnd> CentralDirectory::FindEnd(std::span<const uint8_t> tail, uint64_t archiveSize) {
    if (tail.size() > archiveSize) return Damaged("more bytes than the archive holds");
    if (tail.size() < EndRecordSize) return Damaged("no end record");
    // Turns positions in the tail into positions in the archive: with 1000 bytes in all and a tail
    // of 100, a record at 78 starts at 978.
    const uint64_t tailOffset = archiveSize - tail.size();
    // The record is followed by its comment and nothing else: search from
    // the last place it can start, and take the first whose comment ends
    // the archive exactly.
    for (std::size_t at = tail.size() - EndRecordSize + 1; at-- > 0;) {
        if (Read32(tail, at) != EndSignature) continue;
        const uint16_t commentLength = Read16(tail, at + 20);
        // Bytes that merely look like the signature, say inside the comment, are passed over
        // unless their own length field fits too. In a tail of 100 bytes, a record at 78 must have
        // an empty comment: 78 + 22 + 0 = 100.
        if (at + EndRecordSize + commentLength != tail.size()) continue;
        const uint16_t disk = Read16(tail, at + 4);
        const uint16_t directoryDisk = Read16(tail, at + 6);
        const uint16_t entriesHere = Read16(tail, at + 8);
        const uint16_t entries = Read16(tail, at + 10);
        const uint32_t size = Read32(tail, at + 12);
        const uint32_t offset = Read32(tail, at + 16);
        // A field of all ones is how zip64 says that the real value is stored elsewhere, so it
        // must not be used as a count, size or offset.
        if (entries == 0xffff || size == 0xffffffffu || offset == 0xffffffffu)
            return Damaged("a zip64 archive is not read entry by entry");
        // The zip64 locator stands directly before the end record. The first test keeps the
        // subtraction from wrapping.
        if (at >= Zip64LocatorSize && Read32(tail, at - Zip64LocatorSize) == Zip64LocatorSignature)
            return Damaged("a zip64 archive is not read entry by entry");
        if (disk != 0 || directoryDisk != 0 || entriesHere != entries) return Damaged("a split archive");
        const uint64_t endOffset = tailOffset + at;
        // Added in 64 bits, as two 32-bit values could wrap. Equality also bounds both fields by
        // the archive's size, and refuses an archive with bytes put in front of it whose offsets
        // were not adjusted.
        if (static_cast<uint64_t>(offset) + size != endOffset)
            return Damaged("the directory does not end where the end record starts");
        CentralDirectoryEnd end;
        end.archiveSize = archiveSize;
        end.offset = offset;
        end.size = size;
        end.entryCount = entries;
        return end;
    }
    return Damaged("no end record");
}

Platform::Result<CentralDirectory> CentralDirectory::Read(std::span<const uint8_t> directory,
                                                          const CentralDirectoryEnd& end) {
    if (directory.size() != end.size) return Damaged("the directory's bytes are not its length");
    if (end.offset + end.size > end.archiveSize) return Damaged("the directory lies past the archive's end");
    CentralDirectory read;
    read.end = end;
    std::set<std::string> names;
    std::size_t at = 0;
    for (uint64_t index = 0; index < end.entryCount; ++index) {
        // The position never passes the directory's size, because it moves on only after a whole
        // record was found to fit; the subtraction therefore cannot wrap.
        if (directory.size() - at < EntryRecordSize) return Damaged("fewer records than the end record counts");
        if (Read32(directory, at) != EntrySignature) return Damaged("a record without its signature");
        ArchiveEntryPlace place;
        const uint16_t madeBy = Read16(directory, at + 4);
        place.flags = Read16(directory, at + 8);
        place.method = Read16(directory, at + 10);
        place.crc = Read32(directory, at + 16);
        place.storedSize = Read32(directory, at + 20);
        place.size = Read32(directory, at + 24);
        const uint16_t nameLength = Read16(directory, at + 28);
        const uint16_t extraLength = Read16(directory, at + 30);
        const uint16_t commentLength = Read16(directory, at + 32);
        const uint16_t disk = Read16(directory, at + 34);
        const uint32_t attributes = Read32(directory, at + 38);
        place.localHeaderOffset = Read32(directory, at + 42);
        // A name of 8 bytes, an extra field of 28 and no comment make 46 + 8 + 28 = 82 bytes,
        // which is also the step to the next record.
        const std::size_t recordLength = EntryRecordSize + nameLength + extraLength + commentLength;
        if (directory.size() - at < recordLength) return Damaged("a record runs past the directory");
        if (place.storedSize == 0xffffffffu || place.size == 0xffffffffu || place.localHeaderOffset == 0xffffffffu)
            return Damaged("a zip64 entry is not read entry by entry");
        if (disk != 0) return Damaged("a split archive");
        place.name.assign(reinterpret_cast<const char*>(directory.data() + at + EntryRecordSize), nameLength);
        // A zero byte inside the name is refused as well: code that takes the name as a C string
        // would see a shorter one than the duplicate check below.
        if (place.name.empty() || place.name.find('\0') != std::string::npos) return Damaged("an entry without a name");
        if (!names.insert(place.name).second) return Damaged("the entry \"" + place.name + "\" appears twice");
        // The Unix mode is the upper half of the attributes: 0xA1FF0000 gives 0xA1FF, and its type
        // bits 0xA000 are 0120000 in octal, a link.
        place.symbolicLink = (madeBy >> 8) == UnixSystem && ((attributes >> 16) & FileTypeMask) == LinkType;
        if (place.localHeaderOffset >= end.offset)
            return Damaged("the entry \"" + place.name + "\" starts past the entries' bytes");
        read.entries.push_back(std::move(place));
        at += recordLength;
    }
    // Catches a count that is too low, as the loop catches one that is too high. An empty
    // directory with a count of 0 passes.
    if (at != directory.size()) return Damaged("bytes after the last record");

    // Each entry's bytes end where the next one's start; none may be too
    // short for its local header, its name and its stored data.
    std::vector<ArchiveEntryPlace*> byOffset;
    // Pointers are sorted so that the entries keep the directory's order. They point into the
    // vector, which must not grow from here on.
    for (ArchiveEntryPlace& place : read.entries) byOffset.push_back(&place);
    std::sort(byOffset.begin(), byOffset.end(), [](const ArchiveEntryPlace* a, const ArchiveEntryPlace* b) {
        return a->localHeaderOffset < b->localHeaderOffset;
    });
    for (std::size_t i = 0; i < byOffset.size(); ++i) {
        ArchiveEntryPlace& place = *byOffset[i];
        // With entries at 0 and 500 and the directory at 900, the ends are 500 and 900.
        place.end = i + 1 < byOffset.size() ? byOffset[i + 1]->localHeaderOffset : end.offset;
        // Two entries with the same offset are caught here, since the first would end where it
        // starts.
        if (place.end <= place.localHeaderOffset) return Damaged("the entry \"" + place.name + "\" overlaps another");
        // A lower bound only: the local extra field's length is not in the directory, so
        // CheckLocalHeader measures again once it has the header.
        const uint64_t least = LocalHeaderSize + place.name.size() + place.storedSize;
        if (place.end - place.localHeaderOffset < least)
            return Damaged("the entry \"" + place.name + "\" overlaps another");
    }
    return read;
}

Platform::Status CentralDirectory::CheckLocalHeader(const ArchiveEntryPlace& place, std::span<const uint8_t> head) {
    auto differs = [&](const std::string& what) {
        return Platform::Fail("the entry \"" + place.name + "\": its local header " + what);
    };
    // Relies on the place coming from Read, which ensures that the end lies after the offset;
    // otherwise this would wrap.
    const uint64_t length = place.end - place.localHeaderOffset;
    if (head.size() < LocalHeaderSize || head.size() > length) return differs("is missing");
    if (Read32(head, 0) != LocalSignature) return differs("has no signature");
    const uint16_t flags = Read16(head, 6);
    const uint16_t method = Read16(head, 8);
    const uint32_t crc = Read32(head, 14);
    const uint32_t storedSize = Read32(head, 18);
    const uint32_t size = Read32(head, 22);
    const uint16_t nameLength = Read16(head, 26);
    const uint16_t extraLength = Read16(head, 28);
    if (head.size() < LocalHeaderSize + nameLength + extraLength) return differs("runs past the bytes read");
    std::string_view name(reinterpret_cast<const char*>(head.data() + LocalHeaderSize), nameLength);
    if (name != place.name) return differs("names another entry");
    if (flags != place.flags || method != place.method) return differs("differs from the directory's method or flags");
    const bool described = (flags & DataDescriptorFlag) != 0;
    // All three fields must be 0 to be excused. If one is filled in, all of them are compared with
    // the directory's.
    const bool left = described && crc == 0 && storedSize == 0 && size == 0;
    if (!left && (crc != place.crc || storedSize != place.storedSize || size != place.size))
        return differs("differs from the directory's CRC or sizes");
    // Uses the directory's stored size, as the header's may be 0. A name of 8, no extra field, 100
    // stored bytes and a descriptor need 30 + 8 + 100 + 12 = 150 bytes.
    const uint64_t least =
        LocalHeaderSize + nameLength + extraLength + place.storedSize + (described ? LeastDataDescriptorSize : 0);
    if (least > length) return differs("and data run past the entry's bytes");
    return {};
}

Platform::Result<CentralDirectory> CentralDirectory::ReadFromFile(const std::string& path) {
    Platform::Result<Platform::FileSystem::FileReader> opened = Platform::FileSystem::FileReader::Open(path);
    if (!opened) return opened.GetFailure();
    Platform::Result<int64_t> length = opened->Length();
    if (!length) return length.GetFailure();
    const uint64_t archiveSize = static_cast<uint64_t>(*length);
    // An archive shorter than the search length is read whole, from offset 0.
    std::vector<uint8_t> tail(std::min<uint64_t>(archiveSize, EndSearchBytes));
    if (Platform::Status read =
            opened->ReadAt(static_cast<int64_t>(archiveSize - tail.size()), tail.data(), tail.size());
        !read)
        return read.GetFailure();
    Platform::Result<CentralDirectoryEnd> end = FindEnd(tail, archiveSize);
    if (!end) return end.GetFailure();
    // FindEnd has shown that the directory ends before the end record, so this allocation cannot
    // exceed the file's size.
    std::vector<uint8_t> directory(end->size);
    if (Platform::Status read = opened->ReadAt(static_cast<int64_t>(end->offset), directory.data(), directory.size());
        !read)
        return read.GetFailure();
    return Read(directory, *end);
}

}  // namespace Framework::Inner
