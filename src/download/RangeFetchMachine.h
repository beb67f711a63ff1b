#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "download/DownloadArgs.h"
#include "download/DownloadMachine.h"
#include "platform/os/fs/LockedFile.h"

namespace Framework::Inner {

class RangeBody;

// Fetches ranges of one remote file, one Range request after another, into a
// file with holes (each range written at its own offset) or into memory.
//
// Every answer must be a 206 for exactly the range asked of a file of
// TotalSize bytes, with the validator the job started with; anything else (a
// 200 with the whole file, another range, another total, a longer body, a
// changed validator) is refused at its head, so not a byte of it is kept or
// waited for, and the job fails. A range's bytes reach the file only once
// its answer is complete, so the file holds only whole ranges.
//
// Threads: the network thread fills the current answer's body (RangeBody,
// under its own lock); everything else, the file included, is the main
// thread's.
//
// Outcomes, each reported once after the job has left the manager's list:
//   every range fetched              SuccessHandler({validator, bytes})
//   a refused answer, a failed transfer once the budget is used up
//                                    FailHandler(why)
//   the file cannot be opened, written or closed
//                                    FailHandler(the failure with its errno)
//
// Pause (app to the background or quit) aborts the current request and
// closes the file; the attempt running then is superseded and does nothing
// afterwards. Ranges already fetched stay fetched: resume goes on with the
// first range not yet written.
// Main thread only.
class RangeFetchMachine : public DownloadMachine {
public:
    explicit RangeFetchMachine(RangeFetchArgs args);
    ~RangeFetchMachine() override;

    void OnAppPause() override;
    Platform::Routine OnAppResume() override;
    // The share of all the ranges' bytes received so far.
    float GetDownloadProgress() const override;

    const RangeFetchArgs& Args() const { return args; }

protected:
    const DownloadArgs& JobArgs() const override { return args; }
    Platform::RoutineOf<AttemptOutcome> Load_IE() override;
    void OnTransferFailed() override;
    void ReleaseRequest() override;
    void ReportSuccess() override;
    void ReportFailure(const AttemptOutcome& outcome) override;
    const Platform::WebRequest* ProgressRequest() const override { return request.get(); }

private:
    std::unique_ptr<Platform::WebRequest> RangeRequest(const ByteRange& range, std::shared_ptr<RangeBody> body) const;
    // Keeps a complete range: written into the file, or kept in memory.
    Platform::Status Keep(const ByteRange& range, std::vector<uint8_t> bytes);
    bool Superseded(uint64_t generation) const { return generation != runGeneration; }

    RangeFetchArgs args;
    // All the ranges' bytes, and those of the ranges done.
    uint64_t totalBytes = 0;
    uint64_t doneBytes = 0;
    // The next range to fetch; ranges before it are written (or kept).
    std::size_t nextRange = 0;
    // The validator every answer must carry (the first answer's when none
    // was given).
    std::string validator;
    // Open for the length of one attempt, with FilePath.
    std::optional<Platform::FileSystem::LockedFile> file;
    // Without FilePath: the bytes of the ranges done.
    std::vector<std::vector<uint8_t>> kept;
    std::unique_ptr<Platform::WebRequest> request;
    // Raised by each pause: an attempt that sees a newer generation than its
    // own has been superseded and stops without any effect.
    uint64_t runGeneration = 0;
    // Reported: pause and resume no longer touch the job.
    bool ended = false;
};

}  // namespace Framework::Inner
