#pragma once

#include <memory>

#include "download/DownloadArgs.h"
#include "download/DownloadMachine.h"

namespace Framework::Inner {

// Fetches one file into memory in one transfer, without resume, and hands
// the finished web request to the caller, who takes the body out of it.
// App pause and resume do not affect it. Main thread only.
class FileDownloadMachine : public DownloadMachine {
public:
    explicit FileDownloadMachine(FileDownloadArgs args);

    const FileDownloadArgs& Args() const { return args; }

protected:
    const DownloadArgs& JobArgs() const override { return args; }
    Platform::RoutineOf<AttemptOutcome> Load_IE() override;
    void ReleaseRequest() override;
    void ReportSuccess() override;
    void ReportFailure(const AttemptOutcome& outcome) override;
    const Platform::WebRequest* ProgressRequest() const override { return request.get(); }
    // A new GET request for Url that collects the body in memory.
    std::unique_ptr<Platform::WebRequest> GetRequest();

private:
    FileDownloadArgs args;
    std::unique_ptr<Platform::WebRequest> request;
};

}  // namespace Framework::Inner
