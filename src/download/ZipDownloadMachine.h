#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "download/ContinueCheckFile.h"
#include "download/DownloadArgs.h"
#include "download/DownloadMachine.h"

namespace Framework::Inner {

// Resumable download of one large remote file (an asset pack's archive).
//
// Each attempt asks for the total length T with HEAD, opens the continue-
// check file (its length O is the offset) and fetches the missing tail with
// "Range: bytes=O-". The body is held in memory and appended in one piece
// when the transfer ends; on failure, pause or quit the part received so far
// is appended. When the file holds T bytes it is read back whole and handed
// to SuccessHandler.
//
// The continue-check file only ever holds a prefix of the remote file: bytes
// are appended only from an answer that starts at the file's end (206 from
// offset O of a file of length T, or 200 when O is 0). The body of an HTTP
// error answer never reaches it.
//
// Outcomes, each reported once after the job has left the manager's list:
//   success                          SuccessHandler(the whole file)
//   HEAD failed (no retry)           FailHandler(HEAD error text, false)
//   HEAD without a usable length     FailHandler(NoContentLengthError, false)
//   GET failed, budget used up       FailHandler(GET error text, false)
//   file cannot be opened or written FailHandler(reason, false)
//   wrong length after the GET, or a file longer than T at the start
//                                    FailHandler(WrongSizeError, true)
//
// Pause (app to the background or quit) saves what was received and closes
// the file; the attempt running then is superseded: it never writes, ends
// the job or calls a handler afterwards. Resume starts a fresh run.
// Main thread only.
class ZipDownloadMachine : public DownloadMachine {
public:
    static constexpr const char* WrongSizeError = "下载的资源大小不正确！";
    static constexpr const char* NoContentLengthError = "服务器未返回有效的文件长度（Content-Length）！";

    explicit ZipDownloadMachine(ZipDownloadArgs args);
    ~ZipDownloadMachine() override;

    void OnAppPause() override;
    Platform::Routine OnAppResume() override;

    const ZipDownloadArgs& Args() const { return args; }

protected:
    const DownloadArgs& JobArgs() const override { return args; }
    Platform::Routine Load_IE(std::shared_ptr<AttemptOutcome> outcome) override;
    // A failed transfer: save what it received.
    void OnTransferFailed() override { SaveLoadedDataArray(); }
    void ReleaseRequest() override;
    void ReportSuccess() override;
    void ReportFailure(const AttemptOutcome& outcome) override;
    const Platform::WebRequest* ProgressRequest() const override { return request.get(); }
    // A new GET request for Url that collects the body in memory.
    std::unique_ptr<Platform::WebRequest> GetRequest();

private:
    // Appends the body received so far (when it belongs at the file's end)
    // and closes the file.
    void SaveLoadedDataArray();
    bool ReadAllBytes(std::vector<uint8_t>& out, std::string& error);
    // True when the current GET's answer starts at the file's end.
    bool AnswerBelongsAtEnd() const;
    bool Superseded(uint64_t generation) const { return generation != runGeneration; }

    ZipDownloadArgs args;
    std::unique_ptr<Platform::WebRequest> request;
    ContinueCheckFile fileStream;
    // The completed file, read for SuccessHandler.
    std::vector<uint8_t> completed;
    // Offset and total of the current attempt.
    int64_t attemptOffset = 0;
    int64_t attemptTotal = 0;
    // Raised by each pause: an attempt that sees a newer generation than its
    // own has been superseded and stops without any effect.
    uint64_t runGeneration = 0;
    // Reported: pause and resume no longer touch the job.
    bool ended = false;
};

}  // namespace Framework::Inner
