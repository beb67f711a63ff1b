/*
 * Turns a download job's byte counters into the loading screen's text and bar, keeping the count
 * seen at the last text refresh so that the next one can derive a speed.
 */
#include "hot_update/DownloadProgressText.h"

#include "download/DownloadMachine.h"
#include "hot_update/AppHotUpdateDownloadHandlerSupport.h"
#include "hot_update/UpdatePlan.h"
#include "platform/base/Format.h"
#include "platform/engine/Engine.h"

namespace Framework::Inner {

using namespace HotUpdateDriverSupport;

void DownloadProgressText::ShowStart(int64_t bytes) const {
    SetLoadingHint(Platform::Format("正在下载{0}...  {1}M/{2:0.00}M...{3}M/s", assetName, 0, Megabytes(bytes), 0));
}

void DownloadProgressText::ShowFrame(const DownloadMachine* machine) {
    counter += static_cast<float>(Platform::Engine::Current().DeltaTime());
    if (counter >= 0.5f) {
        // Subtracting keeps the remainder: after a 1.2 s frame 0.7 remains, so the next frame
        // refreshes again.
        counter -= 0.5f;
        uint64_t ever = machine ? machine->EverDownloadDataLength() : 0;
        int64_t need = machine ? machine->GetNeedDownloadDataLength() : 0;
        // Guards the unsigned subtraction against wrapping when the count restarts: from 3M, 5M
        // gives 2M (shown as 4.00M/s), while 1M gives 1M.
        uint64_t lastHalfSecond = ever >= downloadedLengthCache ? ever - downloadedLengthCache : ever;
        SetLoadingHint(Platform::Format("正在下载{0}...  {1:0.00}M/{2:0.00}M...{3:0.00}M/s", assetName,
                                        Megabytes(static_cast<int64_t>(ever)), Megabytes(need),
                                        Megabytes(static_cast<int64_t>(lastHalfSecond)) * 2));
        downloadedLengthCache = ever;
    }
    SetProgress(machine ? machine->GetDownloadProgress() : 0);
}

}  // namespace Framework::Inner
