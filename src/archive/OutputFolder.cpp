#include "archive/OutputFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace Framework::Inner {
namespace {

std::vector<std::string> SplitParts(const std::string& rel) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= rel.size()) {
        std::size_t end = rel.find('/', start);
        if (end == std::string::npos) end = rel.size();
        std::string part = rel.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

Platform::Failure Describe(const std::string& name, int code) {
    if (code == ELOOP || code == ENOTDIR) {
        return Platform::Fail(name + ": the path passes through a symbolic link or a file", code);
    }
    return Platform::Fail(name + ": " + std::strerror(code), code);
}

}  // namespace

OutputFolder::~OutputFolder() {
    if (cachedFolder >= 0 && cachedFolder != root) ::close(cachedFolder);
    if (root >= 0) ::close(root);
}

Platform::Status OutputFolder::Open(const std::string& path) {
    std::error_code code;
    std::filesystem::create_directories(path, code);
    if (code) {
        const int systemError = code.category() == std::generic_category() ? code.value() : 0;
        return Platform::Fail(path + ": " + code.message(), systemError);
    }
    root = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return Platform::Fail(path + ": " + std::strerror(errno), errno);
    return {};
}

Platform::Status OutputFolder::CheckName(const std::string& name) {
    if (name.empty()) return Platform::Fail("an entry without a name is not extracted");
    if (name.front() == '/' || name.front() == '\\' ||
        (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))) {
        return Platform::Fail(name + ": an absolute path is not extracted");
    }
    for (const std::string& part : SplitParts(name)) {
        if (part == "..") return Platform::Fail(name + ": a path outside the output folder is not extracted");
    }
    return {};
}

Platform::Result<uint64_t> OutputFolder::AvailableBytes() const {
    struct statvfs info {};
    if (::fstatvfs(root, &info) != 0) return Platform::Fail(std::string("free space: ") + std::strerror(errno), errno);
    return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

Platform::Result<int> OutputFolder::OpenFolder(const std::string& rel, bool create) {
    if (!create && cachedFolder >= 0 && rel == cachedRel) return cachedFolder;
    int folder = root;
    for (const std::string& part : SplitParts(rel)) {
        if (create && ::mkdirat(folder, part.c_str(), 0755) != 0 && errno != EEXIST) {
            const int savedErrno = errno;
            if (folder != root) ::close(folder);
            return Describe(rel, savedErrno);
        }
        const int next = ::openat(folder, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int savedErrno = errno;
        if (folder != root) ::close(folder);
        if (next < 0) return Describe(rel, savedErrno);
        folder = next;
    }
    if (cachedFolder >= 0 && cachedFolder != root) ::close(cachedFolder);
    cachedFolder = folder;
    cachedRel = rel;
    return folder;
}

Platform::Status OutputFolder::MakeDirectory(const std::string& name) {
    Platform::Result<int> folder = OpenFolder(name, true);
    if (!folder) return folder.GetFailure();
    return {};
}

Platform::Result<int> OutputFolder::CreateFile(const std::string& name) {
    const std::size_t slash = name.find_last_of('/');
    const std::string rel = slash == std::string::npos ? std::string() : name.substr(0, slash);
    const std::string leaf = slash == std::string::npos ? name : name.substr(slash + 1);
    if (leaf.empty() || leaf == "." || leaf == "..") return Platform::Fail(name + ": not a file name");
    Platform::Result<int> folder = OpenFolder(rel, false);
    if (!folder) return folder.GetFailure();
    const int file = ::openat(*folder, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (file < 0) return Describe(name, errno);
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
    if (fromRel != toRel || toLeaf.empty() || toLeaf == "." || toLeaf == "..") {
        return Platform::Fail(to + ": not a file name beside " + from);
    }
    Platform::Result<int> folder = OpenFolder(toRel, false);
    if (!folder) return folder.GetFailure();
    if (::renameat(*folder, fromLeaf.c_str(), *folder, toLeaf.c_str()) != 0) return Describe(to, errno);
    return {};
}

Platform::Status OutputFolder::Remove(const std::string& name) {
    auto [rel, leaf] = SplitLeaf(name);
    if (leaf.empty() || leaf == "." || leaf == "..") return Platform::Fail(name + ": not a file name");
    Platform::Result<int> folder = OpenFolder(rel, false);
    if (!folder) {
        if (folder.SystemError() == ENOENT) return {};
        return folder.GetFailure();
    }
    if (::unlinkat(*folder, leaf.c_str(), 0) != 0 && errno != ENOENT) return Describe(name, errno);
    return {};
}

}  // namespace Framework::Inner
