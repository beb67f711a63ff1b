#include "download/ZipDownloadMachine.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/base/Format.h"
#include "platform/base/Log.h"

namespace Framework::Inner {

namespace {

// A whole decimal signed 64-bit number, surrounding blanks allowed.
std::optional<int64_t> ParseDecimal(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "bytes START-END/TOTAL": the start, and the total (-1 for "*").
struct ContentRange {
    int64_t start = -1;
    int64_t total = -1;
};

std::optional<ContentRange> ParseContentRange(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    constexpr std::string_view unit = "bytes";
    if (text.substr(0, unit.size()) != unit) return std::nullopt;
    text.remove_prefix(unit.size());
    while (!text.empty() && (text.front() == ' ' || text.front() == '=')) text.remove_prefix(1);
    size_t dash = text.find('-');
    size_t slash = text.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
    auto start = ParseDecimal(text.substr(0, dash));
    if (!start) return std::nullopt;
    ContentRange range;
    range.start = *start;
    std::string_view total = text.substr(slash + 1);
    while (!total.empty() && (total.back() == ' ' || total.back() == '\r')) total.remove_suffix(1);
    if (total != "*") {
        auto parsed = ParseDecimal(total);
        if (!parsed) return std::nullopt;
        range.total = *parsed;
    }
    return range;
}

}  // namespace

ZipDownloadMachine::ZipDownloadMachine(ZipDownloadArgs args) : args(std::move(args)) {}

ZipDownloadMachine::~ZipDownloadMachine() = default;

std::unique_ptr<Platform::WebRequest> ZipDownloadMachine::GetRequest() { return Platform::WebRequest::Get(args.Url); }

Platform::Routine ZipDownloadMachine::Load_IE(std::shared_ptr<AttemptOutcome> outcome) {
    const uint64_t generation = runGeneration;
    auto fail = [&](std::string error, bool deleteFile) {
        fileStream.Close();
        outcome->kind = AttemptOutcome::Kind::Failed;
        outcome->failure = Platform::Fail(std::move(error));
        outcome->deleteFile = deleteFile;
    };

    std::unique_ptr<Platform::WebRequest> head = Platform::WebRequest::Head(args.Url);
    head->Send();
    Platform::WaitUntil headDone = head->WaitDone();
    co_await headDone;
    if (Superseded(generation)) co_return;

    if (RequestFailed(*head)) {
        fail(head->Error(), false);
        co_return;
    }
    std::optional<int64_t> total;
    if (auto header = head->ResponseHeader("Content-Length")) total = ParseDecimal(*header);
    head.reset();
    if (!total || *total < 0) {
        // Without the total the job cannot tell a complete file from a
        // partial one; the file is kept for a later attempt.
        Platform::Log::Error("[DownloadMachine]: " + std::string(NoContentLengthError) + " " + args.Url);
        fail(NoContentLengthError, false);
        co_return;
    }
    const int64_t totalLength = *total;
    Platform::Log::Info(Platform::Format("[DownloadMachine]：需要下载的文件数据长度：{0}}}", totalLength));

    std::error_code existsError;
    const bool resuming = std::filesystem::exists(args.ContinueCheckFilePath, existsError);
    std::string openError;
    if (!fileStream.Open(args.ContinueCheckFilePath, openError)) {
        Platform::Log::Error("[DownloadMachine]: " + openError);
        fail(openError, false);
        co_return;
    }
    attemptTotal = totalLength;
    if (resuming) {
        attemptOffset = fileStream.Length();
        SetNeedDownloadDataLength(totalLength - attemptOffset);
        Platform::Log::Info(Platform::Format("[DownloadMachine]:开启断点续传，已下载的数据长度：{0}, 任需下载的数据长度：{1}",
                                             attemptOffset, totalLength - attemptOffset));
        request = GetRequest();
        request->SetRequestHeader("Range", "bytes=" + std::to_string(attemptOffset) + "-");
    } else {
        attemptOffset = 0;
        SetNeedDownloadDataLength(totalLength);
        request = GetRequest();
        Platform::Log::Info(
            Platform::Format("[DownloadMachine]:未检测到断点续传的数据！需要下载的数据长度：{0}", totalLength));
    }

    if (attemptOffset > totalLength) {
        // More bytes than the remote file has: the file cannot be a prefix of
        // it (the remote file was replaced by a shorter one). Nothing is sent.
        Platform::Log::Warning(Platform::Format(
            "[DownloadMachine]: 断点续传文件长度{0}超过了文件总长度{1}", attemptOffset, totalLength));
        fail(WrongSizeError, true);
        co_return;
    }

    // The body of the transfer. Once it is on disk its memory is reused for
    // reading the file back, so the archive is never held in memory twice.
    std::vector<uint8_t> buffer;
    if (attemptOffset < totalLength) {
        request->Send();
        ResetTransferCounters();
        while (!CheckTransfer(*request)) {
            co_await Platform::NextFrame{};
            if (Superseded(generation)) co_return;
        }

        if (RequestFailed(*request)) {
            outcome->kind = AttemptOutcome::Kind::TransferFailed;
            outcome->failure = Platform::Fail(request->Error());
            co_return;
        }

        const bool belongs = AnswerBelongsAtEnd();
        buffer = request->TakeBody();
        // A body that would run past the total is not this file's tail.
        if (belongs && attemptOffset + static_cast<int64_t>(buffer.size()) <= totalLength) {
            std::string writeError;
            if (!fileStream.Append(buffer, writeError)) {
                Platform::Log::Error("[DownloadMachine]: " + writeError);
                fail(writeError, false);
                co_return;
            }
        } else {
            Platform::Log::Warning(Platform::Format(
                "[DownloadMachine]: 响应不是从断点{0}开始的数据（状态码{1}，长度{2}），未写入断点续传文件",
                attemptOffset, static_cast<int64_t>(request->StatusCode()), static_cast<uint64_t>(buffer.size())));
        }
        if (fileStream.Length() != totalLength) {
            fail(WrongSizeError, true);
            co_return;
        }
    }

    // Completion: the whole file in one array.
    request.reset();
    if (buffer.capacity() < static_cast<size_t>(totalLength)) {
        // Too small to take the file: free it before the new array is made.
        std::vector<uint8_t>().swap(buffer);
    }
    buffer.clear();
    std::string readError;
    if (!ReadAllBytes(buffer, readError)) {
        Platform::Log::Error("[DownloadMachine]: " + readError);
        fail(readError, false);
        co_return;
    }
    fileStream.Close();
    completed = std::move(buffer);
    outcome->kind = AttemptOutcome::Kind::Succeeded;
}

bool ZipDownloadMachine::ReadAllBytes(std::vector<uint8_t>& out, std::string& error) {
    return fileStream.ReadAll(out, error);
}

bool ZipDownloadMachine::AnswerBelongsAtEnd() const {
    if (!request) return false;
    long status = request->StatusCode();
    if (status == 200) return attemptOffset == 0;
    if (status != 206) return false;
    auto header = request->ResponseHeader("Content-Range");
    if (!header) return false;
    auto range = ParseContentRange(*header);
    if (!range || range->start != attemptOffset) return false;
    return range->total < 0 || range->total == attemptTotal;
}

void ZipDownloadMachine::SaveLoadedDataArray() {
    if (!request || !fileStream.IsOpen()) return;
    if (AnswerBelongsAtEnd()) {
        // Never past the total: what is beyond it is not part of the file.
        int64_t room = std::max<int64_t>(0, attemptTotal - fileStream.Length());
        bool written = false;
        size_t count = 0;
        std::string writeError;
        auto save = [&](std::span<const uint8_t> received) {
            count = std::min(received.size(), static_cast<size_t>(room));
            if (count > 0) written = fileStream.Append(received.first(count), writeError);
        };
        if (request->IsDone()) {
            std::vector<uint8_t> received = request->TakeBody();
            save(received);
        } else {
            // A running transfer is written from its buffer in place rather
            // than copied, so a large body is not held twice.
            request->ReadBody(save);
        }
        if (written) {
            Platform::Log::Info(Platform::Format("[DownloadMachine]: 记录断点续传的文件数据：{0}, 已下载总长度：{1}",
                                                 static_cast<int32_t>(count), fileStream.Length()));
        } else if (count > 0) {
            Platform::Log::Error("[DownloadMachine]: " + writeError);
        }
    }
    fileStream.Close();
}

void ZipDownloadMachine::ReleaseRequest() {
    if (request) request->Release();
    request.reset();
}

void ZipDownloadMachine::ReportSuccess() {
    ended = true;
    fileStream.Close();
    if (args.SuccessHandler) args.SuccessHandler(std::move(completed));
}

void ZipDownloadMachine::ReportFailure(const AttemptOutcome& outcome) {
    ended = true;
    fileStream.Close();
    if (args.FailHandler) args.FailHandler(outcome.failure.text, outcome.deleteFile);
}

void ZipDownloadMachine::OnAppPause() {
    if (ended || !IsDownloading()) return;
    SetDownloading(false);
    // The attempt running now is superseded by the one the resume starts.
    ++runGeneration;
    SaveLoadedDataArray();
    // What arrives after the save would be dropped anyway: stop the transfer.
    if (request) request->Release();
}

Platform::Routine ZipDownloadMachine::OnAppResume() {
    if (ended || IsDownloading()) {
        co_await Platform::NextFrame{};
        co_return;
    }
    SetDownloading(true);
    Platform::Routine run = Start();
    co_await run;
}

}  // namespace Framework::Inner
