#pragma once

#include <memory>

#include "download/DownloadArgs.h"
#include "download/DownloadMachine.h"
#include "platform/engine/assets/AssetBundleRequest.h"

namespace Framework::Inner {

// Fetches and opens an asset bundle in one transfer and hands the finished
// bundle request to the caller, who takes the bundle from it. App pause and
// resume do not affect it. Main thread only.
class AssetBundleDownloadMachine : public DownloadMachine {
public:
    explicit AssetBundleDownloadMachine(AssetBundleDownloadArgs args);

    const AssetBundleDownloadArgs& Args() const { return args; }

protected:
    Platform::Routine Load_IE() override;
    // A new bundle request for Url (no cache version, no checksum check).
    virtual std::unique_ptr<Platform::AssetBundleRequest> GetRequest();
    const Platform::WebRequest* ProgressRequest() const override;

private:
    Platform::Routine LoadFailed_IE();

    AssetBundleDownloadArgs args;
    std::unique_ptr<Platform::AssetBundleRequest> bundleRequest;
};

}  // namespace Framework::Inner
