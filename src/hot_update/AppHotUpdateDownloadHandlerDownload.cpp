// The driver's download run: the download stage over the queue, then the
// stop for a refused disk write or the verification.

#include <atomic>
#include <cstring>

#include "hot_update/AppHotUpdateDownloadHandler.h"
#include "hot_update/AppHotUpdateDownloadHandlerSupport.h"
#include "platform/base/Format.h"
#include "platform/base/Log.h"

namespace Framework::Inner {

using namespace HotUpdateDriverSupport;

// Runs the download stage to its end, then goes one of two ways: a true result leads to the
// verification, a false one to this stop, which reads the stored system error, logs it and passes
// the same number to the dialog.
void AppHotUpdateDownloadHandler::StopForTheDisk() {
    // The failing write, with its path, was logged where it failed.
    const int systemError = run.diskWriteError->load();
    Platform::Log::Error(Platform::Format("[GameEntry]: 写入磁盘失败（{0}），停止更新", std::strerror(systemError)));
    LogUnfinishedUpdate();
    LogDurationEvent("endUpdataSource");
    ShowRefusedWriteDialog(systemError);
}

Platform::Routine AppHotUpdateDownloadHandler::DownloadAllNeedDownloadAssets_IE() {
    LogDurationEvent("beginUpdataSource");
    Platform::RoutineOf<bool> downloads = download.DownloadAll_IE(DownloadInputs());
    bool unpacked = co_await downloads;
    // Returning after the stop keeps the verification from running on an incomplete update.
    if (!unpacked) {
        StopForTheDisk();
        co_return;
    }
    SetHint("资源更新完成");
    co_await Platform::WaitForSeconds{0.5};
    Platform::Routine verification = OnAllAssetDownloadOver_IE();
    co_await verification;
}

DownloadStage::Inputs AppHotUpdateDownloadHandler::DownloadInputs() {
    DownloadStage::Inputs inputs;
    inputs.password = settings.archivePassword;
    // Without an installed configuration both version fields keep the defaults of Inputs.
    if (persistantHotUpdateConfig) {
        inputs.gameVersion = persistantHotUpdateConfig->GameVer;
        inputs.gameVersionCode = persistantHotUpdateConfig->GameVerInnerCode;
    }
    // Evaluated for a pack when the callback is called, whereas the versions above are read once,
    // here.
    inputs.expected = [this](const AssetHotUpdateData& pack) { return ExpectedArchive(pack); };
    inputs.logDurationEvent = [this](const std::string& eventName) { LogDurationEvent(eventName); };
    // Logs the same two steps as the disk stop, in the same order, but ends by quitting without a
    // dialog.
    inputs.quit = lifetime.Guarded([this] {
        LogUnfinishedUpdate();
        LogDurationEvent("endUpdataSource");
        QuitGame();
    });
    return inputs;
}

}  // namespace Framework::Inner
