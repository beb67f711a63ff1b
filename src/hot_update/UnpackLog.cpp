#include "hot_update/UnpackLog.h"

#include "platform/base/Format.h"
#include "platform/base/Log.h"

namespace Framework::Inner {

DecompressCallback::DecompressCallback(std::string assetName, std::function<void()> finishedAction)
    : assetName(std::move(assetName)), finishedAction(std::move(finishedAction)) {}

bool DecompressCallback::PreUnzip(const ZipEntry& entry) {
    Platform::Log::Info("[GameEntry] : unzip " + entry.name);
    return true;
}

void DecompressCallback::PostUnzip(const ZipEntry& entry) {
    Platform::Log::Info("[GameEntry]: unzip finished : " + entry.name);
}

void DecompressCallback::FinishAllUnzip(bool result) {
    if (finishedAction) finishedAction();
    Platform::Log::Info(Platform::Format("{0} unzip finished : {1}", assetName, result));
}

}  // namespace Framework::Inner
