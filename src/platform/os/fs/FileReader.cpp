/*
 * Reads files through a POSIX descriptor that the object owns until it is destroyed, assigned over
 * or released. Read and ReadAll move the descriptor's shared position, while ReadAt and Length
 * leave it alone. Interrupted system calls are retried, and other system errors come back as
 * failures with their errno. An fd of -1 means closed, and the methods that read or measure refuse
 * to run then.
 */
#include "platform/os/fs/FileReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace Platform::FileSystem {

namespace {

Failure SystemFailure() {
    // Copied at once, since later calls may overwrite errno.
    int error = errno;
    return Fail(std::strerror(error), error);
}

}  // namespace

FileReader::~FileReader() {
    if (fd >= 0) ::close(fd);
}

FileReader::FileReader(FileReader&& other) noexcept
    : fd(std::exchange(other.fd, -1)), regular(std::exchange(other.regular, false)) {}

FileReader& FileReader::operator=(FileReader&& other) noexcept {
    if (this != &other) {
        if (fd >= 0) ::close(fd);
        fd = std::exchange(other.fd, -1);
        regular = std::exchange(other.regular, false);
    }
    return *this;
}

Result<FileReader> FileReader::Open(const std::string& path) {
    int opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (opened < 0) return SystemFailure();
    struct stat info {};
    // Asks about the descriptor, not the path, so the answer describes the file actually opened
    // even if the path is replaced meanwhile.
    if (::fstat(opened, &info) != 0) {
        // Built before close, which could change errno.
        Failure failure = SystemFailure();
        ::close(opened);
        return failure;
    }
    const bool regular = S_ISREG(info.st_mode);
    // Only a hint: the answer changes nothing.
    if (regular) (void)::posix_fadvise(opened, 0, 0, POSIX_FADV_SEQUENTIAL);
    return FileReader(opened, regular);
}

Result<int64_t> FileReader::Length() const {
    if (fd < 0) return Fail("the file is not open");
    struct stat info {};
    if (::fstat(fd, &info) != 0) return SystemFailure();
    return static_cast<int64_t>(info.st_size);
}

Result<size_t> FileReader::Read(uint8_t* buffer, size_t size) {
    if (fd < 0) return Fail("the file is not open");
    for (;;) {
        const ssize_t got = ::read(fd, buffer, size);
        // May be fewer bytes than asked, even before the end of the file; callers that need an
        // exact count must loop, as ReadAll does.
        if (got >= 0) return static_cast<size_t>(got);
        if (errno != EINTR) return SystemFailure();
    }
}

Status FileReader::ReadAt(int64_t offset, uint8_t* buffer, size_t size) const {
    if (fd < 0) return Fail("the file is not open");
    size_t have = 0;
    // pread may return less than asked, so the rest is requested further on: for 10 bytes at
    // offset 100, a first answer of 6 leads to a request for 4 at 106. A size of 0 succeeds
    // without reading.
    while (have < size) {
        const ssize_t got =
            ::pread(fd, buffer + have, size - have, static_cast<off_t>(offset) + static_cast<off_t>(have));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return SystemFailure();
        if (got == 0) return Fail("the file ends before the bytes asked");
        have += static_cast<size_t>(got);
    }
    return {};
}

Result<std::vector<uint8_t>> FileReader::ReadAll() {
    Result<int64_t> length = Length();
    if (!length) return length.GetFailure();
    // The length is taken once, so bytes appended to the file during the read are left out.
    std::vector<uint8_t> content(static_cast<size_t>(*length));
    size_t have = 0;
    while (have < content.size()) {
        Result<size_t> got = Read(content.data() + have, content.size() - have);
        if (!got) return got.GetFailure();
        if (*got == 0) return Fail("can not read the file");
        have += *got;
    }
    return content;
}

int FileReader::ReleaseDescriptor() {
    regular = false;
    // Leaving -1 behind keeps the destructor from closing a descriptor that now belongs to the
    // caller. A reader that is not open returns -1.
    return std::exchange(fd, -1);
}

}  // namespace Platform::FileSystem
