#include "download/ZipDownloadMachine.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <deque>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "download/ContinueCheckSource.h"
#include "download/HttpFields.h"
#include "platform/base/Format.h"
#include "platform/base/Log.h"

namespace Framework::Inner {

namespace {

using Clock = std::chrono::steady_clock;

// Whether an "Accept-Ranges" header says the server takes byte ranges.
bool TakesByteRanges(const std::optional<std::string>& acceptRanges) {
    if (!acceptRanges) return false;
    std::string value;
    for (char each : *acceptRanges) value += static_cast<char>(std::tolower(static_cast<unsigned char>(each)));
    return value.find("bytes") != std::string::npos;
}

// Watches one attempt's transfer over its requests (the first, and those
// asked afresh after a silence): when to ask afresh, and when the transfer
// as a whole has failed. Each request's own stall and low-speed watches
// start with it; once a request was asked afresh these hold the limits for
// the requests together, from the transfer's start. Main thread, once a
// frame.
class TransferWatch {
public:
    enum class Verdict { Wait, Afresh, Stalled, TooSlow };

    TransferWatch(const ZipDownloadArgs& args, int64_t lowSpeedBytes, int lowSpeedSeconds)
        : afreshAfter(args.SilenceBeforeAfreshSeconds),
          stallAfter(args.StallSeconds),
          // A fresh request needs a few round trips (and a TLS handshake)
          // before its first byte: none is begun with less left than this.
          leastLeft(std::chrono::duration_cast<std::chrono::milliseconds>(afreshAfter) / 3),
          lowSpeedBytes(lowSpeedBytes),
          lowSpeedWindow(lowSpeedSeconds),
          lastByte(Clock::now()),
          sentAt(lastByte) {}

    void Sent(Clock::time_point now) { sentAt = now; }

    // One frame's look: `received` is what the transfer received so far
    // over its requests; while the receiver is full the network is not to
    // blame, and the watches start over.
    Verdict Look(Clock::time_point now, uint64_t received, bool receiverFull, bool mayAskAfresh) {
        if (received != lastReceived || receiverFull) lastByte = now;
        lastReceived = received;
        if (receiverFull) samples.clear();
        if (samples.empty() || now - samples.back().first >= std::chrono::seconds(1))
            samples.emplace_back(now, received);
        while (samples.size() > 1 && now - samples[1].first >= lowSpeedWindow) samples.pop_front();
        if (afreshAfter.count() <= 0 || stallAfter.count() <= 0) return Verdict::Wait;
        const auto silentFor = now - lastByte;
        if (askedAfresh && silentFor >= stallAfter) return Verdict::Stalled;
        if (askedAfresh && TooSlow(now, received)) return Verdict::TooSlow;
        if (mayAskAfresh && now - std::max(lastByte, sentAt) >= afreshAfter && stallAfter - silentFor >= leastLeft) {
            askedAfresh = true;
            return Verdict::Afresh;
        }
        return Verdict::Wait;
    }

    // Whole seconds since the current request's last byte (or its send).
    long long SilentSeconds(Clock::time_point now) const {
        return std::chrono::duration_cast<std::chrono::seconds>(now - std::max(lastByte, sentAt)).count();
    }

    std::string FailureText(Verdict verdict) const {
        return verdict == Verdict::Stalled
                   ? Platform::WebRequest::StallError(static_cast<int>(stallAfter.count()))
                   : Platform::WebRequest::TooSlowError(lowSpeedBytes, static_cast<int>(lowSpeedWindow.count()));
    }

private:
    // Fewer than lowSpeedBytes a second over the last window, as the
    // request's own watch judges it.
    bool TooSlow(Clock::time_point now, uint64_t received) const {
        if (lowSpeedWindow.count() <= 0 || samples.empty() || now - samples.front().first < lowSpeedWindow)
            return false;
        double seconds = std::chrono::duration<double>(now - samples.front().first).count();
        double rate = static_cast<double>(received - samples.front().second) / seconds;
        return rate < static_cast<double>(lowSpeedBytes);
    }

    const std::chrono::seconds afreshAfter;
    const std::chrono::seconds stallAfter;
    const std::chrono::milliseconds leastLeft;
    const int64_t lowSpeedBytes;
    const std::chrono::seconds lowSpeedWindow;
    Clock::time_point lastByte;
    Clock::time_point sentAt;
    uint64_t lastReceived = 0;
    bool askedAfresh = false;
    std::deque<std::pair<Clock::time_point, uint64_t>> samples;
};

}  // namespace

bool IsDiskWriteError(int systemError) {
    return systemError == ENOSPC || systemError == EDQUOT || systemError == EIO || IsNotWritableError(systemError);
}

bool IsNotWritableError(int systemError) {
    return systemError == EACCES || systemError == EPERM || systemError == EROFS;
}

ZipDownloadMachine::ZipDownloadMachine(ZipDownloadArgs args) : args(std::move(args)) {}

ZipDownloadMachine::~ZipDownloadMachine() {
    // The network thread may hold the writer a little longer; it must not
    // write once the file is gone.
    if (request) request->Abort();
    if (writer) (void)writer->Finish();
}

std::unique_ptr<Platform::WebRequest> ZipDownloadMachine::GetRequest() { return Platform::WebRequest::Get(args.Url); }

Platform::Status ZipDownloadMachine::CheckSource(const std::string& validator, bool& resuming) {
    if (args.RemoteSource.empty()) return {};
    ContinueCheckSource wanted{args.RemoteSource, validator};
    if (resuming) {
        std::optional<ContinueCheckSource> recorded = ContinueCheckSource::Read(args.ContinueCheckFilePath);
        if (recorded && *recorded == wanted) return {};
        if (fileStream.Length() > 0) {
            Platform::Log::Warning(Platform::Format("[DownloadMachine]: 断点续传文件不是{0}的数据（{1}），从头下载",
                                                    args.RemoteSource, recorded ? "来源或版本不同" : "没有来源记录"));
        }
        if (Platform::Status emptied = fileStream.Truncate(); !emptied) return emptied;
        resuming = false;
    }
    // Recorded before the first byte, so a file on disk always has its record.
    return wanted.Write(args.ContinueCheckFilePath);
}

Platform::RoutineOf<AttemptOutcome> ZipDownloadMachine::Load_IE() {
    const uint64_t generation = runGeneration;
    auto fail = [&](Platform::Failure failure, bool deleteFile) {
        SaveLoadedDataArray();
        return AttemptOutcome{AttemptOutcome::Kind::Failed, std::move(failure), deleteFile};
    };

    std::unique_ptr<Platform::WebRequest> head = Platform::WebRequest::Head(args.Url);
    head->Send();
    Platform::WaitUntil headDone = head->WaitDone();
    co_await headDone;
    if (Superseded(generation)) co_return AttemptOutcome{};

    if (RequestFailed(*head)) {
        co_return fail(Platform::Fail(head->Error()), false);
    }
    std::optional<int64_t> total;
    if (auto header = head->ResponseHeader("Content-Length")) total = HttpFields::ParseDecimal(*header);
    const std::string validator = HttpFields::ValidatorOf(head->ResponseHeaders(), HttpFields::WeakTags::Refused);
    bool takesRanges = TakesByteRanges(head->ResponseHeader("Accept-Ranges"));
    head.reset();
    if (!total || *total < 0) {
        // Without the total the job cannot tell a complete file from a
        // partial one; the file is kept for a later attempt.
        Platform::Log::Error("[DownloadMachine]: " + std::string(NoContentLengthError) + " " + args.Url);
        co_return fail(Platform::Fail(NoContentLengthError), false);
    }
    const int64_t totalLength = *total;
    Platform::Log::Info(Platform::Format("[DownloadMachine]：需要下载的文件数据长度：{0}}}", totalLength));
    if (args.Expected && totalLength != args.Expected->size) {
        // Another file than the one stated stands at this address: not one
        // byte of it is fetched.
        Platform::Log::Error(Platform::Format("[DownloadMachine]: 文件长度{0}与发布声明的{1}不符：{2}", totalLength,
                                              args.Expected->size, args.Url));
        co_return fail(Platform::Fail(DamagedError), true);
    }

    std::error_code existsError;
    bool resuming = std::filesystem::exists(args.ContinueCheckFilePath, existsError);
    if (Platform::Status opened = fileStream.Open(args.ContinueCheckFilePath); !opened) {
        Platform::Log::Error("[DownloadMachine]: " + opened.Error());
        co_return fail(opened.GetFailure(), false);
    }
    if (resuming && fileStream.Length() > totalLength) {
        // More bytes than the remote file has: the file cannot be a prefix of
        // it (the remote file was replaced by a shorter one). Nothing is sent.
        Platform::Log::Warning(Platform::Format("[DownloadMachine]: 断点续传文件长度{0}超过了文件总长度{1}",
                                                fileStream.Length(), totalLength));
        co_return fail(Platform::Fail(WrongSizeError), true);
    }
    if (Platform::Status checked = CheckSource(validator, resuming); !checked) {
        Platform::Log::Error("[DownloadMachine]: " + checked.Error());
        co_return fail(checked.GetFailure(), false);
    }
    const int64_t offset = resuming ? fileStream.Length() : 0;
    // A resume asks for a range already; asking afresh risks nothing more.
    takesRanges = takesRanges || resuming;
    SetNeedDownloadDataLength(totalLength - offset);
    request = GetRequest();
    if (resuming) {
        Platform::Log::Info(
            Platform::Format("[DownloadMachine]:开启断点续传，已下载的数据长度：{0}, 任需下载的数据长度：{1}", offset,
                             totalLength - offset));
        request->SetRequestHeader("Range", HttpFields::RangeValue(static_cast<uint64_t>(offset)));
        // The server sends the whole file instead when it has changed since.
        if (!args.RemoteSource.empty() && !validator.empty()) request->SetRequestHeader("If-Range", validator);
    } else {
        Platform::Log::Info(
            Platform::Format("[DownloadMachine]:未检测到断点续传的数据！需要下载的数据长度：{0}", totalLength));
    }

    if (args.Expected && !DigestUpTo(offset)) {
        Platform::Log::Error("[DownloadMachine]: 断点续传文件无法读取：" + args.ContinueCheckFilePath);
        co_return fail(Platform::Fail(DamagedError), true);
    }
    if (offset < totalLength) {
        int64_t from = offset;
        uint64_t earlierBytes = 0;
        TransferWatch watch(args, request->LowSpeedBytes(), request->LowSpeedSeconds());
        for (;;) {
            writerOffset = from;
            writer =
                std::make_shared<ContinueCheckWriter>(fileStream, from, totalLength, args.Expected ? &digest : nullptr);
            request->SetBodyReceiver(writer);
            request->SetStallLimit(args.StallSeconds);
            request->Send();
            watch.Sent(Clock::now());
            ResetTransferCounters(earlierBytes);
            TransferWatch::Verdict verdict = TransferWatch::Verdict::Wait;
            while (!CheckTransfer(*request)) {
                // From the file's end where the server takes ranges; else
                // only while nothing has arrived.
                const bool mayAskAfresh = takesRanges || EverDownloadDataLength() == 0;
                verdict = watch.Look(Clock::now(), EverDownloadDataLength(), !writer->HasRoom(), mayAskAfresh);
                if (verdict != TransferWatch::Verdict::Wait) {
                    request->Abort();
                    (void)CheckTransfer(*request);  // what arrived before the abort
                    // It may have completed just before.
                    if (request->Result() == Platform::WebResult::Success) verdict = TransferWatch::Verdict::Wait;
                    break;
                }
                co_await Platform::NextFrame{};
                if (Superseded(generation)) co_return AttemptOutcome{};
            }
            // Everything received is on disk once the writer has finished.
            Platform::Status writes = writer->Finish();
            digestLength = writerOffset + writer->Written();
            switch (writer->WhyRefused()) {
                case ContinueCheckWriter::Refusal::Disk:
                    Platform::Log::Error("[DownloadMachine]: " + writes.Error());
                    co_return fail(writes.GetFailure(), false);
                case ContinueCheckWriter::Refusal::NotThisFile:
                case ContinueCheckWriter::Refusal::PastTotal:
                    Platform::Log::Warning(writer->RefusalText());
                    co_return fail(Platform::Fail(WrongSizeError), true);
                case ContinueCheckWriter::Refusal::None: break;
            }
            if (verdict == TransferWatch::Verdict::Wait) break;
            if (verdict != TransferWatch::Verdict::Afresh) {
                co_return AttemptOutcome{AttemptOutcome::Kind::TransferFailed,
                                         Platform::Fail(watch.FailureText(verdict))};
            }
            // A new request, on a new connection, from the file's end.
            from = digestLength;
            earlierBytes = EverDownloadDataLength();
            writer.reset();
            request->Release();
            Platform::Log::Info(Platform::Format("[DownloadMachine]: {0}秒没有收到数据，从断点{1}重新请求：{2}",
                                                 watch.SilentSeconds(Clock::now()), from, args.Url));
            request = GetRequest();
            if (resuming || from > 0) {
                request->SetRequestHeader("Range", HttpFields::RangeValue(static_cast<uint64_t>(from)));
                // A file that changed since is sent whole, and refused.
                if (HttpFields::UsableAsIfRange(validator)) request->SetRequestHeader("If-Range", validator);
            }
        }
        if (RequestFailed(*request)) {
            co_return AttemptOutcome{AttemptOutcome::Kind::TransferFailed, Platform::Fail(request->Error())};
        }
        if (fileStream.Length() != totalLength) {
            co_return fail(Platform::Fail(WrongSizeError), true);
        }
        writer.reset();
    }

    request.reset();
    if (!IsExpectedFile(totalLength)) {
        co_return fail(Platform::Fail(DamagedError), true);
    }
    if (!args.CompletedFileHandler) {
        Platform::Result<std::vector<uint8_t>> bytes = ReadAllBytes();
        if (!bytes) {
            Platform::Log::Error("[DownloadMachine]: " + bytes.Error());
            co_return fail(bytes.GetFailure(), false);
        }
        completed = std::move(bytes).Value();
    }
    fileStream.Close();
    co_return AttemptOutcome{AttemptOutcome::Kind::Succeeded};
}

Platform::Result<std::vector<uint8_t>> ZipDownloadMachine::ReadAllBytes() { return fileStream.ReadAll(); }

bool ZipDownloadMachine::DigestUpTo(int64_t length) {
    if (digestLength == length) return true;
    // The file holds bytes this job did not write (an earlier launch's), or
    // fewer than it wrote (emptied): start over from the file itself.
    digest.Reset();
    digestLength = -1;
    if (length > 0 && !digest.UpdateFromFile(args.ContinueCheckFilePath, length)) return false;
    digestLength = length;
    return true;
}

bool ZipDownloadMachine::IsExpectedFile(int64_t totalLength) {
    if (!args.Expected) return true;
    if (!DigestUpTo(totalLength)) return false;
    Platform::Result<std::string> finished = digest.FinishHex();
    digestLength = -1;  // Finish started a new digest
    std::string actual = finished ? *finished : finished.Error();
    if (actual == args.Expected->sha256) return true;
    Platform::Log::Error(Platform::Format("[DownloadMachine]: 文件的SHA-256({0})与发布声明的({1})不符：{2}", actual,
                                          args.Expected->sha256, args.Url));
    return false;
}

void ZipDownloadMachine::SaveLoadedDataArray() {
    if (writer) {
        (void)writer->Finish();
        int64_t count = writer->Written();
        digestLength = writerOffset + count;
        if (count > 0) {
            Platform::Log::Info(Platform::Format("[DownloadMachine]: 记录断点续传的文件数据：{0}, 已下载总长度：{1}",
                                                 static_cast<int32_t>(count), fileStream.Length()));
        }
        writer.reset();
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
    if (args.CompletedFileHandler) {
        args.CompletedFileHandler(args.ContinueCheckFilePath);
    } else if (args.SuccessHandler) {
        args.SuccessHandler(std::move(completed));
    }
}

void ZipDownloadMachine::ReportFailure(const AttemptOutcome& outcome) {
    ended = true;
    fileStream.Close();
    if (args.DiskFailHandler && IsDiskWriteError(outcome.failure.systemError)) {
        args.DiskFailHandler(outcome.failure);
    } else if (args.FailHandler) {
        args.FailHandler(outcome.failure.text, outcome.deleteFile);
    }
}

void ZipDownloadMachine::OnAppPause() {
    if (ended || !IsDownloading()) return;
    SetDownloading(false);
    // The attempt running now is superseded by the one the resume starts.
    ++runGeneration;
    // No piece reaches the writer after the abort; what it holds is written.
    if (request) request->Abort();
    SaveLoadedDataArray();
    if (request) request->Release();
}

Platform::Routine ZipDownloadMachine::OnAppResume() { return StartAgain_IE(ended); }

}  // namespace Framework::Inner
