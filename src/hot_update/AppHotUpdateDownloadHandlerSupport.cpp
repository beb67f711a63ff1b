#include "hot_update/AppHotUpdateDownloadHandlerSupport.h"

#include <cmath>
#include <filesystem>

#include "download/Download.h"
#include "hot_update/UpdatePlan.h"
#include "launch/HotUpdateForm.h"
#include "launch/LaunchOutcome.h"
#include "launch/PopoutHintForm.h"
#include "platform/base/Log.h"
#include "platform/base/RunRecord.h"
#include "platform/engine/Engine.h"
#include "platform/engine/assets/AssetBundle.h"
#include "platform/engine/assets/AssetBundleRequest.h"
#include "platform/engine/web/WebRequest.h"
#include "platform/os/fs/FileSystem.h"
#include "sdk_adapter/GlobalSDKAdapter.h"
#include "settings/LauncherSettings.h"

namespace Framework::Inner::HotUpdateDriverSupport {

namespace fs = Platform::FileSystem;

void SetProgress(float rate) {
    if (HotUpdateForm* form = HotUpdateForm::Instance()) form->SetProgress(rate);
}

void SetHint(const std::string& content) {
    if (HotUpdateForm* form = HotUpdateForm::Instance()) form->SetHint(content);
}

void SetLoadingHint(const std::string& content) {
    if (HotUpdateForm* form = HotUpdateForm::Instance()) form->SetLoadingHint(content);
}

void SetFileCount(int64_t verified, int64_t total) {
    if (HotUpdateForm* form = HotUpdateForm::Instance())
        form->SetFileCount(std::to_string(verified) + "/" + std::to_string(total));
}

void ClearFileCount() {
    if (HotUpdateForm* form = HotUpdateForm::Instance()) form->SetFileCount("");
}

void ShowDialog(const std::string& content, const std::string& confirmBtnContent, const std::string& cancelBtnContent,
                std::function<void()> confirmAction, std::function<void()> cancelAction, bool isShowCancel) {
    if (PopoutHintForm* form = PopoutHintForm::Instance())
        form->Show(content, confirmBtnContent, cancelBtnContent, std::move(confirmAction), std::move(cancelAction),
                   isShowCancel);
}

void QuitGame() { GlobalSDKAdapter::QuitGame(); }

void ShowDiskSpaceDialog() {
    ShowDialog(
        "磁盘空间可能不足，建议清理空间再更新", "退出", "", [] { QuitGame(); }, nullptr, false);
}

void LogEvent(const std::string& eventName, std::initializer_list<EventValue> args) {
    Platform::EventArgs eventArgs;
    for (const EventValue& arg : args) {
        if (arg.isNumber)
            eventArgs.emplace_back(arg.key, Platform::EventValue(arg.number));
        else
            eventArgs.emplace_back(arg.key, Platform::EventValue(arg.text));
    }
    GlobalSDKAdapter::LogCustomEvent(eventName, eventArgs);
}

std::optional<HotUpdateConfig> ReadConfig(const std::string& text) {
    std::optional<HotUpdateConfig> config = HotUpdateConfig::FromJsonText(text);
    if (!config) return std::nullopt;
    if (!HasUniqueAssetNames(*config)) return std::nullopt;
    return config;
}

std::string ConfigToJson(const HotUpdateConfig& config, Layout layout) { return config.ToJsonText(layout); }

int32_t FreeDiskMegabytes() {
    // No external storage here: the storage measured is the one that holds
    // the persistent data folder, where the packs go.
    float megabytes = fs::FreeDiskMegabytes(Platform::Engine::Current().App().persistentDataPath);
    return static_cast<int32_t>(std::floor(megabytes));
}

bool FileExists(const std::string& path) { return fs::FileExists(path); }
bool FolderExists(const std::string& path) { return fs::DirectoryExists(path); }

namespace {
void Report(const fs::Status& status) {
    if (!status) Platform::Log::Error("[GameEntry]: " + status.Error());
}
}  // namespace

void CreateFolder(const std::string& path) { Report(fs::CreateDirectories(path)); }

std::string ReadText(const std::string& path) { return fs::ReadAllText(path).value_or(std::string()); }

void WriteText(const std::string& path, const std::string& text) { Report(fs::WriteAllText(path, text)); }

Platform::Status WriteInstalledConfig(const HotUpdateConfig& config, Layout layout) {
    std::string path = fs::Join(Platform::Engine::Current().App().persistentDataPath, HotUpdateConfigFileName);
    fs::Status written = fs::WriteAllText(path, ConfigToJson(config, layout));
    if (written) return {};
    Platform::Log::Error("[GameEntry]: " + written.Error());
    return Platform::Fail(written.Error());
}

void DeleteFile(const std::string& path) { Report(fs::DeleteFile(path)); }

void DeleteFilesIn(const std::string& folder) {
    for (const std::string& file : fs::ListFiles(folder)) Report(fs::DeleteFile(file));
}

void DeleteFolderTree(const std::string& folder) { Report(fs::DeleteDirectoryTree(folder)); }

void ClearPackPlace(const std::string& folder) {
    std::error_code error;
    std::filesystem::file_status status = std::filesystem::symlink_status(folder, error);
    if (error || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) return;
    Platform::Log::Error("[GameEntry]: 资源文件夹的位置被文件占用，删除：" + folder);
    Report(fs::DeleteFile(folder));
}

void DeleteInterruptedWrites() {
    auto deleted = fs::DeleteInterruptedWrites(Platform::Engine::Current().App().persistentDataPath);
    if (!deleted) {
        Platform::Log::Error("[GameEntry]: " + deleted.Error());
        return;
    }
    for (const std::string& path : *deleted) Platform::Log::Info("[GameEntry]: 删除未完成写入的临时文件：" + path);
}

std::string ArchivePassword() { return Settings::LauncherSettings::Current().archivePassword; }

std::shared_ptr<DownloadMachine> StartZipDownload(ZipDownloadArgs args) {
    return Download::Instance()->DownloadZipFile(std::move(args));
}

void LoadEntryBundle(const std::string& url) {
    Download::Instance()->DownloadAssetBundle(
        url,
        [](Platform::AssetBundleRequest& request) {
            std::shared_ptr<Platform::AssetBundle> bundle = request.GetContent();
            const Platform::ObjectTemplate* entry = bundle ? bundle->LoadAsset(EntryObjectName) : nullptr;
            if (!entry) {
                Platform::Log::Error(std::string("[GameEntry]: 起始ab包资源加载失败! err: ") +
                                     (bundle ? std::string("no object ") + EntryObjectName : request.error()));
                Platform::RunRecord::End("hand_over", "", "failed",
                                         bundle ? std::string("no object ") + EntryObjectName : request.error());
                return;
            }
            Platform::Instantiate(*entry);
            Platform::RunRecord::End("hand_over", "", "ok");
            LaunchOutcome::MarkGameStarted();
        },
        [](Platform::AssetBundleRequest& request) {
            Platform::Log::Error("[GameEntry]: 起始ab包资源加载失败! err: " + request.error());
            Platform::RunRecord::End("hand_over", "", "failed", request.error());
        });
}

}  // namespace Framework::Inner::HotUpdateDriverSupport
