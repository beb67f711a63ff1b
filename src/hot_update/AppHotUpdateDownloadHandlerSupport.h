#pragma once

// Internal to the hot update driver: the few facilities its stages share
// (the loading screen, the dialog, events, files, the archive job and the
// entry bundle), so that each stage reads as its steps. Main thread only,
// except where a function says otherwise.

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "download/DownloadArgs.h"
#include "hot_update/HotUpdateConfig.h"
#include "hot_update/PackageNames.h"
#include "hot_update/UpdatePlan.h"
#include "platform/base/Result.h"
#include "platform/engine/Routine.h"
#include "platform/os/json/Json.h"

namespace Framework::Inner {
class DownloadMachine;
}

namespace Framework::Inner::HotUpdateDriverSupport {

using Layout = Platform::Json::Layout;

// Loading screen.
void SetProgress(float rate);
void SetHint(const std::string& content);
void SetLoadingHint(const std::string& content);
// The count of files verified, "n/N", beside the loading screen's texts
// while verification runs; cleared once it ends.
void SetFileCount(int64_t verified, int64_t total);
void ClearFileCount();

// The modal dialog; a missing callback is skipped.
void ShowDialog(const std::string& content, const std::string& confirmBtnContent, const std::string& cancelBtnContent,
                std::function<void()> confirmAction, std::function<void()> cancelAction, bool isShowCancel);
void QuitGame();
// The dialog for a disk that cannot take the update, with "退出" alone,
// which quits. Nothing else happens: the update stops here.
void ShowDiskSpaceDialog();
// The dialog for a data folder that cannot be written (its permissions, or
// a read-only file system), with "退出" alone, which quits.
inline constexpr const char* NotWritableDialogText = "游戏数据文件夹无法写入，请检查该文件夹的权限后重新启动游戏";
void ShowNotWritableDialog();
// The dialogs for a hand-over that cannot go on, with "退出" alone, which
// quits: the game's code, or its entry bundle, cannot be loaded.
inline constexpr const char* CodeLoadFailedDialogText = "游戏代码加载失败，请退出后重新启动游戏";
inline constexpr const char* EntryBundleFailedDialogText = "游戏入口资源加载失败，请退出后重新启动游戏";
void ShowHandOverFailedDialog(const char* content);
// The dialog for a write the disk refused (see IsDiskWriteError): the one
// for a folder that cannot be written, or else the disk dialog.
void ShowRefusedWriteDialog(int systemError);
// True when the status failed with an errno that retrying or downloading
// again cannot mend (see IsDiskWriteError): the update must stop.
bool IsRefusedWrite(const Platform::Status& status);

// One key of an analytics event: a text, or (for "duration") a signed 64-bit
// number.
struct EventValue {
    std::string key;
    bool isNumber = false;
    std::string text;
    int64_t number = 0;
    EventValue(std::string key, std::string text) : key(std::move(key)), text(std::move(text)) {}
    EventValue(std::string key, const char* text) : key(std::move(key)), text(text) {}
    EventValue(std::string key, int64_t number) : key(std::move(key)), isNumber(true), number(number) {}
};
// Sends the event with its keys in the given order.
void LogEvent(const std::string& eventName, std::initializer_list<EventValue> args);
inline std::string BoolText(bool value) { return value ? "True" : "False"; }

// A configuration text read into a record; none when it does not parse, when
// it names an unsafe AssetName or fileName, or when it names one AssetName
// twice (such a configuration cannot be planned).
std::optional<HotUpdateConfig> ReadConfig(const std::string& text);
std::string ConfigToJson(const HotUpdateConfig& config, Layout layout);

// Free space of the storage that holds the persistent data folder, in whole
// megabytes.
int32_t FreeDiskMegabytes();

// A write of the pack's download or unpacking failed on the disk: logs it,
// ends the pack's "download" stage with it and stores its errno as the
// run's disk error, which stops the download run. Main thread.
void RecordDiskFailure(const std::string& assetName, const Platform::Failure& failure, std::atomic<int>& diskError);

// The path of a name in the persistent data folder.
std::string PersistentPath(const std::string& name);

// Files and folders; failures are logged and returned, never raised.
bool FileExists(const std::string& path);
bool FolderExists(const std::string& path);
Platform::Status CreateFolder(const std::string& path);
std::string ReadText(const std::string& path);
Platform::Status WriteText(const std::string& path, const std::string& text);
// Writes the configuration as the installed one ("HotUpdateConfig.json" in
// the persistent data folder, by atomic replace). On failure the earlier
// file is unchanged and the failure is logged and returned: the caller must
// not go on as if the configuration were installed.
Platform::Status WriteInstalledConfig(const HotUpdateConfig& config, Layout layout);
Platform::Status DeleteFile(const std::string& path);
// Deletes every file directly inside the folder; subfolders stay. Goes on
// past a failure and returns the first.
Platform::Status DeleteFilesIn(const std::string& folder);
// Deletes the folder with whatever is left in it.
Platform::Status DeleteFolderTree(const std::string& folder);
// Deletes a file or link (never followed) that stands where a pack's folder
// goes, so that the next unpacking can make the folder; logs what it
// deleted. Does nothing when the place is free or holds a folder.
Platform::Status ClearPackPlace(const std::string& folder);
// Deletes the leftovers of whole-file writes killed before their rename
// (the writer's own temporary names, directly in the persistent data folder;
// nothing else), logging each. Call it only before the update writes there.
Platform::Status DeleteInterruptedWrites();

// Fetches ranges of a remote file through the download manager and waits
// for the job's end; with progressOf (a pack's name) the loading screen shows
// the download every frame. The fetched validator and bytes, or why not (a
// failure of the file carries its errno).
Platform::RoutineOf<Platform::Result<RangeFetchArgs::Fetched>> FetchRanges_IE(
    RangeFetchArgs args, std::optional<std::string> progressOf = std::nullopt);

// Starts the resumable archive job with the handlers of the record. Exactly
// one handler runs later, on the main thread.
std::shared_ptr<DownloadMachine> StartZipDownload(ZipDownloadArgs args);

// Loads the entry bundle from the address and instantiates its "GameStart"
// into the current scene, then calls started; a failure is logged, closes
// the "hand_over" stage and calls failed with the reason.
void LoadEntryBundle(const std::string& url, std::function<void()> started,
                     std::function<void(const std::string& reason)> failed);

}  // namespace Framework::Inner::HotUpdateDriverSupport
