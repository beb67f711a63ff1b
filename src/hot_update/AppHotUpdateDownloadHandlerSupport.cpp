/*
 * Gives the hot update driver its free functions for the screen, the data folder, event logging,
 * downloads and the start of the game. Screen calls go to the form that exists at the moment and
 * do nothing without one. Writes and deletions log a failure and hand the status back, so the
 * caller decides whether the update stops. FetchRanges_IE turns a download with callbacks into a
 * routine that waits frame by frame, while LoadEntryBundle stays with callbacks and ends by
 * instantiating the game's entry object.
 */
#include "hot_update/AppHotUpdateDownloadHandlerSupport.h"

#include <cmath>
#include <filesystem>

#include "download/Download.h"
#include "download/DownloadArgs.h"
#include "hot_update/DownloadProgressText.h"
#include "hot_update/UpdatePlan.h"
#include "launch/HotUpdateForm.h"
#include "launch/LaunchOutcome.h"
#include "launch/PopoutHintForm.h"
#include "platform/base/Log.h"
#include "platform/base/RunRecord.h"
#include "platform/engine/Engine.h"
#include "platform/engine/assets/AssetBundle.h"
#include "platform/engine/assets/AssetBundleRequest.h"
#include "platform/engine/runtime/ComponentRegistry.h"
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

// Shown as a fraction, so 3 of 10 reads 3/10. ClearFileCount takes it away again by setting an
// empty text.
void SetFileCount(int64_t verified, int64_t total) {
    if (HotUpdateForm* form = HotUpdateForm::Instance())
        form->SetFileCount(std::to_string(verified) + "/" + std::to_string(total));
}

void ClearFileCount() {
    if (HotUpdateForm* form = HotUpdateForm::Instance()) form->SetFileCount("");
}

// The dialog's actions are often the only way on for the caller. Without a PopoutHintForm nothing
// is shown and neither action runs, so the flow rests there.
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

void ShowNotWritableDialog() {
    ShowDialog(
        NotWritableDialogText, "退出", "", [] { QuitGame(); }, nullptr, false);
}

void ShowHandOverFailedDialog(const char* content) {
    ShowDialog(
        content, "退出", "", [] { QuitGame(); }, nullptr, false);
}

void ShowRefusedWriteDialog(int systemError) {
    // Space speaks only of a full disk or quota, and of a failing one: there
    // the player's remedy is the storage itself. Permissions and a read-only
    // file system are no matter of space.
    if (IsNotWritableError(systemError))
        ShowNotWritableDialog();
    else
        ShowDiskSpaceDialog();
}

// True for a failure that IsDiskWriteError counts as the disk's. Success gives false, and so does
// a failure of another kind, which callers must handle separately if it matters to them.
bool IsRefusedWrite(const Platform::Status& status) { return !status && IsDiskWriteError(status.SystemError()); }

void LogEvent(const std::string& eventName, std::initializer_list<EventValue> args) {
    Platform::EventArgs eventArgs;
    for (const EventValue& arg : args) {
        // A number stays a number in the event. Values the caller has already turned into text,
        // such as the version codes, are sent as text.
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
    // Packs are looked up and deleted by name, so two entries of one name would be ambiguous. Such
    // a configuration is given back as none, which callers cannot tell from text that does not
    // parse.
    if (!HasUniqueAssetNames(*config)) return std::nullopt;
    return config;
}

std::string ConfigToJson(const HotUpdateConfig& config, Layout layout) { return config.ToJsonText(layout); }

int32_t FreeDiskMegabytes() {
    // No external storage here: the storage measured is the one that holds
    // the persistent data folder, where the packs go.
    float megabytes = fs::FreeDiskMegabytes(Platform::Engine::Current().App().persistentDataPath);
    // Rounded down: 11.9 MB free counts as 11, so the disk test does not credit space that is not
    // there.
    return static_cast<int32_t>(std::floor(megabytes));
}

bool FileExists(const std::string& path) { return fs::FileExists(path); }
bool FolderExists(const std::string& path) { return fs::DirectoryExists(path); }

namespace {
// Logs a failure (its text names the path and the system's error) and hands
// it on.
fs::Status Report(fs::Status status) {
    if (!status) Platform::Log::Error("[GameEntry]: " + status.Error());
    return status;
}
}  // namespace

Platform::Status CreateFolder(const std::string& path) { return Report(fs::CreateDirectories(path)); }

// A file that cannot be read gives the same empty text as an empty file. Callers that need the
// difference test FileExists first.
std::string ReadText(const std::string& path) { return fs::ReadAllText(path).value_or(std::string()); }

Platform::Status WriteText(const std::string& path, const std::string& text) {
    return Report(fs::WriteAllText(path, text));
}

// Writes the same file the driver reads at the next start, in the layout the caller asks for.
Platform::Status WriteInstalledConfig(const HotUpdateConfig& config, Layout layout) {
    std::string path = fs::Join(Platform::Engine::Current().App().persistentDataPath, HotUpdateConfigFileName);
    fs::Status written = fs::WriteAllText(path, ConfigToJson(config, layout));
    if (written) return {};
    Platform::Log::Error("[GameEntry]: " + written.Error());
    return written;
}

Platform::Status DeleteFile(const std::string& path) { return Report(fs::DeleteFile(path)); }

// Goes on after a failure, so that one stubborn file does not keep the others in the folder.
Platform::Status DeleteFilesIn(const std::string& folder) {
    Platform::Status first;
    for (const std::string& file : fs::ListFiles(folder)) {
        Platform::Status deleted = Report(fs::DeleteFile(file));
        // The variable first counts as success until a failure is stored in it, so later ones do
        // not replace it. If the second and third of three files fail, the second's failure is
        // returned.
        if (!deleted && first) first = deleted;
    }
    return first;
}

Platform::Status DeleteFolderTree(const std::string& folder) { return Report(fs::DeleteDirectoryTree(folder)); }

// Clears the way for a pack's folder when something that is not a folder has its name. A missing
// path or a real folder is left alone and counts as success.
Platform::Status ClearPackPlace(const std::string& folder) {
    std::error_code error;
    // symlink_status does not follow links, so a link is judged as itself. Even one that points to
    // a folder counts as being in the way.
    std::filesystem::file_status status = std::filesystem::symlink_status(folder, error);
    if (error || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) return {};
    Platform::Log::Error("[GameEntry]: 资源文件夹的位置被文件占用，删除：" + folder);
    return Report(fs::DeleteFile(folder));
}

Platform::Status DeleteInterruptedWrites() {
    auto deleted = fs::DeleteInterruptedWrites(Platform::Engine::Current().App().persistentDataPath);
    // A failure is handed back for StartHotUpdate to note; on success the list of removed files
    // serves the log alone.
    if (!deleted) {
        Platform::Log::Error("[GameEntry]: " + deleted.Error());
        return deleted.GetFailure();
    }
    for (const std::string& path : *deleted) Platform::Log::Info("[GameEntry]: 删除未完成写入的临时文件：" + path);
    return {};
}

void RecordDiskFailure(const std::string& assetName, const Platform::Failure& failure, std::atomic<int>& diskError) {
    Platform::Log::Error("[GameEntry]: 当前资源" + assetName + "写入磁盘失败！err: " + failure.text);
    Platform::RunRecord::End("download", assetName, "failed", failure.text);
    // Stored after the log and the record are written. It is atomic so that another thread may
    // read it, and a later failure overwrites the number of an earlier one.
    diskError.store(failure.systemError);
}

std::string PersistentPath(const std::string& name) {
    return Platform::FileSystem::Join(Platform::Engine::Current().App().persistentDataPath, name);
}

// Both arguments are taken by value: a coroutine lives on after the call that made it, and
// references to the caller's temporaries would dangle at the first suspension. Without a name in
// progressOf no progress is shown.
Platform::RoutineOf<Platform::Result<RangeFetchArgs::Fetched>> FetchRanges_IE(RangeFetchArgs args,
                                                                              std::optional<std::string> progressOf) {
    // Shared with the job's handlers, which may run after this routine is gone.
    struct RangeFetchEnd {
        bool over = false;
        // Starts as a failure, so the result is well defined before either handler has run.
        Platform::Result<RangeFetchArgs::Fetched> result = Platform::Fail("not fetched");
    };
    auto end = std::make_shared<RangeFetchEnd>();
    // This handler and the next replace any the caller had put into args. They hold the shared end
    // and not the routine's frame, and set the result before the flag the loop waits for.
    args.SuccessHandler = [end](RangeFetchArgs::Fetched fetched) {
        end->result = std::move(fetched);
        end->over = true;
    };
    args.FailHandler = [end](const Platform::Failure& failure) {
        end->result = failure;
        end->over = true;
    };
    std::shared_ptr<DownloadMachine> machine = Download::Instance()->FetchRanges(std::move(args));
    std::optional<DownloadProgressText> progress;
    if (progressOf) progress.emplace(*progressOf);
    // The flag is tested before the first wait, so a job that ends within the call above costs no
    // extra frame.
    while (!end->over) {
        if (progress) progress->ShowFrame(machine.get());
        co_await Platform::NextFrame{};
    }
    // The result belongs to the shared end and is no local variable, so it has to be moved
    // explicitly to avoid a copy.
    co_return std::move(end->result);
}

std::shared_ptr<DownloadMachine> StartZipDownload(ZipDownloadArgs args) {
    return Download::Instance()->DownloadZipFile(std::move(args));
}

namespace {

// The first component type of the object tree that the game's code did not
// register; none when every one is known. Instantiating would skip it and
// start a game without its code.
std::optional<std::string> UnknownComponentType(const Platform::ObjectTemplate& object) {
    // The object's own components are tested before its children, depth first. A type missing in a
    // grandchild is thus found as surely as one at the root, and the name returned is the first
    // met in that order.
    for (const Platform::ComponentTemplate& component : object.components)
        if (!Platform::ComponentRegistry::Global().Contains(component.type)) return component.type;
    for (const Platform::ObjectTemplate& child : object.children)
        if (std::optional<std::string> unknown = UnknownComponentType(child)) return unknown;
    return std::nullopt;
}

}  // namespace

// Downloads the entry bundle, checks its entry object and starts the game from it. Each outcome
// closes the hand_over record and then calls started or failed, either of which may be empty.
void LoadEntryBundle(const std::string& url, std::function<void()> started,
                     std::function<void(const std::string& reason)> failed) {
    Download::Instance()->DownloadAssetBundle(
        url,
        [started, failed](Platform::AssetBundleRequest& request) {
            std::shared_ptr<Platform::AssetBundle> bundle = request.GetContent();
            // The pointer comes from the bundle, which the local shared pointer holds until the
            // callback ends and so past the instantiation.
            const Platform::ObjectTemplate* entry = bundle ? bundle->LoadAsset(EntryObjectName) : nullptr;
            std::optional<std::string> unknown = entry ? UnknownComponentType(*entry) : std::nullopt;
            if (!entry || unknown) {
                // The tests run from the latest failure to the earliest: an unknown type implies
                // an entry object, and an object implies a bundle. With no bundle at all, the
                // request's own error is the reason.
                std::string reason = unknown  ? "no component type " + *unknown + " in the game's code"
                                     : bundle ? std::string("no object ") + EntryObjectName
                                              : request.error();
                Platform::Log::Error("[GameEntry]: 起始ab包资源加载失败! err: " + reason);
                Platform::RunRecord::End("hand_over", "", "failed", reason);
                if (failed) failed("the entry bundle: " + reason);
                return;
            }
            // Reached once each component type in the tree is known. The start is marked after the
            // instantiation, so a failure above does not count as a started game.
            Platform::Instantiate(*entry);
            Platform::RunRecord::End("hand_over", "", "ok");
            LaunchOutcome::MarkGameStarted();
            if (started) started();
        },
        [failed](Platform::AssetBundleRequest& request) {
            // The download itself failed, so there is no bundle to inspect. The outcome is
            // reported in the same way as a bundle that cannot be used.
            Platform::Log::Error("[GameEntry]: 起始ab包资源加载失败! err: " + request.error());
            Platform::RunRecord::End("hand_over", "", "failed", request.error());
            if (failed) failed("the entry bundle: " + request.error());
        });
}

}  // namespace Framework::Inner::HotUpdateDriverSupport
