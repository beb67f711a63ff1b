#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/os/zip/ZipEntry.h"

typedef struct zip zip_t;

namespace Platform {

// Writes a new zip archive over libzip: deflate at a chosen level, and the
// traditional password encryption on every file entry when a password is set.
//
// libzip writes the entries when the archive is finished: each file's bytes
// are held by the writer until then. Not thread-safe: one thread per writer.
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

    // The entry's name ends with "/".
    Status PutDirectory(const ZipEntry& entry);
    // Takes the content; the entry's size is its byte count.
    Status PutFile(const ZipEntry& entry, std::vector<uint8_t> content);

    // Writes every entry and the central directory, and closes the file.
    // Safe to call more than once; later calls return the first result.
    Status Finish();

private:
    ZipWriter(zip_t* archive, std::string path, int level);

    zip_t* archive;
    std::string path;
    int level;
    std::string password;
    std::deque<std::vector<uint8_t>> contents;
    uint64_t entryCount = 0;
    bool finished = false;
    Status finishResult;
};

}  // namespace Platform
