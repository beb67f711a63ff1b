#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/Result.h"
#include "platform/os/fs/Directory.h"
#include "platform/os/fs/WritableFile.h"

namespace Framework::Inner {

// The folder an extraction writes into. Every path is resolved from the
// folder's own descriptor one part at a time without following symbolic
// links, so no entry name and no link already in the folder can lead a write
// outside it. Belongs to one extraction on one thread.
//
// A failure carries the system's errno where the system refused (a full or
// read-only disk, a missing folder), so the caller can tell the disk's
// faults from the archive's.
class OutputFolder {
public:
    OutputFolder() = default;
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    // Creates the folder (with missing parents) if needed and opens it. The
    // folder itself may be reached through a link: the caller chose it.
    Platform::Status Open(const std::string& path);

    // Succeeds when the entry name may be written: not absolute, no ".." part.
    static Platform::Status CheckName(const std::string& name);

    // Bytes free for this user on the folder's file system. Only after Open.
    Platform::Result<uint64_t> AvailableBytes() const;
    // The bytes that creating the file of this entry name would free first:
    // the size of a plain file standing there (never a link's target), else
    // 0. Only after Open.
    uint64_t BytesInPlace(const std::string& name) const;

    // Creates the folder named by a directory entry, with missing parents.
    Platform::Status MakeDirectory(const std::string& name);
    // Creates or truncates the file named by a file entry, for the caller to
    // write and close. Its folder must exist already.
    Platform::Result<Platform::FileSystem::WritableFile> CreateFile(const std::string& name);
    // Renames the file from over the file to, both named from the folder
    // and in the same subfolder: the new file takes the place at once.
    Platform::Status Replace(const std::string& from, const std::string& to);
    // Deletes the file (never a link's target); ok when there is none.
    Platform::Status Remove(const std::string& name);

private:
    // The folder rel (parts separated by "/") below the root; valid until
    // the next call.
    Platform::Result<const Platform::FileSystem::Directory*> OpenFolder(const std::string& rel, bool create);

    Platform::FileSystem::Directory root;
    std::string rootPath;
    // The folder of the last file created, reused while entries of one
    // folder follow each other.
    std::string cachedRel;
    std::optional<Platform::FileSystem::Directory> cachedFolder;
};

}  // namespace Framework::Inner
