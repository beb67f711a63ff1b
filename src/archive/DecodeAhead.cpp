#include "archive/DecodeAhead.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <vector>

namespace Framework::Inner {
namespace {

// Entries larger than this are streamed by the extraction loop.
constexpr uint64_t LargestEntryAhead = 4ull * 1024 * 1024;
// Stored and decoded bytes held ahead by all extractions of the process:
// about a group (see GroupSize) for each of four extractions at once.
constexpr int64_t BudgetBytes = 64ll * 1024 * 1024;
// Entries one run of a job decrypts side by side: the first job of a group
// that runs takes the others of its group that no one has started.
constexpr std::size_t GroupSize = 8;

std::atomic<int64_t> budgetLeft{BudgetBytes};
// Extractions decoding ahead now: they share the workers, a group a worker.
std::atomic<std::size_t> extractions{0};

bool TakeBudget(int64_t bytes) {
    int64_t left = budgetLeft.load();
    while (left >= bytes) {
        if (budgetLeft.compare_exchange_weak(left, left - bytes)) return true;
    }
    return false;
}

// A share of the budget, given back when it goes.
class Reservation {
public:
    Reservation() = default;
    explicit Reservation(int64_t bytes) : bytes(bytes) {}
    ~Reservation() { Release(); }
    Reservation(Reservation&& other) noexcept : bytes(other.bytes) { other.bytes = 0; }
    Reservation& operator=(Reservation&& other) noexcept {
        Release();
        bytes = other.bytes;
        other.bytes = 0;
        return *this;
    }
    void Release() {
        if (bytes > 0) budgetLeft.fetch_add(bytes);
        bytes = 0;
    }

private:
    int64_t bytes = 0;
};

}  // namespace

struct DecodeAhead::Job {
    Job(std::shared_ptr<Platform::RawZipEntry> raw, Platform::RawEntryDecoder decoder, Reservation stored,
        Reservation decoded)
        : raw(std::move(raw)), decoder(decoder), stored(std::move(stored)), decoded(std::move(decoded)) {}

    // Claims the job; only the one who claims it runs or cancels it.
    bool Claim() { return !claimed.exchange(true); }

    // After a claim: the job will not run; its memory goes now.
    void Cancel() {
        raw.reset();
        stored.Release();
        decoded.Release();
    }

    // After a claim: runs this job and the partners no one has claimed, their
    // stored bytes decrypted side by side first, then each decoded and
    // handed over in turn.
    void RunWithPartners() {
        std::vector<std::shared_ptr<Job>> claimed;
        try {
            // Room first: a partner once claimed must be run, so nothing
            // may throw between its claim and its place in claimed.
            claimed.reserve(partners.size());
            std::vector<Platform::RawZipEntry*> entries;
            entries.reserve(partners.size() + 1);
            entries.push_back(raw.get());
            for (const std::weak_ptr<Job>& partner : partners) {
                std::shared_ptr<Job> job = partner.lock();
                if (!job || !job->Claim()) continue;
                claimed.push_back(job);
                entries.push_back(job->raw.get());
            }
            decoder.DecryptSideBySide(entries);
        } catch (const std::exception&) {
            // Out of memory before anything changed: each entry decrypts alone.
        }
        Run();
        for (const std::shared_ptr<Job>& job : claimed) job->Run();
    }

    // Always ends with a result, so that the waiting extraction never hangs:
    // a decode that throws (out of memory) is a failed entry.
    void Run() {
        std::unique_ptr<DecodedEntry> result;
        try {
            result = Decode();
        } catch (const std::exception& error) {
            result = std::make_unique<DecodedEntry>();
            result->status = Platform::Fail(std::string("decoding the entry failed: ") + error.what());
        }
        raw.reset();
        // The stored bytes went with the stream.
        stored.Release();
        std::lock_guard lock(mutex);
        done = std::move(result);
        finished.notify_all();
    }

    std::unique_ptr<DecodedEntry> Decode() {
        auto result = std::make_unique<DecodedEntry>();
        const uint64_t size = raw->size;
        result->bytes.reset(new uint8_t[size > 0 ? size : 1]);
        const Platform::Result<std::size_t> decoded =
            decoder.DecodeInto(std::move(raw), result->bytes.get(), static_cast<std::size_t>(size));
        if (decoded)
            result->length = *decoded;
        else
            result->status = decoded.GetFailure();
        return result;
    }

    // The result, once the job has run; runs it here when no worker has.
    std::unique_ptr<DecodedEntry> Wait() {
        if (Claim()) RunWithPartners();
        std::unique_lock lock(mutex);
        finished.wait(lock, [this] { return done != nullptr; });
        // The bytes count against the budget until the caller has written them.
        done->budget = std::make_shared<Reservation>(std::move(decoded));
        return std::move(done);
    }

    std::atomic<bool> claimed{false};
    std::shared_ptr<Platform::RawZipEntry> raw;
    Platform::RawEntryDecoder decoder;
    // The jobs after this one in its group; set before the group is queued.
    std::vector<std::weak_ptr<Job>> partners;
    Reservation stored;
    Reservation decoded;
    // Guards done: the worker decoding the entry sets it, the caller waits.
    std::mutex mutex;
    std::condition_variable finished;
    std::unique_ptr<DecodedEntry> done;
};

DecodeAhead::DecodeAhead(Platform::ZipReader& reader, Platform::WorkerPool& pool)
    : reader(reader), pool(pool), decoder(reader.Decoder()), count(reader.EntryCount()) {
    ++extractions;
}

DecodeAhead::~DecodeAhead() {
    --extractions;
    for (auto& [index, job] : ahead) {
        // Not started: its memory goes now. Running: it frees it when done.
        if (job->Claim()) job->Cancel();
    }
}

void DecodeAhead::Fill(uint64_t index) {
    if (next <= index) next = index + 1;
    // A lone extraction keeps every worker on a group of its own; several
    // share them, each with a group at least (which its own thread runs
    // when the workers are busy with other extractions).
    const std::size_t limit =
        GroupSize * std::max<std::size_t>(1, pool.ThreadCount() / std::max<std::size_t>(1, extractions.load()));
    while (next < count && ahead.size() < limit) {
        // An entry whose record cannot be read is left to its own turn,
        // which meets the same fault.
        const Platform::Result<Platform::ZipEntryInfo> info = reader.Entry(next);
        const bool candidate = info && !info->entry.name.empty() && !info->entry.IsDirectory() && !info->symbolicLink &&
                               info->entry.size <= LargestEntryAhead && reader.CanReadRaw(next);
        if (!candidate) {
            ++next;
            continue;
        }
        const int64_t storedCost = static_cast<int64_t>(info->storedSize);
        const int64_t decodedCost = static_cast<int64_t>(info->entry.size);
        if (!TakeBudget(storedCost + decodedCost)) break;
        Reservation stored(storedCost), decoded(decodedCost);
        Platform::Result<std::shared_ptr<Platform::RawZipEntry>> raw = reader.ReadRaw(next);
        if (!raw) {
            // Its turn streams it and meets the same fault there.
            ++next;
            continue;
        }
        auto job = std::make_shared<Job>(std::move(*raw), decoder, std::move(stored), std::move(decoded));
        ahead.emplace_back(next, job);
        if (forming.empty()) formingFrom = next;
        forming.push_back(std::move(job));
        ++next;
        if (forming.size() == GroupSize) QueueGroup();
    }
    // A short group waits for more entries while the budget is taken,
    // unless nothing else is ahead or the archive has no more.
    if (!forming.empty() && (next >= count || ahead.size() == forming.size())) QueueGroup();
}

void DecodeAhead::QueueGroup() {
    for (std::size_t i = 0; i < forming.size(); ++i)
        forming[i]->partners.assign(forming.begin() + static_cast<std::ptrdiff_t>(i) + 1, forming.end());
    for (const std::shared_ptr<Job>& job : forming) {
        pool.Queue([job] {
            if (job->Claim()) job->RunWithPartners();
        });
    }
    forming.clear();
}

std::shared_ptr<DecodeAhead::Job> DecodeAhead::Pop(uint64_t index) {
    // An entry's turn has come: its group runs now, whole or short.
    if (!forming.empty() && formingFrom <= index) QueueGroup();
    while (!ahead.empty() && ahead.front().first < index) {
        if (ahead.front().second->Claim()) ahead.front().second->Cancel();
        ahead.pop_front();
    }
    if (ahead.empty() || ahead.front().first != index) return nullptr;
    std::shared_ptr<Job> job = std::move(ahead.front().second);
    ahead.pop_front();
    return job;
}

std::unique_ptr<DecodedEntry> DecodeAhead::Take(uint64_t index) {
    std::shared_ptr<Job> job = Pop(index);
    if (!job) return nullptr;
    return job->Wait();
}

void DecodeAhead::Drop(uint64_t index) {
    std::shared_ptr<Job> job = Pop(index);
    if (job && job->Claim()) job->Cancel();
}

}  // namespace Framework::Inner
