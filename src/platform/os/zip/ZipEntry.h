#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace Platform {

// The record of one archive entry, as the archive reader reports it and as
// the writer is told to store it. A plain value: callbacks may copy it.
struct ZipEntry {
    // Path inside the archive, parts separated by "/"; a directory entry's
    // name ends with "/".
    std::string name;
    // Modification time as stored in the archive (local date-time, seconds).
    std::time_t dateTime = 0;
    // Bytes of the uncompressed content; 0 for a directory.
    uint64_t size = 0;

    bool IsDirectory() const { return !name.empty() && name.back() == '/'; }
};

}  // namespace Platform
