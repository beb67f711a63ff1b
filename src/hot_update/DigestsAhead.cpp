#include "hot_update/DigestsAhead.h"

#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>

#include "archive/MD5.h"
#include "platform/os/fs/FileSystem.h"

namespace Framework::Inner {

struct DigestsAhead::Shared {
    // Guards results and cancelled: workers add digests, the main thread
    // takes them and cancels. done is signalled under it.
    std::mutex mutex;
    std::condition_variable done;
    std::map<std::size_t, FileDigest> results;  // guarded by mutex
    bool cancelled = false;                     // guarded by mutex
};

DigestsAhead::DigestsAhead(std::vector<std::string> paths, Platform::WorkerPool& pool, std::size_t window)
    : paths(std::move(paths)), pool(pool), window(window == 0 ? 1 : window), shared(std::make_shared<Shared>()) {
    Fill();
}

DigestsAhead::~DigestsAhead() {
    std::lock_guard lock(shared->mutex);
    shared->cancelled = true;
}

void DigestsAhead::Fill() {
    while (next < paths.size() && next - taken < window) {
        std::size_t index = next++;
        std::string path = paths[index];
        std::shared_ptr<Shared> state = shared;
        pool.Queue([state, index, path] {
            {
                std::lock_guard lock(state->mutex);
                if (state->cancelled) return;
            }
            FileDigest result;
            result.exists = Platform::FileSystem::FileExists(path);
            if (result.exists) {
                Platform::Result<std::string> digest = MD5::DigestOfFile(path);
                if (digest)
                    result.digest = std::move(*digest);
                else
                    result.error = digest.Error();
            }
            std::lock_guard lock(state->mutex);
            state->results.emplace(index, std::move(result));
            state->done.notify_all();
        });
    }
}

std::optional<FileDigest> DigestsAhead::Take(std::size_t index, std::chrono::steady_clock::time_point deadline) {
    std::optional<FileDigest> result;
    {
        std::unique_lock lock(shared->mutex);
        shared->done.wait_until(lock, deadline, [&] { return shared->results.count(index) > 0; });
        auto found = shared->results.find(index);
        if (found == shared->results.end()) return std::nullopt;
        result = std::move(found->second);
        shared->results.erase(found);
        // Results of earlier files are never taken again.
        shared->results.erase(shared->results.begin(), shared->results.lower_bound(index));
    }
    taken = index + 1;
    Fill();
    return result;
}

std::chrono::microseconds OneFileWait(int targetFrameRate) {
    if (targetFrameRate <= 0) return std::chrono::seconds(1);
    return std::chrono::microseconds(500'000 / targetFrameRate);
}

}  // namespace Framework::Inner
