#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/os/fs/LockedFile.h"

namespace Framework::Inner {

// The open continue-check file of an archive job: a plain file that holds the
// first N bytes of the remote file, nothing else. It is open only for the
// length of one attempt, locked against other openers (an exclusive lock, so
// a second job or process on the same path cannot share it), and only ever
// grows, except that a job told the file belongs to another remote file
// empties it (Truncate) before its first byte.
//
// Open, Close, Length, Truncate and ReadAll belong to the main thread;
// WriteAt may run on the attempt's writer thread while the main thread only
// reads Length.
class ContinueCheckFile {
public:
    ContinueCheckFile() = default;
    ~ContinueCheckFile();
    ContinueCheckFile(const ContinueCheckFile&) = delete;
    ContinueCheckFile& operator=(const ContinueCheckFile&) = delete;

    // Opens or creates the file for reading and writing and takes the lock.
    // The folder is never made. The failure carries the errno.
    Platform::Status Open(const std::string& path);
    bool IsOpen() const { return file.IsOpen(); }
    void Close();

    // Current length of the open file.
    int64_t Length() const;
    // Empties the file.
    Platform::Status Truncate();
    // Writes all bytes at the offset. The failure carries the errno of the
    // write (ENOSPC, EIO, ...); whatever part was written is still a prefix.
    Platform::Status WriteAt(int64_t offset, std::span<const uint8_t> bytes);
    // Writes all bytes at the end of the file.
    Platform::Status Append(std::span<const uint8_t> bytes) { return WriteAt(Length(), bytes); }
    // The whole file in one array.
    Platform::Result<std::vector<uint8_t>> ReadAll() const;

private:
    Platform::FileSystem::LockedFile file;
};

}  // namespace Framework::Inner
