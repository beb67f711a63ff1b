#pragma once

#include <functional>
#include <mutex>
#include <vector>

namespace Platform {

// Callbacks posted from any thread, run on the main thread at the start of a
// frame in the order they were posted.
class MainThreadDispatcher {
public:
    void Post(std::function<void()> callback);
    // Runs what was posted before this call; callbacks posted meanwhile wait
    // for the next frame.
    void RunPending();
    bool HasPending() const;

private:
    // Guards pending: any thread posts, the main thread takes the list.
    mutable std::mutex mutex;
    std::vector<std::function<void()>> pending;
};

}  // namespace Platform
