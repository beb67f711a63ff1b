/*
 * Keeps an extraction's file work beneath one root directory, naming everything by slash-separated
 * paths relative to it. Open must succeed first, since it sets both the directory handle and the
 * path text the other methods start from. Creating, renaming and removing go through OpenFolder,
 * which yields a directory handle and remembers the last one, so successive files in one folder
 * share it. BytesInPlace instead builds an ordinary path from the root's text. Failures come back
 * as values that carry the name concerned and the system's error code.
 */
#include "archive/OutputFolder.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace Framework::Inner {
namespace {

using Platform::FileSystem::Directory;

// Drops empty and "." parts, so "a//./b/" gives "a" and "b", while "" and "./" give none. ".." is
// kept for CheckName to find.
std::vector<std::string> SplitParts(const std::string& rel) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // At the last part end is rel.size(), so start becomes size + 1 and the loop stops.
    while (start <= rel.size()) {
        std::size_t end = rel.find('/', start);
        if (end == std::string::npos) end = rel.size();
        std::string part = rel.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

// The code is passed on unchanged because callers still test it, as Remove does for ENOENT.
Platform::Failure Describe(const std::string& name, const Platform::Failure& failure) {
    const int code = failure.systemError;
    if (code == ELOOP || code == ENOTDIR) {
        return Platform::Fail(name + ": the path passes through a symbolic link or a file", code);
    }
    return Platform::Fail(name + ": " + failure.text, code);
}

}  // namespace

Platform::Status OutputFolder::Open(const std::string& path) {
    Platform::Result<Directory> opened = Directory::Open(path);
    if (!opened) return Platform::Fail(path + ": " + opened.Error(), opened.SystemError());
    root = std::move(*opened);
    rootPath = path;
    return {};
}

Platform::Status OutputFolder::CheckName(const std::string& name) {
    if (name.empty()) return Platform::Fail("an entry without a name is not extracted");
    // Drive prefixes such as "C:" count as absolute on every platform. The cast matters because
    // isalpha is undefined for negative char values.
    if (name.front() == '/' || name.front() == '\\' ||
        (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))) {
        return Platform::Fail(name + ": an absolute path is not extracted");
    }
    // Only a whole part equal to ".." is refused: "a/../b" fails, "a..b/c" passes.
    for (const std::string& part : SplitParts(name)) {
        if (part == "..") return Platform::Fail(name + ": a path outside the output folder is not extracted");
    }
    return {};
}

Platform::Result<uint64_t> OutputFolder::AvailableBytes() const {
    Platform::Result<uint64_t> available = root.AvailableBytes();
    if (!available) return Platform::Fail("free space: " + available.Error(), available.SystemError());
    return available;
}

uint64_t OutputFolder::BytesInPlace(const std::string& name) const {
    if (!CheckName(name)) return 0;
    std::filesystem::path place(rootPath);
    for (const std::string& part : SplitParts(name)) place /= part;
    std::error_code error;
    // symlink_status does not follow a link in the last part, so a link counts as 0 bytes, as do a
    // missing file, a directory and an error.
    std::filesystem::file_status status = std::filesystem::symlink_status(place, error);
    if (error || !std::filesystem::is_regular_file(status)) return 0;
    std::uintmax_t size = std::filesystem::file_size(place, error);
    return error ? 0 : static_cast<uint64_t>(size);
}

// The pointer refers to root or to the single cached folder, so a later call that opens another
// folder replaces what it points to. Use it before calling again.
Platform::Result<const Directory*> OutputFolder::OpenFolder(const std::string& rel, bool create) {
    if (SplitParts(rel).empty()) return &root;
    if (!create && cachedFolder && rel == cachedRel) return &*cachedFolder;
    Platform::Result<Directory> folder =
        root.OpenFolder(rel, create ? Directory::Creation::Create : Directory::Creation::OpenOnly);
    if (!folder) return Describe(rel, folder.GetFailure());
    cachedFolder = std::move(*folder);
    cachedRel = rel;
    return &*cachedFolder;
}

Platform::Status OutputFolder::MakeDirectory(const std::string& name) {
    Platform::Result<const Directory*> folder = OpenFolder(name, true);
    if (!folder) return folder.GetFailure();
    return {};
}

Platform::Result<Platform::FileSystem::WritableFile> OutputFolder::CreateFile(const std::string& name) {
    const std::size_t slash = name.find_last_of('/');
    const std::string rel = slash == std::string::npos ? std::string() : name.substr(0, slash);
    const std::string leaf = slash == std::string::npos ? name : name.substr(slash + 1);
    // A name ending in a slash, such as "a/", leaves an empty leaf and is refused here.
    if (leaf.empty() || leaf == "." || leaf == "..") return Platform::Fail(name + ": not a file name");
    // The parent folder must already exist; it is not created here.
    Platform::Result<const Directory*> folder = OpenFolder(rel, false);
    if (!folder) return folder.GetFailure();
    Platform::Result<Platform::FileSystem::WritableFile> file = (*folder)->CreateFile(leaf);
    if (!file) return Describe(name, file.GetFailure());
    return file;
}

namespace {

// The folder part and the file part of an entry name.
std::pair<std::string, std::string> SplitLeaf(const std::string& name) {
    const std::size_t slash = name.find_last_of('/');
    if (slash == std::string::npos) return {std::string(), name};
    return {name.substr(0, slash), name.substr(slash + 1)};
}

}  // namespace

Platform::Status OutputFolder::Replace(const std::string& from, const std::string& to) {
    auto [fromRel, fromLeaf] = SplitLeaf(from);
    auto [toRel, toLeaf] = SplitLeaf(to);
    // The folder texts must match exactly, since one directory handle serves both names: "a/x.tmp"
    // to "a/x" passes, "a/x" to "b/x" fails.
    if (fromRel != toRel) return Platform::Fail(to + ": not beside " + from);
    Platform::Result<const Directory*> folder = OpenFolder(toRel, false);
    if (!folder) return folder.GetFailure();
    if (Platform::Status renamed = (*folder)->Rename(fromLeaf, toLeaf); !renamed)
        return Describe(to, renamed.GetFailure());
    return {};
}

Platform::Status OutputFolder::Remove(const std::string& name) {
    auto [rel, leaf] = SplitLeaf(name);
    Platform::Result<const Directory*> folder = OpenFolder(rel, false);
    if (!folder) {
        // Without its folder the file cannot exist either, so there is nothing to remove and this
        // counts as success.
        if (folder.SystemError() == ENOENT) return {};
        return folder.GetFailure();
    }
    if (Platform::Status removed = (*folder)->Remove(leaf); !removed) return Describe(name, removed.GetFailure());
    return {};
}

}  // namespace Framework::Inner
