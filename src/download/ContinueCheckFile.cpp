#include "download/ContinueCheckFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Framework::Inner {

namespace {
std::string Reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }
}  // namespace

ContinueCheckFile::~ContinueCheckFile() { Close(); }

bool ContinueCheckFile::Open(const std::string& path, std::string& error) {
    Close();
    int opened = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (opened < 0) {
        error = Reason(("cannot open " + path).c_str());
        return false;
    }
    // No sharing while an attempt has the file open: a second opener (another
    // job or another process on the same path) is refused.
    if (::flock(opened, LOCK_EX | LOCK_NB) != 0) {
        error = Reason(("continue-check file in use: " + path).c_str());
        ::close(opened);
        return false;
    }
    fd = opened;
    return true;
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

bool ContinueCheckFile::Append(std::span<const uint8_t> bytes, std::string& error) {
    if (fd < 0) {
        error = "continue-check file is not open";
        return false;
    }
    off_t offset = static_cast<off_t>(Length());
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t wrote = ::pwrite(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
        if (wrote < 0) {
            if (errno == EINTR) continue;
            error = Reason("cannot write the continue-check file");
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    return true;
}

bool ContinueCheckFile::ReadAll(std::vector<uint8_t>& out, std::string& error) const {
    if (fd < 0) {
        error = "continue-check file is not open";
        return false;
    }
    int64_t length = Length();
    // Resizing within the array's capacity reuses its memory.
    out.clear();
    out.resize(static_cast<size_t>(length));
    size_t done = 0;
    while (done < out.size()) {
        ssize_t got = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
        if (got < 0) {
            if (errno == EINTR) continue;
            error = Reason("cannot read the continue-check file");
            out = {};
            return false;
        }
        if (got == 0) {
            error = "the continue-check file shrank while it was read";
            out = {};
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

}  // namespace Framework::Inner
