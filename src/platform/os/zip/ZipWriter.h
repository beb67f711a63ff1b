#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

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
    // Creates the file (an existing one is truncated). Returns null with error
    // set when it cannot be created.
    static std::unique_ptr<ZipWriter> Create(const std::string& path, int level, std::string& error);

    // Finishes the archive if Finish was not called.
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // An empty password means none. Held only in memory, never logged.
    void SetPassword(std::string password);

    // The entry's name ends with "/".
    bool PutDirectory(const ZipEntry& entry, std::string& error);
    // Takes the content; the entry's size is its byte count.
    bool PutFile(const ZipEntry& entry, std::vector<uint8_t> content, std::string& error);

    // Writes every entry and the central directory, and closes the file.
    // Safe to call once; later calls return the first result.
    bool Finish(std::string& error);

private:
    ZipWriter(zip_t* archive, std::string path, int level);

    zip_t* archive;
    std::string path;
    int level;
    std::string password;
    std::deque<std::vector<uint8_t>> contents;
    uint64_t entryCount = 0;
    bool finished = false;
    bool finishResult = false;
    std::string finishError;
};

}  // namespace Platform
