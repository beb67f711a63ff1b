/*
 * Offers whole-file reads, atomic writes and copies, deletes, renames, listings and free-space
 * queries, built on std::filesystem and, where durability or errno matters, on direct POSIX calls.
 * Writes and copies share one path: TemporaryWriteName picks a name beside the target, the content
 * goes there, fsync comes before the rename, and the parent folder is flushed last.
 * DeleteInterruptedWrites later recognises leftovers of that path by the same name form. The
 * shared state is a counter behind the temporary names, which is atomic, and a free-space
 * override, which a mutex guards. Filesystem errors come back as values through the error_code
 * overloads, not as exceptions.
 */
#include "platform/os/fs/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

namespace Platform::FileSystem {

namespace fs = std::filesystem;

namespace {

std::string ErrnoText(int error) { return std::strerror(error); }

// Keeps the numeric value of the error_code beside the text, so callers can still test for a
// particular errno.
Status Failure(const std::string& what, const std::string& path, const std::error_code& error) {
    return Platform::Fail(what + " " + path + ": " + error.message(), error.value());
}

std::mutex overrideMutex;  // guards freeSpaceOverride (set by tests, read by any thread)
std::optional<float> freeSpaceOverride;

// Shared by all threads of the process: the process id separates processes and this counter
// separates writes within one.
std::atomic<uint64_t> temporaryCounter{0};
// Between a write's target and the numbers that make its temporary file's
// name unique; IsInterruptedWriteName recognises exactly this form.
constexpr std::string_view kTemporaryMark = ".tmp-";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Strips a run of at least one decimal digit from the end of the text.
bool StripTrailingDigits(std::string_view& text) {
    size_t end = text.size();
    while (end > 0 && IsDigit(text[end - 1])) --end;
    if (end == text.size()) return false;
    text = text.substr(0, end);
    return true;
}

// Names the folder to flush after a rename: "/a/b" gives "/a", "/a" gives "/", and a bare "a"
// gives ".", the working folder.
std::string ParentFolder(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// write may take fewer bytes than asked, so the loop moves on by what was taken and offers the
// rest. A signal that interrupts it before any byte is written (EINTR) means a retry. On false,
// errno still holds the reason and the caller must read it before any other system call. With size
// 0 nothing is written and data is not touched, so a null pointer from an empty vector is fine.
bool WriteFully(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

template <typename Container>
std::optional<Container> ReadWhole(const std::string& path) {
    std::error_code error;
    // Turns away folders and devices before opening. An empty regular file is different from a
    // failure: it gives an empty container, not nullopt.
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function.
    Container content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return content;
}

// Follows links when testing the kind, so a link to a folder counts as a folder. If the folder
// cannot be opened, error is set and the loop does not run.
std::vector<std::string> List(const std::string& folder, bool wantFolders) {
    std::vector<std::string> found;
    std::error_code error;
    fs::directory_iterator it(folder, error), end;
    for (; !error && it != end; it.increment(error)) {
        // Separate from the iteration's error, so that one entry whose kind cannot be read is
        // skipped and does not end the listing.
        std::error_code kindError;
        bool matches = wantFolders ? it->is_directory(kindError) : it->is_regular_file(kindError);
        if (matches) found.push_back(Join(folder, it->path().filename().string()));
    }
    // Directory order is unspecified; sorting makes the result repeatable.
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

std::string Join(std::string_view first, std::string_view second) {
    std::string joined(first);
    if (!joined.empty() && joined.back() != '/') joined += '/';
    joined += second;
    return joined;
}

// Follows links, so a link whose target is gone counts as absent; KindOf reports the same path as
// Link.
bool Exists(const std::string& path) {
    std::error_code error;
    return fs::exists(path, error);
}

bool FileExists(const std::string& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

bool DirectoryExists(const std::string& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

EntryKind KindOf(const std::string& path) {
    std::error_code error;
    // symlink_status looks at the link itself, so a dangling link still exists here and reaches
    // the Link test below.
    fs::file_status status = fs::symlink_status(path, error);
    if (error || !fs::exists(status)) return EntryKind::None;
    if (fs::is_symlink(status)) return EntryKind::Link;
    if (fs::is_directory(status)) return EntryKind::Folder;
    if (fs::is_regular_file(status)) return EntryKind::File;
    return EntryKind::Other;
}

std::optional<int64_t> FileSize(const std::string& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    auto size = fs::file_size(path, error);
    if (error) return std::nullopt;
    return static_cast<int64_t>(size);
}

std::optional<std::vector<uint8_t>> ReadAllBytes(const std::string& path) {
    return ReadWhole<std::vector<uint8_t>>(path);
}

std::optional<std::string> ReadAllText(const std::string& path) { return ReadWhole<std::string>(path); }

std::string TemporaryWriteName(std::string_view target) {
    // Relaxed order is enough: fetch_add alone gives each caller its own number, and no other data
    // is published through the counter.
    return std::string(target) + std::string(kTemporaryMark) + std::to_string(::getpid()) + "-" +
           std::to_string(temporaryCounter.fetch_add(1, std::memory_order_relaxed));
}

Status WriteAllBytes(const std::string& path, const void* data, size_t size) {
    if (path.empty()) return Platform::Fail("cannot write a file without a name");
    // Refused before anything is written; otherwise the whole content would go to disk only for
    // the rename to fail.
    if (DirectoryExists(path)) return Platform::Fail("cannot write " + path + ": it is a folder");
    // The temporary file lives in the target's folder so that the rename
    // stays within one file system and is atomic.
    std::string temporary = TemporaryWriteName(path);
    // O_EXCL makes the call fail if the name is already taken, so a leftover or a link there is
    // not written through. Since the rename puts this new file in place, the target ends up with
    // this mode (less the umask), not with that of the file it replaces.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        int error = errno;
        return Platform::Fail("cannot create " + temporary + ": " + ErrnoText(error), error);
    }
    // Reads errno first, because the close and unlink that follow may overwrite it. It holds fd by
    // reference and so sees when the descriptor has already been given up.
    auto fail = [&](const std::string& what) {
        int error = errno;
        if (fd >= 0) ::close(fd);
        ::unlink(temporary.c_str());
        return Platform::Fail(what + " " + temporary + ": " + ErrnoText(error), error);
    };
    if (!WriteFully(fd, static_cast<const uint8_t*>(data), size)) return fail("cannot write");
    // Must come before the rename. Otherwise a crash could leave the new name on disk with content
    // that had not yet arrived.
    if (::fsync(fd) != 0) return fail("cannot flush");
    int closing = fd;
    // Cleared before the close, so that fail does not close the number again if close reports an
    // error; by then another thread may have been given the same number.
    fd = -1;
    if (::close(closing) != 0) return fail("cannot close");
    // Replaces the name, not the old file's content: a link at path is itself replaced, and other
    // hard links to the old file keep the old content.
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        return Platform::Fail("cannot replace " + path + ": " + ErrnoText(error), error);
    }
    // Make the rename itself durable; a failure here leaves a complete file
    // either way, so it is not reported.
    int folder = ::open(ParentFolder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return {};
}

Status CopyFile(const std::string& from, const std::string& to) {
    if (to.empty()) return Platform::Fail("cannot write a file without a name");
    if (DirectoryExists(to)) return Platform::Fail("cannot write " + to + ": it is a folder");
    // Opened before the temporary file is made, so a missing source leaves nothing to clean up.
    int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) {
        int error = errno;
        return Platform::Fail("cannot open " + from + ": " + ErrnoText(error), error);
    }
    std::string temporary = TemporaryWriteName(to);
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        int error = errno;
        ::close(source);
        return Platform::Fail("cannot create " + temporary + ": " + ErrnoText(error), error);
    }
    // Takes the path to name, since a failure can concern the source or the temporary file. It
    // closes source as well, so it must not be used once source has been closed; the rename below
    // therefore handles its own failure.
    auto fail = [&](const std::string& what, const std::string& path) {
        int error = errno;
        ::close(source);
        if (fd >= 0) ::close(fd);
        ::unlink(temporary.c_str());
        return Platform::Fail(what + " " + path + ": " + ErrnoText(error), error);
    };
    // Blocks of 1 MiB: a file of 2.5 MiB takes reads of 1, 1 and 0.5 MiB when each read is full,
    // then one that returns 0 and ends the loop. Short reads are fine, since only the bytes got
    // are written.
    std::vector<uint8_t> block(1 << 20);
    for (;;) {
        ssize_t got = ::read(source, block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail("cannot read", from);
        if (got == 0) break;
        if (!WriteFully(fd, block.data(), static_cast<size_t>(got))) return fail("cannot write", temporary);
    }
    if (::fsync(fd) != 0) return fail("cannot flush", temporary);
    int closing = std::exchange(fd, -1);
    if (::close(closing) != 0) return fail("cannot close", temporary);
    ::close(source);
    if (::rename(temporary.c_str(), to.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        return Platform::Fail("cannot replace " + to + ": " + ErrnoText(error), error);
    }
    // Flushes the folder entry that the rename changed; as in WriteAllBytes, the outcome is not
    // reported.
    int folder = ::open(ParentFolder(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return {};
}

// Must stay in step with TemporaryWriteName, because DeleteInterruptedWrites deletes what this
// accepts. "a.bin.tmp-42-7" loses "7" and "-", then "42", then ".tmp-", and leaves "a.bin": true.
// "a.bin.tmp-42" fails, since no "-" with digits before it is left in the right place, and
// ".tmp-42-7" fails because no target name remains.
bool IsInterruptedWriteName(std::string_view fileName) {
    // "<target>.tmp-<pid>-<counter>", read from the end.
    std::string_view rest = fileName;
    if (!StripTrailingDigits(rest) || !rest.ends_with('-')) return false;
    rest.remove_suffix(1);
    if (!StripTrailingDigits(rest) || !rest.ends_with(kTemporaryMark)) return false;
    rest.remove_suffix(kTemporaryMark.size());
    // The explicit length 2 keeps the zero byte in the set; as a plain C string the set would end
    // after "/".
    return !rest.empty() && rest.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

Platform::Result<std::vector<std::string>> DeleteInterruptedWrites(const std::string& folder) {
    std::vector<std::string> deleted;
    // Qualified because the helper function Failure in this namespace hides the type of that name.
    std::optional<Platform::Failure> firstFailure;
    std::error_code error;
    fs::directory_iterator it(folder, error), end;
    if (error) {
        // A folder that does not exist holds no leftovers, so the empty list is a success.
        if (error == std::errc::no_such_file_or_directory) return deleted;
        return Platform::Fail("cannot list " + folder + ": " + error.message(), error.value());
    }
    for (; !error && it != end; it.increment(error)) {
        std::error_code kindError;
        // The writer makes regular files only: a link or a folder of that
        // name is someone else's.
        fs::file_status status = it->symlink_status(kindError);
        if (kindError || !fs::is_regular_file(status)) continue;
        std::string name = it->path().filename().string();
        if (!IsInterruptedWriteName(name)) continue;
        std::string path = Join(folder, name);
        if (::unlink(path.c_str()) == 0) {
            deleted.push_back(path);
        } else if (errno != ENOENT && !firstFailure) {
            int systemError = errno;
            firstFailure = Platform::Fail("cannot delete " + path + ": " + ErrnoText(systemError), systemError);
        }
    }
    // An error while stepping through the folder ends the loop above, and is reported unless a
    // failed delete came first.
    if (error && !firstFailure)
        firstFailure = Platform::Fail("cannot list " + folder + ": " + error.message(), error.value());
    if (firstFailure) return *firstFailure;
    std::sort(deleted.begin(), deleted.end());
    return deleted;
}

Status WriteAllBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    return WriteAllBytes(path, bytes.data(), bytes.size());
}

Status WriteAllText(const std::string& path, std::string_view text) {
    return WriteAllBytes(path, text.data(), text.size());
}

Status CreateDirectories(const std::string& path) {
    std::error_code error;
    fs::create_directories(path, error);
    if (error) return Failure("cannot create folder", path, error);
    // Follows links, so a link to an existing folder is accepted.
    if (!DirectoryExists(path)) return Platform::Fail("cannot create folder " + path + ": a file is in the way");
    return {};
}

Status DeleteFile(const std::string& path) {
    std::error_code error;
    // Looks at the link itself: a link to a folder passes the folder test below and is deleted as
    // a link, its target untouched.
    auto status = fs::symlink_status(path, error);
    if (error || !fs::exists(status)) return {};
    if (fs::is_directory(status)) return Platform::Fail("cannot delete file " + path + ": it is a folder");
    fs::remove(path, error);
    if (error) return Failure("cannot delete file", path, error);
    return {};
}

Status DeleteEmptyDirectory(const std::string& path) {
    std::error_code error;
    auto status = fs::symlink_status(path, error);
    if (error || !fs::exists(status)) return {};
    // A link to a folder is refused here, since its status is that of a link. A folder that still
    // has entries is refused by the remove below.
    if (!fs::is_directory(status)) return Platform::Fail("cannot delete folder " + path + ": not a folder");
    fs::remove(path, error);
    if (error) return Failure("cannot delete folder", path, error);
    return {};
}

Status DeleteDirectoryTree(const std::string& path) {
    std::error_code error;
    auto status = fs::symlink_status(path, error);
    if (error || !fs::exists(status)) return {};
    // Also removes a plain file or a link that stands at the path itself; the kind is not checked
    // first.
    fs::remove_all(path, error);
    if (error) return Failure("cannot delete folder", path, error);
    return {};
}

Status Move(const std::string& from, const std::string& to) {
    std::error_code error;
    // Works within one file system only: a target on another one fails with EXDEV, and nothing is
    // copied instead.
    fs::rename(from, to, error);
    if (error) return Failure("cannot move " + from + " to", to, error);
    // Make the rename durable in both folders; a failure here leaves the
    // move done either way, so it is not reported.
    for (const std::string& parent : {ParentFolder(from), ParentFolder(to)}) {
        int folder = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            ::fsync(folder);
            ::close(folder);
        }
    }
    return {};
}

Platform::Result<bool> LinkOrCopyFile(const std::string& from, const std::string& to) {
    // An existing target makes link fail with EEXIST. That is not among the errors that lead to a
    // copy, so it is reported and the target is not replaced.
    if (::link(from.c_str(), to.c_str()) == 0) return true;
    int error = errno;
    // A file system without hard links, or another file system: a copy.
    if (error == EPERM || error == EXDEV || error == EMLINK || error == ENOTSUP || error == ENOSYS) {
        if (Status copied = CopyFile(from, to); !copied) return copied.GetFailure();
        return false;
    }
    return Platform::Fail("cannot link " + from + " to " + to + ": " + ErrnoText(error), error);
}

std::vector<std::string> ListFiles(const std::string& folder) { return List(folder, false); }

std::vector<std::string> ListDirectories(const std::string& folder) { return List(folder, true); }

std::vector<std::string> ListFilesRecursive(const std::string& folder) {
    std::vector<std::string> found;
    std::error_code error;
    // Without the option to follow folder links, the walk does not descend into linked folders,
    // which also keeps it out of link cycles. A link to a regular file is still listed, because
    // the test below follows it.
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, error), end;
    for (; !error && it != end; it.increment(error)) {
        std::error_code kindError;
        if (it->is_regular_file(kindError)) found.push_back(it->path().generic_string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

float FreeDiskMegabytes(const std::string& path) {
    {
        // The inner scope releases the lock before statvfs, which may be slow.
        std::lock_guard lock(overrideMutex);
        if (freeSpaceOverride) return *freeSpaceOverride;
    }
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return 0.0f;
    // Multiplied as 64-bit integers before the conversion to float, so a narrow field type cannot
    // overflow. With 262144 available blocks of 4096 bytes this is 1073741824 bytes, which the
    // next line turns into 1024 megabytes.
    auto bytes = static_cast<float>(static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize));
    return bytes / 1024.0f / 1024.0f;
}

void SetFreeSpaceOverride(std::optional<float> megabytes) {
    // Passing nullopt ends the override, and FreeDiskMegabytes measures again.
    std::lock_guard lock(overrideMutex);
    freeSpaceOverride = megabytes;
}

Status CheckReadableFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        // The text leaves out the path, unlike the other failures here, so the caller has to name
        // the file.
        return Platform::Fail(std::strerror(code), code);
    }
    struct stat info {};
    // Opening a folder with O_RDONLY succeeds, so the kind has to be asked separately. Asking
    // through the descriptor describes what was opened, even if the path has since been replaced.
    const bool isFolder = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
    ::close(fd);
    if (isFolder) return Platform::Fail("a folder, not a file", EISDIR);
    return {};
}

}  // namespace Platform::FileSystem
