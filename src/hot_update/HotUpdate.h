#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hot_update/HotUpdateConfig.h"
#include "launch/Singleton.h"
#include "platform/base/Result.h"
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
    // The folder of the code files, in the package and in the persistent
    // data folder (where the pack of that name is installed).
    static constexpr const char* CodeFolderName = "HotUpdateDlls";

    // True once the game module has been loaded.
    bool IsInit() const { return isInit; }

    // The metadata file names, in loading order.
    static const std::vector<std::string>& AOTMetaAssemblyNames();
    // Every file a run loads: "HotUpdate.dll", then the metadata files.
    static const std::vector<std::string>& CodeFileNames();

    // Starts a loading run when nothing is loaded yet or isOverwrite is set;
    // otherwise does nothing and the callback is never called. The callback
    // runs once, on the main thread, when the module is loaded; after a
    // failed run it is not called. A call while a run is still going is
    // ignored, so one run never overlaps another.
    void Init(bool isOverwrite, std::function<void()> initCompleteAction);
    // The same; a run that fails calls initFailedAction instead, once, on the
    // main thread, with the reason (a file that could not be fetched, one
    // the installed configuration does not list, a module that does not
    // load).
    void Init(bool isOverwrite, std::function<void()> initCompleteAction,
              std::function<void(const std::string& reason)> initFailedAction);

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
    // Success when the installed configuration lists dllName in the
    // "HotUpdateDlls" pack with the MD5 digest of these bytes; the reason
    // (also logged as an error) when there is no configuration, no such
    // entry or the digest differs.
    static Platform::Status IsListedFile(const std::optional<HotUpdateConfig>& installed, const std::string& dllName,
                                         const std::vector<uint8_t>& data);
    // The reason (also logged as an error) when the bytes are no loadable
    // module.
    Platform::Status LoadHotUpdateDllToAssembly(const std::string& dllName, const std::vector<uint8_t>& data);
    // Ends a failed run: IsInit stays false, the failure callback is called.
    void Failed(const std::string& reason);

    bool isInit = false;
    bool isRunning = false;
    std::function<void()> initCompleteAction;
    std::function<void(const std::string& reason)> initFailedAction;
};

}  // namespace Framework::Inner
