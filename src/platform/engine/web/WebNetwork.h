#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/engine/Engine.h"

namespace Platform {

struct WebRequestState;

// The one network thread: drives every http(s) transfer through a libcurl
// multi handle, and hands local files and package entries to a reader thread
// of its own. It only moves bytes and updates request state under the
// request's lock; it never reads the disk and never calls engine code.
class WebNetwork : public std::enable_shared_from_this<WebNetwork> {
public:
    WebNetwork();
    ~WebNetwork();  // Stop()
    WebNetwork(const WebNetwork&) = delete;
    WebNetwork& operator=(const WebNetwork&) = delete;

    // Thread-safe. Queues the request; the network thread starts it.
    void Submit(std::shared_ptr<WebRequestState> state);
    // Thread-safe. Wakes the thread so it notices an abort.
    void Wake();
    // Ends the thread; unfinished requests end as connection errors.
    void Stop();
    // Requests submitted and not yet let go of by the network thread.
    std::size_t InFlight() const { return inFlight.load(); }

private:
    struct Impl;
    void Run();

    std::unique_ptr<Impl> impl;
    std::atomic<std::size_t> inFlight{0};
    std::thread thread;
};

// The engine's web request facility: owns the network thread for the life of
// the engine and tells the engine while requests are in flight.
class WebRequests : public EngineExtension {
public:
    explicit WebRequests(Engine& engine);
    ~WebRequests() override;
    bool IsBusy() const override;
    const std::shared_ptr<WebNetwork>& Network() const { return network; }

private:
    std::shared_ptr<WebNetwork> network;
};

}  // namespace Platform
