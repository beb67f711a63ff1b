/*
 * Workers sleep on one condition variable until an item is queued or the pool stops, then take
 * items from the front and run them outside the lock. The queue, the count of running items and
 * the stop flag change under one mutex, so the pending count and the idle test see them agree.
 * Destruction sets the flag, wakes all workers and joins them once the queue is drained.
 */
#include "platform/os/threading/WorkerPool.h"

#include <exception>
#include <string>

#include "platform/base/Log.h"
#include "platform/os/threading/UsableCpus.h"

namespace Platform {

WorkerPool::WorkerPool(std::size_t threadCount) {
    if (threadCount == 0) {
        threadCount = UsableCpuCount();
        if (threadCount < 2) threadCount = 2;
    }
    workers.reserve(threadCount);
    for (std::size_t i = 0; i < threadCount; ++i) {
        workers.emplace_back([this] { Run(); });
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    for (auto& worker : workers) worker.join();
}

WorkerPool& WorkerPool::Shared() {
    static WorkerPool pool;
    return pool;
}

void WorkerPool::Queue(std::function<void()> work) {
    // Calling an empty function would throw std::bad_function_call in the worker.
    if (!work) return;
    {
        std::lock_guard lock(mutex);
        queue.push_back(std::move(work));
    }
    wake.notify_one();
}

std::size_t WorkerPool::PendingCount() const {
    std::lock_guard lock(mutex);
    return queue.size() + busy;
}

std::size_t WorkerPool::BusyCount() const {
    std::lock_guard lock(mutex);
    return busy;
}

void WorkerPool::WaitIdle() {
    std::unique_lock lock(mutex);
    idle.wait(lock, [this] { return queue.empty() && busy == 0; });
}

void WorkerPool::Run() {
    std::unique_lock lock(mutex);
    for (;;) {
        // Items still queued at shutdown run to their end before the workers leave.
        wake.wait(lock, [this] { return stopping || !queue.empty(); });
        // The wait has ended with nothing queued, so stopping must be set.
        if (queue.empty()) return;
        std::function<void()> work = std::move(queue.front());
        queue.pop_front();
        // Counted under the same lock as the removal, so WaitIdle cannot miss an item between
        // queue and run.
        ++busy;
        lock.unlock();
        try {
            work();
        } catch (const std::exception& error) {
            Log::Error(std::string("[WorkerPool]: work item failed: ") + error.what());
        } catch (...) {
            Log::Error("[WorkerPool]: work item failed");
        }
        // Release what the item captured before it counts as finished.
        work = nullptr;
        lock.lock();
        --busy;
        if (queue.empty() && busy == 0) idle.notify_all();
    }
}

}  // namespace Platform
