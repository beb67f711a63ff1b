#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/os/zip/ZipEntry.h"

namespace Platform {

// How the file entries of an archive are stored.
struct ZipFileEncoding {
    // zlib's deflate level, 1 to 9; 0 stores the bytes as they are.
    int level = 6;
    // An empty password means none; otherwise every file entry gets the
    // traditional password encryption. Held only in memory, never logged.
    std::string password;
    // Entry times stored as their UTC date-time rather than the local one,
    // so that the bytes do not depend on the machine's time zone.
    bool utcTimes = false;
};

// One file entry made ready for an archive: its stored bytes (deflated or
// not, encrypted or not), its CRC and sizes. A plain value: made on any
// thread by ZipWriter::Prepare, written by the writer's thread.
struct PreparedZipFile {
    std::string name;
    uint16_t method = 0;
    uint16_t flags = 0;
    uint16_t dosTime = 0;
    uint16_t dosDate = 0;
    uint32_t crc = 0;
    uint64_t size = 0;
    std::vector<uint8_t> stored;
};

// Writes a new zip archive, entry by entry as they are put: deflate at a
// chosen level, and the traditional password encryption on every file entry
// when a password is set. No extra fields, no data descriptors, fixed
// attributes (0644 files, 0755 folders): the bytes depend only on the
// entries' names, times and contents, the level and the password, so the
// same input gives the same archive on any machine.
//
// Not thread-safe: one thread per writer. Prepare is a pure function, so
// that the costly part of several entries can run on several threads and
// the writer put them in a fixed order. Archives beyond the classic zip's
// limits (65535 entries, 4 GiB) are refused.
class ZipWriter {
public:
    // Creates the file (an existing one is truncated). Fails, with the
    // system's errno, when it cannot be created.
    static Result<std::unique_ptr<ZipWriter>> Create(const std::string& path, int level);

    // Finishes the archive if Finish was not called.
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // An empty password means none. Held only in memory, never logged.
    void SetPassword(std::string password);
    void SetUtcTimes(bool utc) { encoding.utcTimes = utc; }
    const ZipFileEncoding& Encoding() const { return encoding; }

    // Deflates, digests and encrypts a file's content for an entry. Pure;
    // any thread. The encryption header is derived from the password, the
    // entry's name and its content (see the .cpp), not drawn at random.
    static Result<PreparedZipFile> Prepare(const ZipEntry& entry, std::span<const uint8_t> content,
                                           const ZipFileEncoding& encoding);

    // The entry's name ends with "/".
    Status PutDirectory(const ZipEntry& entry);
    // Takes the content; the entry's size is its byte count.
    Status PutFile(const ZipEntry& entry, std::vector<uint8_t> content);
    // Writes an entry made by Prepare (with this writer's encoding).
    Status PutPrepared(const PreparedZipFile& prepared);

    // Writes the central directory and closes the file. Safe to call more
    // than once; later calls return the first result. After a failed put,
    // it closes the file and returns that failure.
    Status Finish();

private:
    struct Record {
        std::string name;
        uint16_t method, flags, dosTime, dosDate;
        uint32_t crc;
        uint64_t storedSize, size, offset;
        uint32_t externalAttributes;
    };

    ZipWriter(std::FILE* file, std::string path, int level);
    Status Write(const void* data, std::size_t size);
    Status PutRecord(Record record, std::span<const uint8_t> stored);
    static void PutSharedFields(std::vector<uint8_t>& out, const Record& record);

    std::FILE* file;
    std::string path;
    ZipFileEncoding encoding;
    std::vector<Record> records;
    uint64_t offset = 0;
    // The first failed put; every later one and Finish return it.
    Status failed;
    bool finished = false;
    Status finishResult;
};

}  // namespace Platform
