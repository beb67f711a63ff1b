#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "download/ContinueCheckFile.h"
#include "download/ContinueCheckWriter.h"
#include "download/DownloadArgs.h"
#include "download/DownloadMachine.h"

namespace Framework::Inner {

// Resumable download of one large remote file (an asset pack's archive).
//
// Each attempt asks for the total length T with HEAD, opens the continue-
// check file (its length O is the offset) and fetches the missing tail with
// "Range: bytes=O-". The body streams into the file as it arrives, through
// the attempt's ContinueCheckWriter (its own writer thread), so a process
// killed at any moment keeps every byte that reached the disk and the next
// launch resumes from there. When the file holds T bytes it is handed over:
// its path to CompletedFileHandler, or, without one, its bytes, read back
// whole, to SuccessHandler.
//
// The continue-check file only ever holds a prefix of the remote file: bytes
// are appended only from an answer that starts at the file's end (206 from
// offset O of a file of length T, or 200 when O is 0), never past T, and the
// body of an HTTP error answer never reaches it. With a RemoteSource, the
// file is resumed only when its record names the same source and validator;
// otherwise it is emptied first.
//
// Outcomes, each reported once after the job has left the manager's list:
//   success                          CompletedFileHandler(path), or
//                                    SuccessHandler(the whole file)
//   HEAD failed (no retry)           FailHandler(HEAD error text, false)
//   HEAD without a usable length     FailHandler(NoContentLengthError, false)
//   GET failed, budget used up       FailHandler(GET error text, false)
//   file cannot be opened or written DiskFailHandler(failure) for a failure
//                                    of the disk when set, else
//                                    FailHandler(reason, false)
//   an answer that does not start at the file's end, a body past T, a wrong
//   length after the GET, or a file longer than T at the start
//                                    FailHandler(WrongSizeError, true)
//   with Expected: a total other than its size, or a completed file with
//   another SHA-256                  FailHandler(DamagedError, true)
//
// A transfer that receives nothing for SilenceBeforeAfreshSeconds is aborted
// and asked for again from the file's end, on a new connection, within the
// same attempt (no new HEAD; the counters go on from the attempt's start);
// the transfer fails once StallSeconds pass without a byte over its requests
// together, with the text of a stall (Platform::WebRequest::StallError).
//
// With Expected, the SHA-256 of the file is kept up to date as the writer
// writes; only bytes an earlier run of the job did not write (a partial file
// from an earlier launch) are read back for it, once.
//
// Pause (app to the background or quit) stops the transfer, waits for what
// arrived to reach the file, logs it and closes the file; the attempt running
// then is superseded: it never writes, ends the job or calls a handler
// afterwards. Resume starts a fresh run.
// Main thread only.
class ZipDownloadMachine : public DownloadMachine {
public:
    static constexpr const char* WrongSizeError = "下载的资源大小不正确！";
    static constexpr const char* NoContentLengthError = "服务器未返回有效的文件长度（Content-Length）！";
    static constexpr const char* DamagedError = "下载的资源已损坏！";

    explicit ZipDownloadMachine(ZipDownloadArgs args);
    ~ZipDownloadMachine() override;

    void OnAppPause() override;
    Platform::Routine OnAppResume() override;

    const ZipDownloadArgs& Args() const { return args; }

protected:
    const DownloadArgs& JobArgs() const override { return args; }
    Platform::RoutineOf<AttemptOutcome> Load_IE() override;
    // A failed transfer: what it received is on disk; log it, close the file.
    void OnTransferFailed() override { SaveLoadedDataArray(); }
    void ReleaseRequest() override;
    void ReportSuccess() override;
    void ReportFailure(const AttemptOutcome& outcome) override;
    const Platform::WebRequest* ProgressRequest() const override { return request.get(); }
    // A new GET request for Url.
    std::unique_ptr<Platform::WebRequest> GetRequest();

private:
    // Stops the writer (what is queued reaches the file), logs the bytes this
    // attempt wrote and closes the file.
    void SaveLoadedDataArray();
    // The whole completed file, for SuccessHandler.
    Platform::Result<std::vector<uint8_t>> ReadAllBytes();
    // Empties a partial file that is not a prefix of this remote file, and
    // records what a new one will be a prefix of.
    Platform::Status CheckSource(const std::string& validator, bool& resuming);
    bool Superseded(uint64_t generation) const { return generation != runGeneration; }
    // Makes the digest cover the file's first `length` bytes, reading back
    // only when it does not already; false when the file cannot be read.
    bool DigestUpTo(int64_t length);
    // Whether the completed file is the expected one (true without Expected).
    bool IsExpectedFile(int64_t totalLength);

    ZipDownloadArgs args;
    ContinueCheckFile fileStream;
    // The current attempt's writer; the network thread shares it while the
    // transfer runs.
    std::shared_ptr<ContinueCheckWriter> writer;
    // With Expected: the SHA-256 of the file's first digestLength bytes (-1:
    // of nothing known yet). The writer feeds it while it runs.
    Platform::Sha256 digest;
    int64_t digestLength = -1;
    int64_t writerOffset = 0;
    std::unique_ptr<Platform::WebRequest> request;
    // The completed file, read for SuccessHandler.
    std::vector<uint8_t> completed;
    // Raised by each pause: an attempt that sees a newer generation than its
    // own has been superseded and stops without any effect.
    uint64_t runGeneration = 0;
    // Reported: pause and resume no longer touch the job.
    bool ended = false;
};

}  // namespace Framework::Inner
