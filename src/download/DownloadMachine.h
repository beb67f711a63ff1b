#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "download/DownloadArgs.h"
#include "platform/base/Result.h"
#include "platform/engine/Routine.h"
#include "platform/engine/web/WebRequest.h"

namespace Framework::Inner {

// What one attempt of a job came to. The attempt returns it when its routine
// ends; the job base then applies the retry rule and reports.
struct AttemptOutcome {
    enum class Kind {
        // The job is complete: the base ends it and calls ReportSuccess.
        Succeeded,
        // The transfer failed with a network error or an HTTP error status:
        // the retry rule applies (another attempt while the budget lasts,
        // else the job ends and ReportFailure is called).
        TransferFailed,
        // A failure no further attempt can mend: the job ends at once and
        // ReportFailure is called.
        Failed,
        // A newer run replaced this attempt (a pause came): nothing more
        // happens, no report.
        Superseded,
    };
    Kind kind = Kind::Superseded;
    // For Failed and TransferFailed: what went wrong; systemError is the
    // errno of a failed disk write, 0 otherwise.
    Platform::Failure failure;
    // For archive jobs: the partial file is unusable and should be deleted.
    bool deleteFile = false;
};

// Abstract base of download jobs. A job runs on the download manager's
// component: Start is one run, made of attempts (Load_IE) and retries
// (LoadFailed). The loop of attempts lives here; each job supplies its
// attempt and its reports.
//
// Ownership: jobs are held by std::shared_ptr (make them with
// std::make_shared). The manager's list holds one reference until the job
// ends; a running Start routine holds another, so a job is never destroyed
// under its own routine, even when the caller keeps no reference.
//
// Every way a job ends first removes it from the manager's list
// (OnDownloadFinished) and then calls the success or failure handler.
//
// Main thread only.
class DownloadMachine : public std::enable_shared_from_this<DownloadMachine> {
public:
    virtual ~DownloadMachine();
    DownloadMachine(const DownloadMachine&) = delete;
    DownloadMachine& operator=(const DownloadMachine&) = delete;

    // One run: the attempt counter back to 0, isDownloading set, then
    // attempts until one succeeds, fails for good or is superseded.
    Platform::Routine Start();

    // Bytes the current transfer received since the previous check.
    uint64_t GetPreFrameDownloadDataLength() const { return preFrameDownloadDataLength; }
    // Bytes the current transfer received so far (for a job of several
    // transfers, with what its earlier transfers of this run received).
    uint64_t EverDownloadDataLength() const { return alreadyDownloadLength; }
    // Bytes every transfer of this job received, over its attempts and
    // resumes; what the job cost the network.
    uint64_t ReceivedBytes() const { return receivedBytes; }
    // Bytes the job still has to fetch (archive jobs; 0 for the others).
    int64_t GetNeedDownloadDataLength() const { return needDownloadDataLength; }
    // The current web request's download progress 0..1; 0 without one.
    virtual float GetDownloadProgress() const;

    // The app goes to the background or quits. Nothing in the base.
    virtual void OnAppPause() {}
    // The app returns. In the base: wait one frame.
    virtual Platform::Routine OnAppResume();

protected:
    DownloadMachine() = default;

    // The job's arguments (address and attempt budget).
    virtual const DownloadArgs& JobArgs() const = 0;

    // One attempt, run over frames; it returns what it came to. The base has
    // logged its start and counted it.
    virtual Platform::RoutineOf<AttemptOutcome> Load_IE() = 0;
    // Job-specific work after a failed transfer, before the retry rule (the
    // archive job saves what it received). Nothing in the base.
    virtual void OnTransferFailed() {}
    // Lets go of the failed transfer before a retry.
    virtual void ReleaseRequest() = 0;
    // The reports, called once, after the job has left the manager's list.
    virtual void ReportSuccess() = 0;
    virtual void ReportFailure(const AttemptOutcome& outcome) = 0;

    // The web request whose progress GetDownloadProgress reports.
    virtual const Platform::WebRequest* ProgressRequest() const = 0;

    // The resume of a job whose pause superseded its attempt: a fresh run,
    // unless the job has ended (reported) or runs already; then one frame.
    Platform::Routine StartAgain_IE(bool ended);

    // Tells the manager the job has ended (it leaves the list).
    void OnDownloadFinished();

    // Progress accounting for a transfer just sent: counters and the running
    // sum back to 0. earlierBytes: what earlier transfers of this run
    // received, counted into EverDownloadDataLength.
    void ResetTransferCounters(uint64_t earlierBytes = 0);
    // One check of a running transfer; returns whether it is done. Reads
    // "done" first, then the byte count, so the count of a done request is
    // final.
    bool CheckTransfer(const Platform::WebRequest& web);

    int32_t RequestTime() const { return requestTime; }
    void SetNeedDownloadDataLength(int64_t length) { needDownloadDataLength = length; }
    bool IsDownloading() const { return isDownloading; }
    void SetDownloading(bool downloading) { isDownloading = downloading; }

private:
    static Platform::Routine Run(std::shared_ptr<DownloadMachine> self, DownloadMachine* job);
    // The retry rule after a failed transfer; gives whether another attempt
    // follows (otherwise the job has ended and reported). It never waits.
    bool LoadFailed(const AttemptOutcome& outcome);

    int32_t requestTime = 0;
    uint64_t preFrameDownloadDataLength = 0;
    uint64_t alreadyDownloadLength = 0;
    int64_t needDownloadDataLength = 0;
    bool isDownloading = false;
    uint64_t transferSum = 0;
    uint64_t earlierTransfers = 0;
    uint64_t receivedBytes = 0;
};

// True when an ended web request failed: a network error or an HTTP error
// status.
bool RequestFailed(const Platform::WebRequest& web);

}  // namespace Framework::Inner
