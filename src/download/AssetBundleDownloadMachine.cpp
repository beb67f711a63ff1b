/*
 * Runs one asset bundle transfer per attempt and passes the finished request to the caller's
 * handler. Load_IE makes and sends the request, then polls it once a frame until CheckTransfer
 * reports the end, and the outcome it returns separates success from failure. Both report methods
 * dereference the request, so they must run before ReleaseRequest drops it.
 */
#include "download/AssetBundleDownloadMachine.h"

#include <utility>

namespace Framework::Inner {

AssetBundleDownloadMachine::AssetBundleDownloadMachine(AssetBundleDownloadArgs args) : args(std::move(args)) {}

std::unique_ptr<Platform::AssetBundleRequest> AssetBundleDownloadMachine::GetRequest() {
    return std::make_unique<Platform::AssetBundleRequest>(args.Url);
}

const Platform::WebRequest* AssetBundleDownloadMachine::ProgressRequest() const {
    // Null before the first attempt and after ReleaseRequest, so a reader of the progress must
    // check it.
    return bundleRequest ? &bundleRequest->Web() : nullptr;
}

Platform::RoutineOf<AttemptOutcome> AssetBundleDownloadMachine::Load_IE() {
    bundleRequest = GetRequest();
    bundleRequest->Send();
    ResetTransferCounters();
    while (!CheckTransfer(bundleRequest->Web())) co_await Platform::NextFrame{};
    // A transfer that succeeded but whose body is no bundle is a failure too:
    // the caller would find no bundle in it.
    co_return AttemptOutcome{bundleRequest->Succeeded() ? AttemptOutcome::Kind::Succeeded
                                                        : AttemptOutcome::Kind::TransferFailed};
}

void AssetBundleDownloadMachine::ReportSuccess() {
    if (args.SuccessHandler) args.SuccessHandler(*bundleRequest);
}

void AssetBundleDownloadMachine::ReportFailure(const AttemptOutcome&) {
    if (args.FailHandler) args.FailHandler(*bundleRequest);
}

}  // namespace Framework::Inner
