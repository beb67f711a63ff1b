/*
 * Wraps one folder descriptor and performs its operations relative to it through the *at system
 * calls. Open turns a path into the first descriptor, and OpenFolder walks down from it one part
 * at a time, handing back a new Directory. CreateFile, Rename and Remove accept a single name
 * only, so they act directly in the held folder. Methods that use the descriptor first check that
 * it is open, since a default-constructed or moved-from object holds -1.
 */
#include "platform/os/fs/Directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace Platform::FileSystem {

namespace {

Failure SystemFailure(int error) { return Fail(std::strerror(error), error); }

// The parts of rel, without empty parts and "."; none when one is "..".
bool SplitBeneath(const std::string& rel, std::vector<std::string>& parts) {
    if (!rel.empty() && rel.front() == '/') return false;
    size_t start = 0;
    // The bound is inclusive so that an empty rel and a trailing slash still end cleanly: "a//b/"
    // gives the parts "a", "", "b" and "", of which only "a" and "b" are kept.
    while (start <= rel.size()) {
        size_t end = rel.find('/', start);
        if (end == std::string::npos) end = rel.size();
        std::string part = rel.substr(start, end - start);
        // Parts found earlier stay in the vector, so callers must go by the returned bool.
        if (part == "..") return false;
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = end + 1;
    }
    return true;
}

}  // namespace

Directory::~Directory() {
    if (fd >= 0) ::close(fd);
}

Directory::Directory(Directory&& other) noexcept : fd(std::exchange(other.fd, -1)) {}

Directory& Directory::operator=(Directory&& other) noexcept {
    if (this != &other) {
        if (fd >= 0) ::close(fd);
        fd = std::exchange(other.fd, -1);
    }
    return *this;
}

Result<Directory> Directory::Open(const std::string& path) {
    std::error_code code;
    std::filesystem::create_directories(path, code);
    if (code) {
        // Only a value of the generic category is passed on as an errno; otherwise the failure
        // carries 0 and the text alone.
        const int systemError = code.category() == std::generic_category() ? code.value() : 0;
        return Fail(code.message(), systemError);
    }
    const int opened = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0) return SystemFailure(errno);
    return Directory(opened);
}

Result<Directory> Directory::OpenFolder(const std::string& rel, Creation creation) const {
    if (fd < 0) return Fail("the folder is not open");
    std::vector<std::string> parts;
    if (!SplitBeneath(rel, parts)) return SystemFailure(EINVAL);
    // Starts from a descriptor of its own, so the result never shares this one.
    int folder = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return SystemFailure(errno);
    // With no parts (rel is empty or ".") the loop is skipped and the result is this same folder
    // under a second descriptor.
    for (const std::string& part : parts) {
        // EEXIST is accepted whatever stands there; the openat below then rejects anything that is
        // not a real folder.
        if (creation == Creation::Create && ::mkdirat(folder, part.c_str(), 0755) != 0 && errno != EEXIST) {
            const int error = errno;
            ::close(folder);
            return SystemFailure(error);
        }
        // O_NOFOLLOW covers only the last part of a path, which is why each part is opened
        // separately. errno is saved next, before close can change it.
        const int next = ::openat(folder, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        ::close(folder);
        if (next < 0) return SystemFailure(error);
        folder = next;
    }
    return Directory(folder);
}

Result<WritableFile> Directory::CreateFile(const std::string& name) const {
    if (fd < 0) return Fail("the folder is not open");
    // A slash would bring in further parts that O_NOFOLLOW does not check.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        return SystemFailure(EINVAL);
    }
    const int file = ::openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (file < 0) return SystemFailure(errno);
    return WritableFile(file);
}

namespace {

bool IsOnePart(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

Status Directory::Rename(const std::string& from, const std::string& to) const {
    if (fd < 0) return Fail("the folder is not open");
    if (!IsOnePart(from) || !IsOnePart(to)) return SystemFailure(EINVAL);
    if (::renameat(fd, from.c_str(), fd, to.c_str()) != 0) return SystemFailure(errno);
    return {};
}

Status Directory::Remove(const std::string& name) const {
    if (fd < 0) return Fail("the folder is not open");
    if (!IsOnePart(name)) return SystemFailure(EINVAL);
    // With flags 0 unlinkat refuses folders, so only files and links can be removed here.
    if (::unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT) return SystemFailure(errno);
    return {};
}

Result<uint64_t> Directory::AvailableBytes() const {
    if (fd < 0) return Fail("the folder is not open");
    struct statvfs info {};
    if (::fstatvfs(fd, &info) != 0) return SystemFailure(errno);
    // Both factors are widened before multiplying: 2,000,000 blocks of 4096 bytes make
    // 8,192,000,000, more than 32 bits hold. f_bavail leaves out the blocks reserved for
    // privileged users.
    return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

}  // namespace Platform::FileSystem
