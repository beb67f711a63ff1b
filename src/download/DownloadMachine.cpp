/*
 * Runs a download job attempt by attempt and keeps its byte counts. Start enters Run, which awaits
 * the derived job's Load_IE and acts on the outcome: success and final failure go through
 * OnDownloadFinished and then a report, a failed transfer goes through LoadFailed, and a
 * superseded attempt just ends. Derived attempts call ResetTransferCounters after sending a
 * request and then CheckTransfer once a frame until it returns true.
 */
#include "download/DownloadMachine.h"

#include "download/Download.h"
#include "platform/base/Log.h"

namespace Framework::Inner {

DownloadMachine::~DownloadMachine() = default;

bool RequestFailed(const Platform::WebRequest& web) { return web.Result() != Platform::WebResult::Success; }

Platform::Routine DownloadMachine::Start() {
    // The routine keeps the job alive while it runs: the job leaves the
    // manager's list before its handler is called, and the caller may hold
    // no reference of its own. A job not held by a shared_ptr runs without
    // that guard; its owner must then outlive the routine.
    return Run(weak_from_this().lock(), this);
}

Platform::Routine DownloadMachine::Run(std::shared_ptr<DownloadMachine> self, DownloadMachine* job) {
    (void)self;
    job->requestTime = 0;
    job->isDownloading = true;
    for (;;) {
        Platform::Log::Info("[下载]: 开始下载：" + job->JobArgs().Url);
        job->requestTime += 1;
        Platform::RoutineOf<AttemptOutcome> attempt = job->Load_IE();
        const AttemptOutcome outcome = co_await attempt;
        switch (outcome.kind) {
            // Leaves isDownloading alone, since a resumed run may already have set it again.
            case AttemptOutcome::Kind::Superseded: co_return;
            case AttemptOutcome::Kind::Succeeded:
                job->OnDownloadFinished();
                job->ReportSuccess();
                co_return;
            case AttemptOutcome::Kind::Failed:
                job->OnDownloadFinished();
                job->ReportFailure(outcome);
                co_return;
            case AttemptOutcome::Kind::TransferFailed:
                if (!job->LoadFailed(outcome)) co_return;
                break;
        }
    }
}

bool DownloadMachine::LoadFailed(const AttemptOutcome& outcome) {
    OnTransferFailed();
    // requestTime already counts the attempt that just failed. With MaxReqestTime 3, failures 1
    // and 2 lead to a retry and failure 3 ends the job; with 0 or 1 there is still one attempt.
    // The request is released only on the retry path, because a report may still need it.
    if (requestTime < JobArgs().MaxReqestTime) {
        ReleaseRequest();
        return true;
    }
    OnDownloadFinished();
    ReportFailure(outcome);
    return false;
}

float DownloadMachine::GetDownloadProgress() const {
    const Platform::WebRequest* web = ProgressRequest();
    return web ? web->Progress() : 0.0f;
}

Platform::Routine DownloadMachine::OnAppResume() { co_await Platform::NextFrame{}; }

Platform::Routine DownloadMachine::StartAgain_IE(bool ended) {
    if (ended || IsDownloading()) {
        co_await Platform::NextFrame{};
        co_return;
    }
    SetDownloading(true);
    Platform::Routine run = Start();
    co_await run;
}

void DownloadMachine::OnDownloadFinished() {
    if (Platform::Engine::TryCurrent() == nullptr) return;
    Download::Instance()->OnSingleMachineLoadOver(this);
}

void DownloadMachine::ResetTransferCounters(uint64_t earlierBytes) {
    preFrameDownloadDataLength = 0;
    alreadyDownloadLength = earlierBytes;
    transferSum = 0;
    earlierTransfers = earlierBytes;
}

bool DownloadMachine::CheckTransfer(const Platform::WebRequest& web) {
    bool done = web.IsDone();
    uint64_t received = web.ReceivedBytes();
    // ReceivedBytes counts from the start of the request, so only the growth is added. If the last
    // check saw 100 bytes and this one sees 250, the step is 150. receivedBytes is not reset with
    // the other counters, so it keeps growing over retries.
    preFrameDownloadDataLength = received - transferSum;
    receivedBytes += preFrameDownloadDataLength;
    transferSum = received;
    alreadyDownloadLength = earlierTransfers + received;
    return done;
}

}  // namespace Framework::Inner
