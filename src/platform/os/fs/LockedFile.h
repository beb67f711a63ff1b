#pragma once

// A file held open under an exclusive lock: the partial file of a download,
// or the lock that keeps a second launcher out of a data folder.
//
//   Result<LockedFile> lock = LockedFile::Open(path);
//   if (!lock && LockedFile::IsHeldByAnother(lock.GetFailure())) ... someone else has it
//   if (!lock) return lock.GetFailure();
//   Status wrote = lock->Replace(std::to_string(getpid()));
//
// Ownership: a LockedFile owns its descriptor alone. It is move-only; the
// moved-from object is closed. The descriptor is opened close-on-exec, so a
// process started by this one never inherits the lock.
//
// The lock is an advisory whole-file lock (flock) on this object's own open
// of the file: a second Open of the same path, from this process or any
// other, is refused while this object is open. It ends when the object is
// closed or destroyed, or when the process ends in any way (the system drops
// it), so a crashed holder never leaves the file locked.
//
// Threads: Open, Close, Truncate, Replace and moves must not overlap any
// other call on the same object. WriteAt may run on one thread while another
// calls Length or ReadAll (the system orders positioned writes and reads).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Result.h"

namespace Platform::FileSystem {

class LockedFile {
public:
    // A closed file; every call but Open, IsOpen and Close fails on it.
    LockedFile() = default;
    ~LockedFile();
    LockedFile(LockedFile&& other) noexcept;
    LockedFile& operator=(LockedFile&& other) noexcept;
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    // Opens the file for reading and writing, creating it (mode 0644) if it
    // is missing, and takes the lock without waiting. The folder is never
    // made. An existing file keeps its content. A failure carries the errno:
    // the open's (ENOENT, EACCES, EISDIR, ...) or, when another holder has
    // the lock, EWOULDBLOCK (see IsHeldByAnother); the file is then closed
    // again and its content untouched.
    static Result<LockedFile> Open(const std::string& path);
    // True when an Open failed only because the lock is held by another
    // open of the file (this process's or another's).
    static bool IsHeldByAnother(const Failure& failure);

    bool IsOpen() const { return fd >= 0; }
    const std::string& Path() const { return path; }

    // Current length in bytes.
    Result<int64_t> Length() const;
    // The whole file in one array.
    Result<std::vector<uint8_t>> ReadAll() const;
    // Writes all bytes at the offset, growing the file as needed. A failure
    // carries the errno of the write (ENOSPC, EIO, ...); the bytes written
    // before it stay written.
    Status WriteAt(int64_t offset, std::span<const uint8_t> bytes);
    // Cuts (or extends with zeros) the file to the length.
    Status Truncate(int64_t length = 0);
    // Makes the content exactly the text and flushes it to the disk (fsync).
    Status Replace(std::string_view text);

    // Closes the descriptor, which drops the lock, and reports what close
    // said (a delayed write error shows here). The file stays on disk. The
    // object is closed afterwards even on failure; closing a closed file is
    // ok. The destructor closes the same way and ignores the answer.
    Status Close();

private:
    LockedFile(int fd, std::string path) : fd(fd), path(std::move(path)) {}

    int fd = -1;
    std::string path;
};

}  // namespace Platform::FileSystem
