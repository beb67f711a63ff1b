#include "download/ContinueCheckWriter.h"

#include <algorithm>

#include "download/HttpFields.h"
#include "platform/base/Format.h"

namespace Framework::Inner {

namespace {

// Pieces are gathered into blocks of this size, so the writer makes few,
// large writes whatever size the network hands out.
constexpr size_t BlockBytes = 1u << 20;

}  // namespace

ContinueCheckWriter::ContinueCheckWriter(ContinueCheckFile& file, int64_t offset, int64_t total,
                                         Platform::Sha256* digest)
    : file(file), offset(offset), total(total), digest(digest), thread([this] { Run(); }) {}

ContinueCheckWriter::~ContinueCheckWriter() { (void)Finish(); }

bool ContinueCheckWriter::Begin(long status, const std::vector<std::pair<std::string, std::string>>& headers) {
    using namespace HttpFields;
    std::optional<int64_t> length;
    if (auto text = Find(headers, "Content-Length")) length = ParseDecimal(*text);
    bool belongs = false;
    if (status == 200) {
        belongs = offset == 0;
    } else if (status == 206) {
        std::optional<ContentRange> range;
        if (auto text = Find(headers, "Content-Range")) range = ParseContentRange(*text);
        belongs = range && range->start == offset && (range->total < 0 || range->total == total);
    }
    if (belongs) return true;
    std::lock_guard lock(mutex);
    refusal = Refusal::NotThisFile;
    refusalText =
        Platform::Format("[DownloadMachine]: 响应不是从断点{0}开始的数据（状态码{1}，长度{2}），未写入断点续传文件",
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
        // The block is still in the cache: digesting it here is the one pass
        // the check of the completed file needs.
        if (!failed && status && digest) digest->Update(block.data(), block.size());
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
