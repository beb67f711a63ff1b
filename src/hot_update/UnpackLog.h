#pragma once

#include <functional>
#include <string>

#include "archive/IUnzipCallback.h"

namespace Framework::Inner {

// Logs the unpacking of one pack's archive. Used on a worker thread: it only
// writes log lines (and calls finishedAction, which must be as safe there).
class DecompressCallback : public IUnzipCallback {
public:
    DecompressCallback(std::string assetName, std::function<void()> finishedAction);
    bool PreUnzip(const ZipEntry& entry) override;
    void PostUnzip(const ZipEntry& entry) override;
    void FinishAllUnzip(bool result) override;

private:
    std::string assetName;
    std::function<void()> finishedAction;
};

}  // namespace Framework::Inner
