/*
 * Writes bytes in sequence to a descriptor it owns. Each Write goes on from where the last one
 * ended, and an fd of -1 marks the closed state, in which Write fails and Close succeeds.
 */
#include "platform/os/fs/WritableFile.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace Platform::FileSystem {

WritableFile::~WritableFile() {
    if (fd >= 0) ::close(fd);
}

WritableFile::WritableFile(WritableFile&& other) noexcept : fd(std::exchange(other.fd, -1)) {}

WritableFile& WritableFile::operator=(WritableFile&& other) noexcept {
    if (this != &other) {
        if (fd >= 0) ::close(fd);
        fd = std::exchange(other.fd, -1);
    }
    return *this;
}

Status WritableFile::Write(const uint8_t* data, size_t size) {
    if (fd < 0) return Fail("the file is not open");
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            return Fail(std::strerror(error), error);
        }
        // write may take fewer bytes than asked: with size 10 and 4 written, data moves on by 4
        // and 6 remain.
        data += written;
        size -= static_cast<size_t>(written);
    }
    return {};
}

Status WritableFile::Close() {
    if (fd < 0) return {};
    // The descriptor is gone after close whatever it answers; never retry.
    if (::close(std::exchange(fd, -1)) != 0) {
        const int error = errno;
        return Fail(std::strerror(error), error);
    }
    return {};
}

}  // namespace Platform::FileSystem
