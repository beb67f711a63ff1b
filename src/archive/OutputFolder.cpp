#include "archive/OutputFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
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

std::string Describe(const std::string& name, int code) {
    if (code == ELOOP || code == ENOTDIR) return name + ": the path passes through a symbolic link or a file";
    return name + ": " + std::strerror(code);
}

}  // namespace

OutputFolder::~OutputFolder() {
    if (cachedFolder >= 0 && cachedFolder != root) ::close(cachedFolder);
    if (root >= 0) ::close(root);
}

bool OutputFolder::Open(const std::string& path, std::string& error) {
    std::error_code code;
    std::filesystem::create_directories(path, code);
    if (code) {
        error = path + ": " + code.message();
        return false;
    }
    root = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

std::string OutputFolder::CheckName(const std::string& name) {
    if (name.front() == '/' || name.front() == '\\' ||
        (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))) {
        return name + ": an absolute path is not extracted";
    }
    for (const std::string& part : SplitParts(name)) {
        if (part == "..") return name + ": a path outside the output folder is not extracted";
    }
    return {};
}

int OutputFolder::OpenFolder(const std::string& rel, bool create, std::string& error) {
    if (!create && cachedFolder >= 0 && rel == cachedRel) return cachedFolder;
    int folder = root;
    for (const std::string& part : SplitParts(rel)) {
        if (create && ::mkdirat(folder, part.c_str(), 0755) != 0 && errno != EEXIST) {
            error = Describe(rel, errno);
            if (folder != root) ::close(folder);
            return -1;
        }
        const int next = ::openat(folder, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int savedErrno = errno;
        if (folder != root) ::close(folder);
        if (next < 0) {
            error = Describe(rel, savedErrno == ENOENT ? ENOENT : savedErrno);
            return -1;
        }
        folder = next;
    }
    if (cachedFolder >= 0 && cachedFolder != root) ::close(cachedFolder);
    cachedFolder = folder;
    cachedRel = rel;
    return folder;
}

bool OutputFolder::MakeDirectory(const std::string& name, std::string& error) {
    return OpenFolder(name, true, error) >= 0;
}

int OutputFolder::CreateFile(const std::string& name, std::string& error) {
    const std::size_t slash = name.find_last_of('/');
    const std::string rel = slash == std::string::npos ? std::string() : name.substr(0, slash);
    const std::string leaf = slash == std::string::npos ? name : name.substr(slash + 1);
    if (leaf.empty() || leaf == "." || leaf == "..") {
        error = name + ": not a file name";
        return -1;
    }
    const int folder = OpenFolder(rel, false, error);
    if (folder < 0) return -1;
    const int file = ::openat(folder, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (file < 0) {
        error = Describe(name, errno);
        return -1;
    }
    return file;
}

}  // namespace Framework::Inner
