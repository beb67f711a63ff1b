#include "hot_update/UpdateRun.h"

#include <cerrno>

#include "hot_update/AppHotUpdateDownloadHandlerSupport.h"
#include "hot_update/StagedInstall.h"
#include "platform/engine/Engine.h"

namespace Framework::Inner {

bool UpdateRun::NoteRefusedWrite(const Platform::Status& status) {
    if (!HotUpdateDriverSupport::IsRefusedWrite(status)) return false;
    if (!StopsAtOnce(refusedWrite)) refusedWrite = status.GetFailure();
    return true;
}

std::string UpdateRun::PackFolder(const std::string& assetName) const {
    StagedInstall folders(Platform::Engine::Current().App().persistentDataPath);
    return stagedPacks.count(assetName) ? folders.StagePath(assetName) : folders.InstalledPath(assetName);
}

bool StopsAtOnce(const std::optional<Platform::Failure>& refused) {
    return refused && refused->systemError != ENOSPC && refused->systemError != EDQUOT;
}

}  // namespace Framework::Inner
