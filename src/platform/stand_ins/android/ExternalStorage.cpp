/*
 * Turns device paths into host paths by replacing the DeviceRoot prefix with a host folder, which
 * is looked up anew on each call, so a changed root applies to the next path.
 */
#include "platform/stand_ins/android/ExternalStorage.h"

#include <mutex>

#include "platform/engine/Engine.h"
#include "platform/os/fs/FileSystem.h"

namespace Platform {
namespace {

std::mutex rootMutex;  // guards configuredRoot
std::string configuredRoot;

}  // namespace

void ExternalStorage::SetRoot(std::string hostFolder) {
    std::lock_guard lock(rootMutex);
    configuredRoot = std::move(hostFolder);
}

std::string ExternalStorage::Root() {
    {
        std::lock_guard lock(rootMutex);
        if (!configuredRoot.empty()) return configuredRoot;
    }
    // The lock has ended by here, so rootMutex is not held while the engine is asked.
    Engine* engine = Engine::TryCurrent();
    std::string data = engine ? engine->App().persistentDataPath : std::string();
    // Never the current folder.
    if (data.empty()) return std::string();
    return FileSystem::Join(data, "ExternalStorage");
}

std::optional<std::string> ExternalStorage::ToHostPath(std::string_view devicePath) {
    // The prefix includes its final "/", so "/storage/emulated/0" alone gives none.
    if (devicePath.substr(0, DeviceRoot.size()) != DeviceRoot) return std::nullopt;
    if (devicePath.find('\0') != std::string_view::npos) return std::nullopt;
    std::string root = Root();
    if (root.empty()) return std::nullopt;
    std::string_view rest = devicePath.substr(DeviceRoot.size());
    // A trailing "/" names the folder itself.
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    if (rest.empty()) return root;
    size_t start = 0;
    for (;;) {
        size_t end = rest.find('/', start);
        auto part = rest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // "DCIM/a.png" passes as "DCIM" and "a.png". Only one trailing "/" was removed above, so
        // "DCIM//" still has an empty last part and is refused.
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return FileSystem::Join(root, rest);
}

}  // namespace Platform
