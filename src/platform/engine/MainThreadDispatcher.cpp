/*
 * Holds callbacks in a mutex-guarded list and runs them in batches, logging a callback's
 * std::exception so that the rest still run.
 */
#include "platform/engine/MainThreadDispatcher.h"

#include <exception>
#include <string>

#include "platform/base/Log.h"

namespace Platform {

void MainThreadDispatcher::Post(std::function<void()> callback) {
    std::lock_guard lock(mutex);
    pending.push_back(std::move(callback));
}

void MainThreadDispatcher::RunPending() {
    std::vector<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex);
        // Swapping keeps the lock brief and lets a callback call Post without deadlocking on the
        // mutex.
        batch.swap(pending);
    }
    for (auto& callback : batch) {
        if (!callback) continue;
        try {
            callback();
        } catch (const std::exception& e) {
            Log::Error(std::string("Main-thread callback failed: ") + e.what());
        }
    }
}

bool MainThreadDispatcher::HasPending() const {
    std::lock_guard lock(mutex);
    return !pending.empty();
}

}  // namespace Platform
