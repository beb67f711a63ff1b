/*
 * Fetches byte ranges one at a time and checks each answer before any of it is kept. Load_IE sends
 * a request, polls it each frame, takes the bytes out of the RangeBody that the network thread
 * filled, and passes them to Keep. nextRange, doneBytes and validator outlive an attempt, so a
 * retry or a resume goes on after the last complete range. A pause raises runGeneration, and the
 * attempt that was waiting stops at its next check without touching the members.
 */
#include "download/RangeFetchMachine.h"

#include <mutex>
#include <utility>

#include "download/HttpFields.h"
#include "platform/base/Log.h"

namespace Framework::Inner {

// The body of one Range answer, taken in memory only when the answer is a
// 206 for exactly the bytes asked of a file of the expected size. Filled on
// the network thread, read on the main thread once the request is done.
class RangeBody : public Platform::WebBodyReceiver {
public:
    RangeBody(ByteRange range, uint64_t totalSize) : range(range), totalSize(totalSize) {}

    bool Begin(long status, const std::vector<std::pair<std::string, std::string>>& headers) override {
        std::lock_guard lock(mutex);
        validator = HttpFields::ValidatorOf(headers, HttpFields::WeakTags::Compared);
        if (status != 206) {
            refusal = "the server answered a Range request with status " + std::to_string(status);
            return false;
        }
        if (!HttpFields::AnswersRange(headers, range.first, totalSize)) {
            refusal = "the answer's Content-Range is not the range asked of an archive of " +
                      std::to_string(totalSize) + " bytes";
            return false;
        }
        bytes.reserve(range.Length());
        return true;
    }

    Platform::WebPieceAnswer Take(std::span<const uint8_t> piece) override {
        std::lock_guard lock(mutex);
        // A piece is taken whole or not at all: with 90 of 100 bytes held, a piece of 20 would
        // make 110 and is refused.
        if (bytes.size() + piece.size() > range.Length()) {
            refusal = "the answer is longer than the range asked";
            return Platform::WebPieceAnswer::Refused;
        }
        bytes.insert(bytes.end(), piece.begin(), piece.end());
        return Platform::WebPieceAnswer::Taken;
    }

    bool HasRoom() const override { return true; }

    // Once the request is done.
    std::string Refusal() const {
        std::lock_guard lock(mutex);
        return refusal;
    }
    std::string Validator() const {
        std::lock_guard lock(mutex);
        return validator;
    }
    std::vector<uint8_t> TakeBytes() {
        std::lock_guard lock(mutex);
        return std::move(bytes);
    }

private:
    const ByteRange range;
    const uint64_t totalSize;
    // Guards the fields below: the network thread writes them, the main
    // thread reads them once the request is done.
    mutable std::mutex mutex;
    std::string validator;
    // Empty means that nothing was refused, which is how Load_IE reads it.
    std::string refusal;
    std::vector<uint8_t> bytes;
};

RangeFetchMachine::RangeFetchMachine(RangeFetchArgs args) : args(std::move(args)) {
    // The parameter args has been moved from by now, so the member must be named through this.
    for (const ByteRange& range : this->args.Ranges) totalBytes += range.Length();
    validator = this->args.Validator;
    SetNeedDownloadDataLength(static_cast<int64_t>(totalBytes));
}

RangeFetchMachine::~RangeFetchMachine() {
    if (request) request->Abort();
}

std::unique_ptr<Platform::WebRequest> RangeFetchMachine::RangeRequest(const ByteRange& range,
                                                                      std::shared_ptr<RangeBody> body) const {
    std::unique_ptr<Platform::WebRequest> made = Platform::WebRequest::Get(args.Url);
    made->SetRequestHeader("Range", HttpFields::RangeValue(range.first, range.last));
    // A file that changed since its validator was read is answered whole,
    // which the body refuses, rather than as a slice of another.
    if (HttpFields::UsableAsIfRange(validator)) made->SetRequestHeader("If-Range", validator);
    made->SetBodyReceiver(std::move(body));
    return made;
}

Platform::RoutineOf<AttemptOutcome> RangeFetchMachine::Load_IE() {
    const uint64_t generation = runGeneration;
    auto fail = [&](Platform::Failure failure) {
        if (file) (void)file->Close();
        file.reset();
        return AttemptOutcome{AttemptOutcome::Kind::Failed, std::move(failure)};
    };
    // OnTransferFailed and OnAppPause close the file, so a retry or a resume opens it again here.
    if (!args.FilePath.empty() && !file) {
        Platform::Result<Platform::FileSystem::LockedFile> opened =
            Platform::FileSystem::LockedFile::Open(args.FilePath);
        if (!opened) co_return fail(opened.GetFailure());
        file = std::move(*opened);
    }
    while (nextRange < args.Ranges.size()) {
        const ByteRange range = args.Ranges[nextRange];
        auto body = std::make_shared<RangeBody>(range, args.TotalSize);
        request = RangeRequest(range, body);
        request->Send();
        // Finished ranges are the base of the count: with ranges of 100 and 300 bytes, 60 bytes
        // into the second gives 160 of 400, a progress of 0.4.
        ResetTransferCounters(doneBytes);
        while (!CheckTransfer(*request)) {
            co_await Platform::NextFrame{};
            // Must come straight after the wait: the pause has reset request, and a resumed run
            // may have put its own there.
            if (Superseded(generation)) co_return AttemptOutcome{};
        }
        // Asked before RequestFailed, so a refused answer ends the job instead of spending retries
        // on it.
        if (std::string refusal = body->Refusal(); !refusal.empty()) co_return fail(Platform::Fail(refusal));
        if (RequestFailed(*request))
            co_return AttemptOutcome{AttemptOutcome::Kind::TransferFailed, Platform::Fail(request->Error())};
        std::vector<uint8_t> bytes = body->TakeBytes();
        // Take has already refused a longer body, so a mismatch here means a short one.
        if (bytes.size() != range.Length())
            co_return fail(Platform::Fail("the answer holds " + std::to_string(bytes.size()) + " of the " +
                                          std::to_string(range.Length()) + " bytes asked"));
        const std::string answered = body->Validator();
        // This also covers weak ETags, which are not sent as If-Range. An answer without a
        // validator passes, and the first one seen is adopted when none was given.
        if (!validator.empty() && !answered.empty() && answered != validator)
            co_return fail(Platform::Fail("the archive changed since its directory was read"));
        if (validator.empty()) validator = answered;
        request.reset();
        // The range is counted only after Keep succeeds, so one whose write failed is not taken as
        // done.
        if (Platform::Status kept = Keep(range, std::move(bytes)); !kept) co_return fail(kept.GetFailure());
        doneBytes += range.Length();
        ++nextRange;
        if (args.RangeDoneHandler) args.RangeDoneHandler(range);
    }
    if (file) {
        // Unlike the other closes, this one decides the outcome. The file is reset before the
        // check so that fail does not close it a second time.
        Platform::Status closed = file->Close();
        file.reset();
        if (!closed) co_return fail(closed.GetFailure());
    }
    co_return AttemptOutcome{AttemptOutcome::Kind::Succeeded};
}

Platform::Status RangeFetchMachine::Keep(const ByteRange& range, std::vector<uint8_t> bytes) {
    if (!file) {
        kept.push_back(std::move(bytes));
        return {};
    }
    return file->WriteAt(static_cast<int64_t>(range.first), bytes);
}

float RangeFetchMachine::GetDownloadProgress() const {
    // A job with no bytes to fetch counts as complete, which also avoids a division by zero.
    if (totalBytes == 0) return 1.0f;
    return static_cast<float>(EverDownloadDataLength()) / static_cast<float>(totalBytes);
}

void RangeFetchMachine::OnTransferFailed() {
    if (file) (void)file->Close();
    file.reset();
}

void RangeFetchMachine::ReleaseRequest() {
    if (request) request->Release();
    request.reset();
}

void RangeFetchMachine::ReportSuccess() {
    // Set before the handler runs, so a pause or resume called from inside it does not stop or
    // restart the job.
    ended = true;
    if (args.SuccessHandler) args.SuccessHandler({validator, std::move(kept)});
}

void RangeFetchMachine::ReportFailure(const AttemptOutcome& outcome) {
    ended = true;
    if (file) (void)file->Close();
    file.reset();
    if (args.FailHandler) args.FailHandler(outcome.failure);
}

void RangeFetchMachine::OnAppPause() {
    if (ended || !IsDownloading()) return;
    // Cleared so that StartAgain_IE starts a new run on resume; that run counts its attempts from
    // 0 again. A range cut off halfway is fetched again from its first byte.
    SetDownloading(false);
    // The attempt running now is superseded by the one the resume starts.
    ++runGeneration;
    if (request) {
        request->Abort();
        request->Release();
    }
    request.reset();
    if (file) (void)file->Close();
    file.reset();
    Platform::Log::Info("[DownloadMachine]: 暂停按范围下载，已完成" + std::to_string(nextRange) + "/" +
                        std::to_string(args.Ranges.size()) + "个范围");
}

Platform::Routine RangeFetchMachine::OnAppResume() { return StartAgain_IE(ended); }

}  // namespace Framework::Inner
