#pragma once

// A fresh folder under the system's temporary folder for one test, removed
// with everything in it when the object goes.

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace TestSupport {

// Who may read the folder. A server run as a child process (nginx workers
// may run as another user) needs ReadableByAll.
enum class FolderAccess { OwnerOnly, ReadableByAll };

class TempFolder {
public:
    // The folder's name starts with the tag; a "/" in the tag (as in the
    // names of parameterized tests) becomes "_". Throws when no folder can
    // be made.
    explicit TempFolder(std::string tag = "launcher", FolderAccess access = FolderAccess::OwnerOnly) {
        for (char& c : tag)
            if (c == '/') c = '_';
        std::string pattern = (std::filesystem::temp_directory_path() / (tag + "-XXXXXX")).string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = buffer.data();
        if (access == FolderAccess::ReadableByAll) {
            using std::filesystem::perms;
            std::filesystem::permissions(path, perms::owner_all | perms::group_read | perms::group_exec |
                                                   perms::others_read | perms::others_exec);
        }
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return path; }
    std::string Text() const { return path.string(); }
    // A path inside the folder, as text.
    std::string operator/(std::string_view relative) const { return (path / relative).string(); }

private:
    std::filesystem::path path;
};

}  // namespace TestSupport
