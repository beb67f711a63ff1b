#pragma once

#include <cstdint>
#include <memory>

#include "download/ContinueCheckFile.h"
#include "platform/engine/Routine.h"
#include "platform/engine/web/WebRequest.h"

namespace Framework::Inner {

// Abstract base of download jobs. A job runs on the download manager's
// component: Start is one run, made of attempts (Load_IE) and retries.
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

    // One run: the attempt counter back to 0, isDownloading set, then the
    // first attempt, which may begin further ones itself.
    Platform::Routine Start();

    // Bytes the current transfer received since the previous check.
    uint64_t GetPreFrameDownloadDataLength() const { return preFrameDownloadDataLength; }
    // Bytes the current transfer received so far.
    uint64_t EverDownloadDataLength() const { return alreadyDownloadLength; }
    // Bytes the job still has to fetch (archive jobs; 0 for the others).
    int64_t GetNeedDownloadDataLength() const { return needDownloadDataLength; }
    // The current web request's download progress 0..1; 0 without one.
    float GetDownloadProgress() const;

    // The app goes to the background or quits. Nothing in the base.
    virtual void OnAppPause() {}
    // The app returns. In the base: wait one frame.
    virtual Platform::Routine OnAppResume();

protected:
    DownloadMachine() = default;

    // One attempt, run over frames.
    virtual Platform::Routine Load_IE() = 0;

    // Tells the manager the job has ended (it leaves the list).
    void OnDownloadFinished();

    // Progress accounting for a transfer just sent: counters and the running
    // sum back to 0.
    void ResetTransferCounters();
    // One check of a running transfer; returns whether it is done. Reads
    // "done" first, then the byte count, so the count of a done request is
    // final.
    bool CheckTransfer(const Platform::WebRequest& web);

    // The web request whose progress GetDownloadProgress reports.
    virtual const Platform::WebRequest* ProgressRequest() const { return request.get(); }

    int32_t requestTime = 0;
    uint64_t preFrameDownloadDataLength = 0;
    std::unique_ptr<Platform::WebRequest> request;
    uint64_t alreadyDownloadLength = 0;
    int64_t needDownloadDataLength = 0;
    ContinueCheckFile fileStream;
    bool isDownloading = false;

private:
    static Platform::Routine Run(std::shared_ptr<DownloadMachine> self, DownloadMachine* job);

    uint64_t transferSum = 0;
};

// True when an ended web request failed: a network error or an HTTP error
// status.
bool RequestFailed(const Platform::WebRequest& web);

}  // namespace Framework::Inner
