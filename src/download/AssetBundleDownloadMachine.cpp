#include "download/AssetBundleDownloadMachine.h"

#include <utility>

namespace Framework::Inner {

AssetBundleDownloadMachine::AssetBundleDownloadMachine(AssetBundleDownloadArgs args) : args(std::move(args)) {}

std::unique_ptr<Platform::AssetBundleRequest> AssetBundleDownloadMachine::GetRequest() {
    return std::make_unique<Platform::AssetBundleRequest>(args.Url);
}

const Platform::WebRequest* AssetBundleDownloadMachine::ProgressRequest() const {
    return bundleRequest ? &bundleRequest->Web() : nullptr;
}

Platform::Routine AssetBundleDownloadMachine::Load_IE(std::shared_ptr<AttemptOutcome> outcome) {
    bundleRequest = GetRequest();
    bundleRequest->Send();
    ResetTransferCounters();
    while (!CheckTransfer(bundleRequest->Web())) co_await Platform::NextFrame{};
    // A transfer that succeeded but whose body is no bundle is a failure too:
    // the caller would find no bundle in it.
    outcome->kind = bundleRequest->Succeeded() ? AttemptOutcome::Kind::Succeeded : AttemptOutcome::Kind::TransferFailed;
}

void AssetBundleDownloadMachine::ReportSuccess() {
    if (args.SuccessHandler) args.SuccessHandler(*bundleRequest);
}

void AssetBundleDownloadMachine::ReportFailure(const AttemptOutcome&) {
    if (args.FailHandler) args.FailHandler(*bundleRequest);
}

}  // namespace Framework::Inner
