#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Platform {

// A fixed set of worker threads that run queued work items in queue order.
//
// Work items run on a worker thread, never on the main thread: they must not
// touch scene objects or the user interface, and hand results back through
// Engine::Post or an atomic. State a work item shares with a routine belongs
// in a shared_ptr, since the routine may be gone when the item runs. An
// exception that escapes a work item is written to the error log and ends
// that item only.
class WorkerPool {
public:
    // threadCount 0 picks the number of CPUs the process may run on (its
    // affinity and cgroup quota, see UsableCpuCount), at least 2.
    explicit WorkerPool(std::size_t threadCount = 0);
    // Runs every item still queued to its end, then joins the workers.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The process-wide pool, made on first use.
    static WorkerPool& Shared();

    // Thread-safe. Queues the item and returns at once.
    void Queue(std::function<void()> work);

    // Thread-safe. Items queued and not yet finished (waiting or running).
    std::size_t PendingCount() const;
    // Items running right now.
    std::size_t BusyCount() const;
    // Blocks until no item is waiting or running. For tests and shutdown;
    // never call it from a work item.
    void WaitIdle();

    std::size_t ThreadCount() const { return workers.size(); }

private:
    void Run();

    // Guards queue, busy and stopping, which the workers and every caller
    // share; wake and idle are signalled under it.
    mutable std::mutex mutex;
    std::condition_variable wake;  // an item was queued, or the pool stops
    std::condition_variable idle;  // the queue emptied and no item runs
    std::deque<std::function<void()>> queue;
    std::size_t busy = 0;
    bool stopping = false;
    // Made in the constructor, joined in the destructor; never changed between.
    std::vector<std::thread> workers;
};

}  // namespace Platform
