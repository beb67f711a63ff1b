#include "hot_update/HotUpdate.h"

#include <map>
#include <memory>
#include <optional>

#include "download/Download.h"
#include "hot_update/HotUpdateConfig.h"
#include "platform/base/Log.h"
#include "platform/engine/Engine.h"
#include "platform/engine/runtime/CodeRuntime.h"
#include "platform/engine/web/WebRequest.h"
#include "platform/os/crypto/Md5.h"
#include "platform/os/fs/FileSystem.h"

namespace Framework::Inner {

namespace {

constexpr const char* kCodeFolderName = HotUpdate::CodeFolderName;
constexpr const char* kGameModuleName = "HotUpdate.dll";
constexpr const char* kConfigFileName = "HotUpdateConfig.json";
constexpr const char* kFileAddressPrefix = "file:///";

// What the download handlers report to the waiting run. Shared, because a
// handler may still be called after the run's frame is gone.
struct FetchState {
    bool done = false;
    bool failed = false;
    std::string error;
};

}  // namespace

const std::vector<std::string>& HotUpdate::AOTMetaAssemblyNames() {
    // The libraries whose generic code the game module uses, in loading
    // order; the files of these names ship in both "HotUpdateDlls" folders.
    static const std::vector<std::string> names = {
        "mscorlib.dll",        "System.dll",     "System.Core.dll",     "DOTween.dll",
        "Newtonsoft.Json.dll", "ScreenShot.dll", "Google.Protobuf.dll", "UnityEngine.ParticleSystemModule.dll",
    };
    return names;
}

const std::vector<std::string>& HotUpdate::CodeFileNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all = {kGameModuleName};
        for (const std::string& name : AOTMetaAssemblyNames()) all.push_back(name);
        return all;
    }();
    return names;
}

void HotUpdate::Awake() { Singleton<HotUpdate>::Awake(); }

void HotUpdate::Init(bool isOverwrite, std::function<void()> completeAction) {
    Init(isOverwrite, std::move(completeAction), nullptr);
}

void HotUpdate::Init(bool isOverwrite, std::function<void()> completeAction,
                     std::function<void(const std::string& reason)> failedAction) {
    if (isInit && !isOverwrite) return;
    if (isRunning) return;
    initCompleteAction = std::move(completeAction);
    initFailedAction = std::move(failedAction);
    StartRoutine(Init_IE());
}

void HotUpdate::Failed(const std::string& reason) {
    isRunning = false;
    if (initFailedAction) {
        // The callback may call Init again; it gets its own copy to run.
        std::function<void(const std::string&)> failed = initFailedAction;
        failed(reason);
    }
}

std::string HotUpdate::GetAllPlatformStreamingAssetsRequestPath() {
    return "jar:file://" + Platform::Engine::Current().App().dataPath + "!/assets";
}

std::string HotUpdate::GetWebRequestPath(const std::string& assetName) const {
    std::string localPath =
        Platform::FileSystem::Join(Platform::Engine::Current().App().persistentDataPath, kCodeFolderName, assetName);
    if (Platform::FileSystem::FileExists(localPath)) return kFileAddressPrefix + localPath;
    return GetAllPlatformStreamingAssetsRequestPath() + "/" + kCodeFolderName + "/" + assetName;
}

Platform::Routine HotUpdate::Init_IE() {
    isRunning = true;
    // A new run starts from nothing loaded: a failure leaves IsInit false.
    isInit = false;
    const std::vector<std::string>& files = CodeFileNames();

    // Filled by the handlers; dropped whole when a file fails.
    auto contents = std::make_shared<std::map<std::string, std::vector<uint8_t>>>();
    std::optional<std::string> failed;
    // The files read from the persistent folder, which came with the hot update.
    std::vector<std::string> fromPersistentFolder;
    for (const std::string& name : files) {
        std::string url = GetWebRequestPath(name);
        if (url.starts_with(kFileAddressPrefix)) fromPersistentFolder.push_back(name);
        auto state = std::make_shared<FetchState>();
        Download::Instance()->DownloadFile(
            url,
            [state, contents, name](Platform::WebRequest& request) {
                (*contents)[name] = request.TakeBody();
                Platform::Log::Info("[HotUpdate]：下载" + name + "数据完成！");
                state->done = true;
            },
            [state, name](Platform::WebRequest& request) {
                state->failed = true;
                state->error = request.Error();
                Platform::Log::Error("[HotUpdate]：下载" + name + "数据失败！err : " + request.Error());
                state->done = true;
            });
        Platform::WaitUntil wait{[state] { return state->done; }};
        co_await wait;
        if (state->failed) {
            failed = "cannot read " + name + ": " + state->error;
            break;
        }
    }

    if (failed) {
        Platform::Log::Error("[HotUpdate]：下载热更新dll的时候出现网络问题，切换网络之后重试！");
        Failed(*failed);
        co_return;
    }
    // Downloaded code and metadata are used only when they are the files the
    // installed configuration lists; the package's own copies ship with the
    // app. One file that is not listed ends the run before anything is handed
    // to the runtime.
    if (!fromPersistentFolder.empty()) {
        std::optional<HotUpdateConfig> installed = ReadInstalledConfig();
        for (const std::string& name : fromPersistentFolder) {
            if (Platform::Status listed = IsListedFile(installed, name, (*contents)[name]); !listed) {
                Failed(listed.Error());
                co_return;
            }
        }
    }
    for (const std::string& name : AOTMetaAssemblyNames()) LoadMetadataForAOTAssemblies(name, (*contents)[name]);
    // A module that cannot be loaded ends the run like a failed download:
    // without it there is no game to hand over to.
    if (Platform::Status loaded = LoadHotUpdateDllToAssembly(kGameModuleName, (*contents)[kGameModuleName]); !loaded) {
        Failed(loaded.Error());
        co_return;
    }

    isInit = true;
    isRunning = false;
    Platform::Log::Info("[HotUpdate]: 初始化热更新结束！");
    if (initCompleteAction) {
        // The callback may call Init again; it gets its own copy to run.
        std::function<void()> complete = initCompleteAction;
        complete();
    }
}

std::optional<HotUpdateConfig> HotUpdate::ReadInstalledConfig() {
    const std::string configPath =
        Platform::FileSystem::Join(Platform::Engine::Current().App().persistentDataPath, kConfigFileName);
    if (auto text = Platform::FileSystem::ReadAllText(configPath)) return HotUpdateConfig::FromJsonText(*text);
    return std::nullopt;
}

Platform::Status HotUpdate::IsListedFile(const std::optional<HotUpdateConfig>& installed, const std::string& dllName,
                                         const std::vector<uint8_t>& data) {
    const File2MD5Code* listed = nullptr;
    if (installed) {
        if (const AssetHotUpdateData* pack = installed->GetAssetHotUpdateData(kCodeFolderName)) {
            for (const File2MD5Code& file : pack->MD5Codes)
                if (file.fileName == dllName) {
                    listed = &file;
                    break;
                }
        }
    }
    if (listed == nullptr) {
        Platform::Log::Error("[HotUpdate]: " + dllName + "不在已安装的配置中，不加载！");
        return Platform::Fail(dllName + " is not in the installed configuration, not loaded");
    }
    Platform::Md5 md5;
    md5.Update(data.data(), data.size());
    Platform::Result<std::string> hex = md5.FinishHex();
    if (!hex) return Platform::Fail(dllName + ": " + hex.Error());
    const std::string& digest = *hex;
    if (digest != listed->md5Code) {
        Platform::Log::Error("[HotUpdate]: " + dllName + "MD5码检验不通过，不加载！cur:" + digest +
                             ", check:" + listed->md5Code);
        return Platform::Fail(dllName + " has another MD5 than the installed configuration lists, not loaded");
    }
    return {};
}

void HotUpdate::LoadMetadataForAOTAssemblies(const std::string& /*aotDllName*/, const std::vector<uint8_t>& data) {
    // The result is not examined: every file is handed over.
    (void)Platform::CodeRuntime::Instance().LoadMetadataForAOTAssembly(data, Platform::HomologousImageMode::SuperSet);
}

Platform::Status HotUpdate::LoadHotUpdateDllToAssembly(const std::string& dllName, const std::vector<uint8_t>& data) {
    Platform::Status loaded = Platform::CodeRuntime::Instance().LoadModule(data);
    if (loaded) return {};
    Platform::Log::Error("[HotUpdate]: 加载" + dllName + "失败！err : " + loaded.Error());
    return Platform::Fail("cannot load " + dllName + ": " + loaded.Error());
}

}  // namespace Framework::Inner
