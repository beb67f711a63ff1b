/*
 * Turns the launcher's yes-or-no name checks into a phrase that says what is wrong, or none for an
 * accepted name. The checks run first and decide alone; the tests after them only choose the
 * wording, ending in a general phrase when nothing more exact fits.
 */
#include "Names.h"

#include <cctype>

#include "archive/OutputFolder.h"
#include "hot_update/HotUpdateConfig.h"
#include "platform/os/json/Json.h"

namespace LauncherPack {

std::optional<std::string> PackNameRefusal(const std::string& name) {
    if (Framework::Inner::IsSafeAssetName(name)) return std::nullopt;
    if (name.empty()) return "an empty name";
    if (name == "." || name == "..") return "not a folder's name";
    if (name.find('\0') != std::string::npos) return "a NUL character";
    if (name.find_first_of("/\\") != std::string::npos) return "a path, not a folder's name";
    return "a name the launcher keeps for its own files";
}

std::optional<std::string> FileNameRefusal(const std::string& name) {
    bool configAccepts = Framework::Inner::IsSafePackFileName(name);
    bool unpackingAccepts = static_cast<bool>(Framework::Inner::OutputFolder::CheckName(name));
    if (configAccepts && unpackingAccepts) return std::nullopt;
    if (name.empty()) return "an empty name";
    if (name.find('\0') != std::string::npos) return "a NUL character";
    if (name.front() == '/' || name.front() == '\\') return "an absolute path";
    // isalpha takes no negative values, which a plain char above 127 may be, hence the cast.
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
        return "an absolute path (a drive letter)";
    // Looks at each part between slashes of either kind: "a/../b" is caught at its second part,
    // while "a/..b" is not, since only a part equal to ".." counts.
    size_t start = 0;
    for (;;) {
        size_t end = name.find_first_of("/\\", start);
        if (name.substr(start, end == std::string::npos ? std::string::npos : end - start) == "..")
            return "a path outside its pack's folder";
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (!configAccepts) return "not a file's name (it ends in a folder)";
    return "a name the launcher's unpacking refuses";
}

std::string Quoted(const std::string& text) { return Platform::Json::Dump(Platform::Json::Value(text)); }

}  // namespace LauncherPack
