#include "download/AssetBundleDownloadMachine.h"

#include <utility>

#include "platform/base/Log.h"

namespace Framework::Inner {

AssetBundleDownloadMachine::AssetBundleDownloadMachine(AssetBundleDownloadArgs args) : args(std::move(args)) {}

std::unique_ptr<Platform::AssetBundleRequest> AssetBundleDownloadMachine::GetRequest() {
    return std::make_unique<Platform::AssetBundleRequest>(args.Url);
}

const Platform::WebRequest* AssetBundleDownloadMachine::ProgressRequest() const {
    return bundleRequest ? &bundleRequest->Web() : nullptr;
}

Platform::Routine AssetBundleDownloadMachine::Load_IE() {
    Platform::Log::Info("[下载]: 开始下载：" + args.Url);
    requestTime += 1;
    bundleRequest = GetRequest();
    bundleRequest->Send();
    ResetTransferCounters();
    while (!CheckTransfer(bundleRequest->Web())) co_await Platform::NextFrame{};

    // A transfer that succeeded but whose body is no bundle is a failure too:
    // the caller would find no bundle in it.
    if (bundleRequest->Succeeded()) {
        OnDownloadFinished();
        if (args.SuccessHandler) args.SuccessHandler(*bundleRequest);
        co_return;
    }
    Platform::Routine failed = LoadFailed_IE();
    co_await failed;
}

Platform::Routine AssetBundleDownloadMachine::LoadFailed_IE() {
    if (requestTime < args.MaxReqestTime) {
        bundleRequest.reset();
        Platform::Routine again = Load_IE();
        co_await again;
        co_return;
    }
    OnDownloadFinished();
    if (args.FailHandler) args.FailHandler(*bundleRequest);
}

}  // namespace Framework::Inner
