#include "hot_update/DigestsAhead.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <iterator>
#include <map>
#include <mutex>

#include "archive/MD5.h"
#include "platform/os/fs/FileSystem.h"

namespace Framework::Inner {

struct DigestsAhead::Shared {
    explicit Shared(std::vector<std::string> paths) : paths(std::move(paths)) {}

    // Never changed after the constructor.
    const std::vector<std::string> paths;

    // Guards every field below: the jobs claim files and add digests, the
    // main thread takes digests and cancels. done is signalled under it.
    std::mutex mutex;
    std::condition_variable done;
    std::map<std::size_t, FileDigest> results;
    // The next file no job has claimed.
    std::size_t next = 0;
    bool cancelled = false;
};

namespace {

FileDigest DigestOf(const std::string& path) {
    FileDigest result;
    result.exists = Platform::FileSystem::FileExists(path);
    if (result.exists) {
        Platform::Result<std::string> digest = MD5::DigestOfFile(path);
        if (digest)
            result.digest = std::move(*digest);
        else
            result.error = digest.Error();
    }
    return result;
}

}  // namespace

DigestsAhead::DigestsAhead(std::vector<std::string> paths, Platform::WorkerPool& pool)
    : shared(std::make_shared<Shared>(std::move(paths))) {
    // One processor stays free for the main thread, whose frames wait for
    // these digests. Each job hashes file after file until none is left:
    // the main thread starts the jobs once, and never wakes a worker in a
    // frame (a worker woken from the main thread may take its processor
    // and hold it for a few milliseconds, past the frame's end).
    std::size_t jobs = std::min(pool.ThreadCount() > 1 ? pool.ThreadCount() - 1 : std::size_t{1}, shared->paths.size());
    for (std::size_t i = 0; i < jobs; ++i) {
        pool.Queue([state = shared] {
            for (;;) {
                std::size_t index;
                {
                    std::lock_guard lock(state->mutex);
                    if (state->cancelled || state->next >= state->paths.size()) return;
                    index = state->next++;
                }
                FileDigest result = DigestOf(state->paths[index]);
                std::lock_guard lock(state->mutex);
                state->results.emplace(index, std::move(result));
                state->done.notify_all();
            }
        });
    }
}

DigestsAhead::~DigestsAhead() {
    std::lock_guard lock(shared->mutex);
    shared->cancelled = true;
}

std::optional<FileDigest> DigestsAhead::Take(std::size_t index, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(shared->mutex, std::defer_lock);
    if (deadline <= std::chrono::steady_clock::now()) {
        // No wait at all, not even for a worker that holds the lock: a
        // thread that blocks may wake milliseconds late.
        if (!lock.try_lock()) return std::nullopt;
    } else {
        lock.lock();
        shared->done.wait_until(lock, deadline, [&] { return shared->results.count(index) > 0; });
    }
    auto found = shared->results.find(index);
    if (found == shared->results.end()) return std::nullopt;
    std::optional<FileDigest> result = std::move(found->second);
    // Results of earlier files are never taken again.
    shared->results.erase(shared->results.begin(), std::next(found));
    return result;
}

void DigestsAhead::SkipTo(std::size_t index) {
    std::lock_guard lock(shared->mutex);
    shared->next = std::max(shared->next, index);
    shared->results.erase(shared->results.begin(), shared->results.lower_bound(index));
}

bool DigestsAhead::Lists(std::size_t first, const std::vector<std::string>& paths) const {
    const std::vector<std::string>& all = shared->paths;
    return first <= all.size() && paths.size() <= all.size() - first &&
           std::equal(paths.begin(), paths.end(), all.begin() + static_cast<std::ptrdiff_t>(first));
}

std::chrono::microseconds OneFileWait(int targetFrameRate) {
    if (targetFrameRate <= 0) return std::chrono::seconds(1);
    return std::chrono::microseconds(0);
}

}  // namespace Framework::Inner
