#include "hot_update/UpdateRun.h"

#include "hot_update/AppHotUpdateDownloadHandlerSupport.h"

namespace Framework::Inner {

bool UpdateRun::NoteRefusedWrite(const Platform::Status& status) {
    if (!HotUpdateDriverSupport::IsRefusedWrite(status)) return false;
    if (!refusedWrite) refusedWrite = status.GetFailure();
    return true;
}

}  // namespace Framework::Inner
