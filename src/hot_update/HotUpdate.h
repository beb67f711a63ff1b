#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hot_update/HotUpdateConfig.h"
#include "launch/Singleton.h"
#include "platform/engine/Routine.h"

namespace Framework::Inner {

// The code loader: fetches the game's code module "HotUpdate.dll" and the
// eight supplementary metadata files, one after another, from the
// persistent "HotUpdateDlls" folder when a copy is installed there, else
// from the package; hands the metadata to the code runtime, loads the module
// and calls the completion callback. A scene singleton kept for the life of
// the process; its loading run is a routine on this component. Main thread.
//
// A file from the persistent folder (the module or a metadata file) came
// with the hot update: it is used only when its bytes match the MD5 digest
// that the installed "HotUpdateConfig.json" lists for it in the
// "HotUpdateDlls" pack; otherwise the run ends as after a failed download,
// before any metadata or code reaches the runtime. The package's copies are
// trusted.
class HotUpdate : public Singleton<HotUpdate> {
public:
    // True once the game module has been loaded.
    bool IsInit() const { return isInit; }

    // The metadata file names, in loading order.
    static const std::vector<std::string>& AOTMetaAssemblyNames();

    // Starts a loading run when nothing is loaded yet or isOverwrite is set;
    // otherwise does nothing and the callback is never called. The callback
    // runs once, on the main thread, when the module is loaded; after a
    // failed run it is not called. A call while a run is still going is
    // ignored, so one run never overlaps another.
    void Init(bool isOverwrite, std::function<void()> initCompleteAction);

    // The package's read-only data folder: "jar:file://" + data path + "!/assets".
    static std::string GetAllPlatformStreamingAssetsRequestPath();

protected:
    void Awake() override;

private:
    std::string GetWebRequestPath(const std::string& assetName) const;
    Platform::Routine Init_IE();
    void LoadMetadataForAOTAssemblies(const std::string& aotDllName, const std::vector<uint8_t>& data);
    // The persistent "HotUpdateConfig.json"; none when missing or unreadable.
    static std::optional<HotUpdateConfig> ReadInstalledConfig();
    // True when the installed configuration lists dllName in the
    // "HotUpdateDlls" pack with the MD5 digest of these bytes; false (with an
    // error line) when there is no configuration, no such entry or the
    // digest differs.
    static bool IsListedFile(const std::optional<HotUpdateConfig>& installed, const std::string& dllName,
                             const std::vector<uint8_t>& data);
    // False (with an error line) when the bytes are no loadable module.
    bool LoadHotUpdateDllToAssembly(const std::string& dllName, const std::vector<uint8_t>& data);

    bool isInit = false;
    bool isRunning = false;
    std::function<void()> initCompleteAction;
};

}  // namespace Framework::Inner
