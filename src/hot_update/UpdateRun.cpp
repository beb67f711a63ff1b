#include "hot_update/UpdateRun.h"

#include <cerrno>

#include "hot_update/AppHotUpdateDownloadHandlerSupport.h"
#include "hot_update/StagedInstall.h"
#include "platform/os/fs/FileSystem.h"

namespace Framework::Inner {

bool UpdateRun::NoteRefusedWrite(const Platform::Status& status) {
    if (!HotUpdateDriverSupport::IsRefusedWrite(status)) return false;
    if (!StopsAtOnce(refusedWrite)) refusedWrite = status.GetFailure();
    return true;
}

std::string UpdateRun::PackFolder(const std::string& assetName) const {
    if (stagedPacks.count(assetName))
        return HotUpdateDriverSupport::PersistentPath(Platform::FileSystem::Join(StagingFolderName, assetName));
    return HotUpdateDriverSupport::PersistentPath(assetName);
}

bool StopsAtOnce(const std::optional<Platform::Failure>& refused) {
    return refused && refused->systemError != ENOSPC && refused->systemError != EDQUOT;
}

}  // namespace Framework::Inner
