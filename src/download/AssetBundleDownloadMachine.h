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
    const DownloadArgs& JobArgs() const override { return args; }
    Platform::RoutineOf<AttemptOutcome> Load_IE() override;
    void ReleaseRequest() override { bundleRequest.reset(); }
    void ReportSuccess() override;
    void ReportFailure(const AttemptOutcome& outcome) override;
    const Platform::WebRequest* ProgressRequest() const override;
    // A new bundle request for Url (no cache version, no checksum check).
    virtual std::unique_ptr<Platform::AssetBundleRequest> GetRequest();

private:
    AssetBundleDownloadArgs args;
    std::unique_ptr<Platform::AssetBundleRequest> bundleRequest;
};

}  // namespace Framework::Inner
