/*
 * Downloads a file with one in-memory GET per attempt, polled once a frame, and hands the finished
 * request to a handler.
 */
#include "download/FileDownloadMachine.h"

#include <utility>

namespace Framework::Inner {

FileDownloadMachine::FileDownloadMachine(FileDownloadArgs args) : args(std::move(args)) {}

std::unique_ptr<Platform::WebRequest> FileDownloadMachine::GetRequest() { return Platform::WebRequest::Get(args.Url); }

Platform::RoutineOf<AttemptOutcome> FileDownloadMachine::Load_IE() {
    request = GetRequest();
    request->Send();
    ResetTransferCounters();
    while (!CheckTransfer(*request)) co_await Platform::NextFrame{};
    // The request stays in its member whatever the result, because both reports dereference it;
    // ReleaseRequest drops it only when another attempt is about to replace it.
    co_return AttemptOutcome{RequestFailed(*request) ? AttemptOutcome::Kind::TransferFailed
                                                     : AttemptOutcome::Kind::Succeeded};
}

void FileDownloadMachine::ReleaseRequest() {
    if (request) request->Release();
    request.reset();
}

void FileDownloadMachine::ReportSuccess() {
    if (args.SuccessHandler) args.SuccessHandler(*request);
}

void FileDownloadMachine::ReportFailure(const AttemptOutcome&) {
    if (args.FailHandler) args.FailHandler(*request);
}

}  // namespace Framework::Inner
