/*
 * Checks and tidies folder names purely as text, without consulting the disk.
 */
#include "capture/FolderName.h"

namespace Framework::Inner {

bool IsContainedFolderName(std::string_view name) {
    if (!name.empty() && (name.front() == '/' || name.front() == '\\')) return false;
    if (name.find('\0') != std::string_view::npos) return false;
    size_t start = 0;
    for (;;) {
        size_t end = name.find_first_of("/\\", start);
        auto part = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Whole parts are compared, so "a/../b" fails but "a..b" passes, as does an empty name.
        if (part == "." || part == "..") return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

std::string WithoutEmptyParts(std::string_view name) {
    std::string kept;
    size_t start = 0;
    while (start <= name.size()) {
        // Only "/" splits here; a backslash stays inside its part. "/a//b/" becomes "a/b", and
        // "///" becomes empty.
        size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        if (end > start) {
            if (!kept.empty()) kept += '/';
            kept += name.substr(start, end - start);
        }
        start = end + 1;
    }
    return kept;
}

}  // namespace Framework::Inner
