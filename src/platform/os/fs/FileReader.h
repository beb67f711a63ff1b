#pragma once

// A file open for reading, front to back: the file digests of verification,
// the files a compression reads whole, and the archive an unpacking reads.
//
// Ownership: a FileReader owns its descriptor alone (close-on-exec) and
// closes it when destroyed. It is move-only; the moved-from reader is
// closed. The file is opened for reading only, so a file that another holder
// has open for writing reads all the same.
//
// Failures carry the system's errno, and as text only the system's
// description ("No such file or directory"): the caller names the file.
// One thread at a time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/Result.h"

namespace Platform::FileSystem {

class FileReader {
public:
    FileReader() = default;
    ~FileReader();
    FileReader(FileReader&& other) noexcept;
    FileReader& operator=(FileReader&& other) noexcept;
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // Opens the path for reading and tells the system that it will be read
    // in order. Anything that can be opened opens, a folder included (its
    // first Read fails with EISDIR); IsRegularFile tells a file from the rest.
    static Result<FileReader> Open(const std::string& path);

    bool IsOpen() const { return fd >= 0; }
    // What the path named when it was opened (links followed).
    bool IsRegularFile() const { return regular; }

    // Length in bytes, as the system reports it now.
    Result<int64_t> Length() const;
    // Up to size bytes from the current position; 0 at the end.
    Result<size_t> Read(uint8_t* buffer, size_t size);
    // Exactly size bytes from offset, leaving the current position as it
    // is; a file that ends before them fails, with no errno.
    Status ReadAt(int64_t offset, uint8_t* buffer, size_t size) const;
    // From the current position to the end, in one buffer of the length the
    // file has when the call starts. A file that ends early (it shrank while
    // read) fails, with no errno.
    Result<std::vector<uint8_t>> ReadAll();

    // Hands the open descriptor to another platform facility that reads the
    // file its own way (the zip reader); that facility owns and closes it.
    // The reader is closed afterwards.
    int ReleaseDescriptor();

private:
    FileReader(int fd, bool regular) : fd(fd), regular(regular) {}

    int fd = -1;
    bool regular = false;
};

}  // namespace Platform::FileSystem
