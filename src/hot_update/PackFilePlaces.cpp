#include "hot_update/PackFilePlaces.h"

#include <string>

#include "platform/base/Log.h"
#include "platform/os/fs/FileSystem.h"

namespace Framework::Inner {
namespace {

namespace fs = Platform::FileSystem;

// The parts of a file's name inside its pack; none when the name could lead
// outside the pack's folder.
std::vector<std::string> PartsInside(const std::string& name) {
    std::vector<std::string> parts;
    if (name.empty() || name.front() == '/' || name.front() == '\\') return {};
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(start, end - start);
        if (part == "..") return {};
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

Platform::Status Remove(const std::string& path, fs::EntryKind kind) {
    Platform::Log::Error("[GameEntry]: 资源文件的位置被占用，删除：" + path);
    Platform::Status removed = kind == fs::EntryKind::Folder ? fs::DeleteDirectoryTree(path) : fs::DeleteFile(path);
    if (!removed) Platform::Log::Error("[GameEntry]: " + removed.Error());
    return removed;
}

}  // namespace

Platform::Status ClearPlacesOfFiles(const std::string& packFolder, const std::vector<File2MD5Code>& files) {
    Platform::Status first;
    if (fs::KindOf(packFolder) != fs::EntryKind::Folder) return first;
    for (const File2MD5Code& file : files) {
        std::vector<std::string> parts = PartsInside(file.fileName);
        std::string path = packFolder;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            path = fs::Join(path, parts[i]);
            const fs::EntryKind kind = fs::KindOf(path);
            if (kind == fs::EntryKind::None) break;
            const bool last = i + 1 == parts.size();
            // A real folder on the way is walked into; a regular file in the
            // file's own place is the verification's business. Anything else
            // (a folder, a link, a pipe that would hold the unpacking's open)
            // is in the way.
            if (!last && kind == fs::EntryKind::Folder) continue;
            if (last && kind == fs::EntryKind::File) break;
            Platform::Status removed = Remove(path, kind);
            if (!removed && first) first = removed;
            break;
        }
    }
    return first;
}

}  // namespace Framework::Inner
