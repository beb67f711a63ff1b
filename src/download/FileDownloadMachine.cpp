#include "download/FileDownloadMachine.h"

#include <utility>

#include "platform/base/Log.h"

namespace Framework::Inner {

FileDownloadMachine::FileDownloadMachine(FileDownloadArgs args) : args(std::move(args)) {}

std::unique_ptr<Platform::WebRequest> FileDownloadMachine::GetRequest() { return Platform::WebRequest::Get(args.Url); }

Platform::Routine FileDownloadMachine::Load_IE() {
    Platform::Log::Info("[下载]: 开始下载：" + args.Url);
    requestTime += 1;
    request = GetRequest();
    request->Send();
    ResetTransferCounters();
    while (!CheckTransfer(*request)) co_await Platform::NextFrame{};

    if (!RequestFailed(*request)) {
        OnDownloadFinished();
        if (args.SuccessHandler) args.SuccessHandler(*request);
        co_return;
    }
    Platform::Routine failed = LoadFailed_IE();
    co_await failed;
}

Platform::Routine FileDownloadMachine::LoadFailed_IE() {
    if (requestTime < args.MaxReqestTime) {
        request->Release();
        request.reset();
        Platform::Routine again = Load_IE();
        co_await again;
        co_return;
    }
    OnDownloadFinished();
    if (args.FailHandler) args.FailHandler(*request);
}

}  // namespace Framework::Inner
