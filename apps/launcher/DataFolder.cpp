#include "DataFolder.h"

#include <cstdlib>
#include <filesystem>

namespace {

std::optional<std::filesystem::path> AbsoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    std::filesystem::path path(value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

}  // namespace

std::optional<std::string> DefaultDataFolder(const std::string& appName) {
    if (auto dataHome = AbsoluteVariable("XDG_DATA_HOME")) return (*dataHome / appName).lexically_normal().string();
    if (auto home = AbsoluteVariable("HOME")) return (*home / ".local" / "share" / appName).lexically_normal().string();
    return std::nullopt;
}
