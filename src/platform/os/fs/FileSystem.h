#pragma once

// The device's file system: paths, whole files, folders and free space.
//
// Paths are plain UTF-8 texts joined with "/". Every function is synchronous,
// keeps no state of its own (except the free-space override) and may be
// called from any thread; two threads writing the same file at once is the
// callers' problem.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Result.h"

namespace Platform::FileSystem {

// The outcome of an operation that changes the disk: success, or a readable
// reason ("cannot open /x/y.tmp: Permission denied") with the system's error
// where there is one.
using Status = Platform::Status;

// Joins two parts with "/", unless the first is empty or already ends with
// one. The second part is taken as it is (no normalisation).
std::string Join(std::string_view first, std::string_view second);

template <typename... Rest>
std::string Join(std::string_view first, std::string_view second, std::string_view third, Rest&&... rest) {
    return Join(Join(first, second), third, std::forward<Rest>(rest)...);
}

bool Exists(const std::string& path);      // a file or a folder
bool FileExists(const std::string& path);  // a regular file (or a link to one)
bool DirectoryExists(const std::string& path);

// What stands at a path, a link at its last part not followed.
enum class EntryKind { None, File, Folder, Link, Other };
EntryKind KindOf(const std::string& path);

// Size of a regular file in bytes; none if it is not one.
std::optional<int64_t> FileSize(const std::string& path);

// The whole content of a file; none if it cannot be read.
std::optional<std::vector<uint8_t>> ReadAllBytes(const std::string& path);
std::optional<std::string> ReadAllText(const std::string& path);

// Writes a whole file by atomic replace: the content goes to a temporary
// file in the same folder, is flushed to the disk (fsync), and is renamed
// over the target. A crash mid-write leaves either the old file or the new
// one, never a truncated one. The folder must exist. On failure the target
// is unchanged and the temporary file is removed.
Status WriteAllBytes(const std::string& path, const void* data, size_t size);
Status WriteAllBytes(const std::string& path, const std::vector<uint8_t>& bytes);
Status WriteAllText(const std::string& path, std::string_view text);
// Copies a file by the same atomic replace, streamed in blocks (the file is
// never held whole in memory): the copy goes to a temporary file beside the
// target, is flushed to the disk, renamed over it, and the folder is flushed.
// A crash leaves the old target or the whole copy. On failure the target is
// unchanged and the temporary file is removed.
Status CopyFile(const std::string& from, const std::string& to);

// The temporary file of a write is named by its target: the target's name,
// ".tmp-", the writing process's id, "-", and a counter of the process
// ("HotUpdateConfig.json.tmp-4242-7"). A write killed before its rename
// leaves that file behind. True when a bare file name (no folder) has this
// form, with a target name before ".tmp-" and decimal digits for both
// numbers.
bool IsInterruptedWriteName(std::string_view fileName);
// A new temporary name of that form for a write of target (a name or a
// path), for writers of their own that rename into place.
std::string TemporaryWriteName(std::string_view target);
// Deletes the regular files directly in the folder whose names have that
// form: the leftovers of writes killed before their rename. Nothing else is
// touched: no folder, no file in a subfolder, no file of another name. Only
// call it while no write into that folder is under way. The full paths
// deleted, sorted; a failure names the first file that could not be deleted
// (the others are deleted all the same).
Platform::Result<std::vector<std::string>> DeleteInterruptedWrites(const std::string& folder);

// Creates the folder and any missing parents; ok if it already exists.
Status CreateDirectories(const std::string& path);
// Deletes one file; ok if there was none.
Status DeleteFile(const std::string& path);
// Deletes a folder that must be empty; ok if there was none.
Status DeleteEmptyDirectory(const std::string& path);
// Deletes a folder with everything in it; ok if there was none. Symbolic
// links inside are removed, never followed.
Status DeleteDirectoryTree(const std::string& path);
// Renames a file or folder, replacing a file at the target; the rename is
// flushed to the disk in both folders.
Status Move(const std::string& from, const std::string& to);
// Makes "to" a second name of the file "from" (a hard link), so that it
// costs no room; where the file system cannot (no hard links, another file
// system), copies it by CopyFile. True when linked, false when copied. The
// target must not exist. A caller must never write into a linked file in
// place: that would change both names' content.
Platform::Result<bool> LinkOrCopyFile(const std::string& from, const std::string& to);

// Full paths (folder joined with the name) of the regular files directly in
// a folder, sorted by name; empty if the folder does not exist.
std::vector<std::string> ListFiles(const std::string& folder);
// Full paths of every regular file below a folder, at any depth, sorted.
std::vector<std::string> ListFilesRecursive(const std::string& folder);
// Full paths of the folders directly in a folder, sorted by name.
std::vector<std::string> ListDirectories(const std::string& folder);

// Free space, in megabytes (bytes as a 32-bit float divided by 1024 twice),
// of the file system that holds the path, as available to this user; the
// path must exist. 0 when it cannot be measured. Tests fix the answer with
// SetFreeSpaceOverride.
float FreeDiskMegabytes(const std::string& path);
// While set, FreeDiskMegabytes answers this value for every path.
void SetFreeSpaceOverride(std::optional<float> megabytes);

// Whether this process can open the path for reading as a file, without
// reading it; the failure gives the reason ("No such file or directory",
// "Permission denied", "a folder, not a file").
Status CheckReadableFile(const std::string& path);

}  // namespace Platform::FileSystem
