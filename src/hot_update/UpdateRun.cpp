#include "hot_update/UpdateRun.h"

#include <cerrno>

#include "hot_update/AppHotUpdateDownloadHandlerSupport.h"

namespace Framework::Inner {

bool UpdateRun::NoteRefusedWrite(const Platform::Status& status) {
    if (!HotUpdateDriverSupport::IsRefusedWrite(status)) return false;
    if (!StopsAtOnce(refusedWrite)) refusedWrite = status.GetFailure();
    return true;
}

bool StopsAtOnce(const std::optional<Platform::Failure>& refused) {
    return refused && refused->systemError != ENOSPC && refused->systemError != EDQUOT;
}

}  // namespace Framework::Inner
