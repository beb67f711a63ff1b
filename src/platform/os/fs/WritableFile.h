#pragma once

// A file open for writing from its start, made by Directory::CreateFile.
//
// Ownership: a WritableFile owns its descriptor alone (close-on-exec). It is
// move-only; the moved-from file is closed. Close reports what the system
// said, since a failed close can be the first sign of a full disk; the
// destructor closes without an answer, for the paths that already failed.
//
// Failures carry the system's errno, and as text only the system's
// description ("No space left on device"): the caller names the file.
// One thread at a time.

#include <cstddef>
#include <cstdint>

#include "platform/base/Result.h"

namespace Platform::FileSystem {

class WritableFile {
public:
    WritableFile() = default;
    ~WritableFile();
    WritableFile(WritableFile&& other) noexcept;
    WritableFile& operator=(WritableFile&& other) noexcept;
    WritableFile(const WritableFile&) = delete;
    WritableFile& operator=(const WritableFile&) = delete;

    bool IsOpen() const { return fd >= 0; }

    // Appends all bytes; whatever was written before a failure stays.
    Status Write(const uint8_t* data, size_t size);
    // Closes the file, also when the system reports an error; ok when it
    // was closed already.
    Status Close();

private:
    friend class Directory;
    explicit WritableFile(int fd) : fd(fd) {}

    int fd = -1;
};

}  // namespace Platform::FileSystem
