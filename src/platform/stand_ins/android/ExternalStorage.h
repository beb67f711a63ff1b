#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Platform {

// The device's shared external storage ("/storage/emulated/0/", where the
// gallery's DCIM folder lives). This machine has no such folder, so device
// paths under that root are mapped to a host folder: by default the folder
// "ExternalStorage" in the app's persistent data folder, or the folder given
// to SetRoot. Main thread for SetRoot; the rest any thread.
class ExternalStorage {
public:
    static constexpr std::string_view DeviceRoot = "/storage/emulated/0/";

    // An empty folder brings back the default.
    static void SetRoot(std::string hostFolder);
    // The empty text when there is no folder: none was set and the engine
    // has no persistent data folder (never the current folder).
    static std::string Root();

    // The host path of a device path under DeviceRoot. None when the path is
    // not under it or would leave it (an empty, "." or ".." part), or when
    // there is no root folder.
    static std::optional<std::string> ToHostPath(std::string_view devicePath);
};

}  // namespace Platform
