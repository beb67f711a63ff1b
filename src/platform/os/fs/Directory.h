#pragma once

// An open folder that creates and opens only beneath itself: the folder an
// unpacking writes into. Every path below it is walked from its own
// descriptor one part at a time without following symbolic links, so no name
// and no link already in the folder can lead outside it.
//
//   Result<Directory> pack = Directory::Open(packFolder);
//   Result<Directory> sub = pack->OpenFolder("a/b", Directory::Creation::Create);
//   Result<WritableFile> file = sub->CreateFile("f.bin");
//
// Ownership: a Directory owns its descriptor alone (close-on-exec). It is
// move-only; the moved-from object is closed. A folder opened beneath it is
// an independent Directory that may outlive it.
//
// Failures carry the system's errno, and as text only the system's
// description: the caller names the path. A folder part that is a symbolic
// link or a file fails with ENOTDIR or ELOOP (the system chooses), a file
// that is a link with ELOOP. One thread at a time.

#include <cstdint>
#include <string>

#include "platform/base/Result.h"
#include "platform/os/fs/WritableFile.h"

namespace Platform::FileSystem {

class Directory {
public:
    enum class Creation { OpenOnly, Create };

    Directory() = default;
    ~Directory();
    Directory(Directory&& other) noexcept;
    Directory& operator=(Directory&& other) noexcept;
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;

    // Creates the folder with missing parents if needed, and opens it. The
    // path itself may pass through links: the caller chose it.
    static Result<Directory> Open(const std::string& path);

    bool IsOpen() const { return fd >= 0; }

    // The folder at rel (parts separated by "/"; empty parts and "." are
    // skipped), beneath this one. With Create, missing parts are made (mode
    // 0755) on the way. An absolute rel or a ".." part fails with EINVAL.
    Result<Directory> OpenFolder(const std::string& rel, Creation creation) const;
    // Creates or truncates the file of this name (one part, no "/") directly
    // in this folder, mode 0644, never through a link.
    Result<WritableFile> CreateFile(const std::string& name) const;
    // Renames the file from over the file to, both directly in this folder
    // (one part each): to takes the new content at once. Links are renamed,
    // never followed.
    Status Rename(const std::string& from, const std::string& to) const;
    // Deletes the file (or link, never its target) of this name directly in
    // this folder; ok when there is none.
    Status Remove(const std::string& name) const;
    // Bytes free for this user on the folder's file system.
    Result<uint64_t> AvailableBytes() const;

private:
    explicit Directory(int fd) : fd(fd) {}

    int fd = -1;
};

}  // namespace Platform::FileSystem
