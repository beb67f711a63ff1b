#include "download/ContinueCheckFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Framework::Inner {

namespace {
Platform::Failure SystemFailure(const std::string& what) {
    int error = errno;
    return Platform::Fail(what + ": " + std::strerror(error), error);
}
}  // namespace

ContinueCheckFile::~ContinueCheckFile() { Close(); }

Platform::Status ContinueCheckFile::Open(const std::string& path) {
    Close();
    int opened = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (opened < 0) return SystemFailure("cannot open " + path);
    // No sharing while an attempt has the file open: a second opener (another
    // job or another process on the same path) is refused.
    if (::flock(opened, LOCK_EX | LOCK_NB) != 0) {
        Platform::Failure failure = SystemFailure("continue-check file in use: " + path);
        ::close(opened);
        return failure;
    }
    fd = opened;
    return {};
}

void ContinueCheckFile::Close() {
    if (fd >= 0) {
        ::close(fd);  // also drops the lock
        fd = -1;
    }
}

int64_t ContinueCheckFile::Length() const {
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) return 0;
    return static_cast<int64_t>(info.st_size);
}

Platform::Status ContinueCheckFile::Truncate() {
    if (fd < 0) return Platform::Fail("continue-check file is not open");
    if (::ftruncate(fd, 0) != 0) return SystemFailure("cannot empty the continue-check file");
    return {};
}

Platform::Status ContinueCheckFile::WriteAt(int64_t offset, std::span<const uint8_t> bytes) {
    if (fd < 0) return Platform::Fail("continue-check file is not open");
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t wrote = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                                 static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return SystemFailure("cannot write the continue-check file");
        }
        done += static_cast<size_t>(wrote);
    }
    return {};
}

Platform::Result<std::vector<uint8_t>> ContinueCheckFile::ReadAll() const {
    if (fd < 0) return Platform::Fail("continue-check file is not open");
    std::vector<uint8_t> out(static_cast<size_t>(Length()));
    size_t done = 0;
    while (done < out.size()) {
        ssize_t got = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return SystemFailure("cannot read the continue-check file");
        }
        if (got == 0) return Platform::Fail("the continue-check file shrank while it was read");
        done += static_cast<size_t>(got);
    }
    return out;
}

}  // namespace Framework::Inner
