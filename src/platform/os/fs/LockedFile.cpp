/*
 * Keeps a file open under an exclusive flock and does positioned reads and writes through the one
 * descriptor. Open hands out a working object; from then on fd alone tells whether it is open,
 * with -1 for closed, and the calls that touch the file test it directly or through Length or
 * Truncate. System errors become a Failure holding a text and the errno, which IsHeldByAnother
 * later compares.
 */
#include "platform/os/fs/LockedFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace Platform::FileSystem {

namespace {

Failure SystemFailure(const std::string& what) {
    // Saved first, because building the text and strerror may change errno.
    int error = errno;
    return Fail(what + ": " + std::strerror(error), error);
}

Failure NotOpen(const std::string& path) { return Fail("locked file is not open" + (path.empty() ? "" : ": " + path)); }

}  // namespace

LockedFile::~LockedFile() { (void)Close(); }

LockedFile::LockedFile(LockedFile&& other) noexcept : fd(std::exchange(other.fd, -1)), path(std::move(other.path)) {}

LockedFile& LockedFile::operator=(LockedFile&& other) noexcept {
    // Without this test a self-move would close the file and drop its lock.
    if (this != &other) {
        (void)Close();
        fd = std::exchange(other.fd, -1);
        path = std::move(other.path);
    }
    return *this;
}

Result<LockedFile> LockedFile::Open(const std::string& path) {
    int opened = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (opened < 0) return SystemFailure("cannot open " + path);
    if (::flock(opened, LOCK_EX | LOCK_NB) != 0) {
        // Built before the close below, which may overwrite the errno that flock left.
        Failure failure =
            SystemFailure(errno == EWOULDBLOCK ? path + " is locked by another holder" : "cannot lock " + path);
        ::close(opened);
        return failure;
    }
    return LockedFile(opened, path);
}

bool LockedFile::IsHeldByAnother(const Failure& failure) { return failure.systemError == EWOULDBLOCK; }

Result<int64_t> LockedFile::Length() const {
    if (fd < 0) return NotOpen(path);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return SystemFailure("cannot measure " + path);
    return static_cast<int64_t>(info.st_size);
}

Result<std::vector<uint8_t>> LockedFile::ReadAll() const {
    Result<int64_t> length = Length();
    if (!length) return length.GetFailure();
    std::vector<uint8_t> out(static_cast<size_t>(*length));
    size_t done = 0;
    // pread may return less than asked: of 10 bytes, a first read of 6 leaves 4 to fetch at offset
    // 6.
    while (done < out.size()) {
        ssize_t got = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return SystemFailure("cannot read " + path);
        }
        // End of file before the measured length; without this exit the loop would never finish.
        if (got == 0) return Fail(path + " shrank while it was read");
        done += static_cast<size_t>(got);
    }
    return out;
}

Status LockedFile::WriteAt(int64_t offset, std::span<const uint8_t> bytes) {
    if (fd < 0) return NotOpen(path);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t wrote = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                                 static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return SystemFailure("cannot write " + path);
        }
        done += static_cast<size_t>(wrote);
    }
    return {};
}

Status LockedFile::Truncate(int64_t length) {
    if (fd < 0) return NotOpen(path);
    if (::ftruncate(fd, static_cast<off_t>(length)) != 0) return SystemFailure("cannot truncate " + path);
    return {};
}

Status LockedFile::Replace(std::string_view text) {
    // Cutting first leaves no old tail: "12" written over "98765" would otherwise read "12765". A
    // closed object also fails here, so fd is valid for the fsync.
    if (Status cut = Truncate(0); !cut) return cut;
    auto bytes = std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    if (Status wrote = WriteAt(0, bytes); !wrote) return wrote;
    if (::fsync(fd) != 0) return SystemFailure("cannot flush " + path);
    return {};
}

Status LockedFile::Close() {
    if (fd < 0) return {};
    // fd is cleared before the close, so a later Close or the destructor cannot close a number the
    // system has since reused.
    int closing = std::exchange(fd, -1);
    // The descriptor is gone after close whatever it answers; never retry.
    if (::close(closing) != 0) return SystemFailure("cannot close " + path);
    return {};
}

}  // namespace Platform::FileSystem
