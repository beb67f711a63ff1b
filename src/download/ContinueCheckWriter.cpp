#include "download/ContinueCheckWriter.h"


#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

#include "platform/base/Format.h"

namespace Framework::Inner {

namespace {

// Pieces are gathered into blocks of this size, so the writer makes few,
// large writes whatever size the network hands out.
constexpr size_t BlockBytes = 1u << 20;

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

std::optional<int64_t> ParseDecimal(std::string_view text) {
    text = Trim(text);
    if (text.empty()) return std::nullopt;
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::optional<std::string_view> Header(const std::vector<std::pair<std::string, std::string>>& headers,
                                       std::string_view name) {
    for (auto it = headers.rbegin(); it != headers.rend(); ++it)
        if (EqualsIgnoreCase(it->first, name)) return std::string_view(it->second);
    return std::nullopt;
}

// "bytes START-END/TOTAL": the start, and the total (-1 for "*").
struct ContentRange {
    int64_t start = -1;
    int64_t total = -1;
};

std::optional<ContentRange> ParseContentRange(std::string_view text) {
    text = Trim(text);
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
    std::string_view totalText = Trim(text.substr(slash + 1));
    if (totalText != "*") {
        auto parsed = ParseDecimal(totalText);
        if (!parsed) return std::nullopt;
        range.total = *parsed;
    }
    return range;
}

}  // namespace

ContinueCheckWriter::ContinueCheckWriter(ContinueCheckFile& file, int64_t offset, int64_t total)
    : file(file), offset(offset), total(total), thread([this] { Run(); }) {}

ContinueCheckWriter::~ContinueCheckWriter() { (void)Finish(); }

bool ContinueCheckWriter::Begin(long status, const std::vector<std::pair<std::string, std::string>>& headers) {
    std::optional<int64_t> length;
    if (auto text = Header(headers, "Content-Length")) length = ParseDecimal(*text);
    bool belongs = false;
    if (status == 200) {
        belongs = offset == 0;
    } else if (status == 206) {
        std::optional<ContentRange> range;
        if (auto text = Header(headers, "Content-Range")) range = ParseContentRange(*text);
        belongs = range && range->start == offset && (range->total < 0 || range->total == total);
    }
    if (belongs) return true;
    std::lock_guard lock(mutex);
    refusal = Refusal::NotThisFile;
    refusalText = Platform::Format("[DownloadMachine]: 响应不是从断点{0}开始的数据（状态码{1}，长度{2}），未写入断点续传文件",
                                   offset, static_cast<int64_t>(status), length ? *length : int64_t(-1));
    return false;
}

Platform::WebPieceAnswer ContinueCheckWriter::Take(std::span<const uint8_t> piece) {
    std::lock_guard lock(mutex);
    if (closing || refusal != Refusal::None) return Platform::WebPieceAnswer::Refused;
    if (queued > 0 && queued + piece.size() > QueueBytes) return Platform::WebPieceAnswer::Full;
    // Never past the total: what is beyond it is not part of the file.
    int64_t room = std::max<int64_t>(0, total - offset - taken);
    size_t count = std::min(piece.size(), static_cast<size_t>(room));
    size_t done = 0;
    while (done < count) {
        if (queue.empty() || queue.back().size() >= BlockBytes) {
            queue.emplace_back();
            queue.back().reserve(std::max(BlockBytes, count - done));
        }
        auto& block = queue.back();
        size_t part = std::min(count - done, block.capacity() - block.size());
        block.insert(block.end(), piece.begin() + static_cast<std::ptrdiff_t>(done),
                     piece.begin() + static_cast<std::ptrdiff_t>(done + part));
        done += part;
    }
    queued += count;
    taken += static_cast<int64_t>(count);
    if (count > 0 && idle) wake.notify_one();
    if (count < piece.size()) {
        refusal = Refusal::PastTotal;
        refusalText = Platform::Format("[DownloadMachine]: 响应数据超过了文件总长度{0}，已截断", total);
        return Platform::WebPieceAnswer::Refused;
    }
    return Platform::WebPieceAnswer::Taken;
}

bool ContinueCheckWriter::HasRoom() const {
    std::lock_guard lock(mutex);
    return queued <= QueueBytes / 2 || closing || refusal != Refusal::None;
}

void ContinueCheckWriter::Run() {
    std::unique_lock lock(mutex);
    for (;;) {
        idle = true;
        wake.wait(lock, [this] { return !queue.empty() || closing; });
        idle = false;
        if (queue.empty()) return;  // closing, nothing left
        // A block still filling is taken too: waiting for it to fill would
        // hold back the bytes of a slow transfer.
        std::vector<uint8_t> block = std::move(queue.front());
        queue.pop_front();
        const int64_t at = offset + written;
        const bool failed = !writeStatus;
        lock.unlock();
        // Written with no lock held: the network thread keeps queueing.
        Platform::Status status = failed ? Platform::Status() : file.WriteAt(at, block);
        lock.lock();
        queued -= block.size();
        if (failed) continue;  // what is queued after a failure is dropped
        if (status) {
            written += static_cast<int64_t>(block.size());
        } else {
            writeStatus = status;
            if (refusal == Refusal::None) refusal = Refusal::Disk;
        }
    }
}

Platform::Status ContinueCheckWriter::Finish() {
    {
        std::lock_guard lock(mutex);
        closing = true;
    }
    wake.notify_one();
    if (thread.joinable()) thread.join();
    std::lock_guard lock(mutex);
    return writeStatus;
}

int64_t ContinueCheckWriter::Written() const {
    std::lock_guard lock(mutex);
    return written;
}

ContinueCheckWriter::Refusal ContinueCheckWriter::WhyRefused() const {
    std::lock_guard lock(mutex);
    return refusal;
}

std::string ContinueCheckWriter::RefusalText() const {
    std::lock_guard lock(mutex);
    if (refusal == Refusal::Disk) return writeStatus.Error();
    return refusalText;
}

}  // namespace Framework::Inner
