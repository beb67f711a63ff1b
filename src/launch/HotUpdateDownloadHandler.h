#pragma once

#include <string>

#include "platform/engine/Routine.h"

// Base of hot update drivers. GameEntry owns one for the life of the process
// and runs its StartHotUpdate sequence on itself, to its end.
class HotUpdateDownloadHandler {
public:
    // The asset pack (and its folder in the persistent data folder) that
    // holds the entry asset bundle.
    static inline const std::string MainAssetBundleName = "NormalAsset";

    virtual ~HotUpdateDownloadHandler() = default;
    HotUpdateDownloadHandler(const HotUpdateDownloadHandler&) = delete;
    HotUpdateDownloadHandler& operator=(const HotUpdateDownloadHandler&) = delete;

    // The whole hot update as one multi-frame sequence; the caller runs it
    // on its own component.
    virtual Platform::Routine StartHotUpdate() = 0;

protected:
    HotUpdateDownloadHandler() = default;
};
