#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace Platform {

struct WebRequestState;

// file:///ABSOLUTE/PATH or jar:file://PACKAGE!/ENTRY.
bool IsLocalAddress(std::string_view url);

// Reads a local address into the request on the calling thread and ends it:
// status 200 on success; a missing file, package or entry is a connection
// error with status 0; a damaged package or entry is a data error. Package
// entries are read through the platform's zip reader.
void ReadLocal(WebRequestState& state);

// The thread that serves local addresses for the network, so that the
// network thread never waits on the disk. Started on first use; Stop ends
// what is queued as a shut-down network and joins the thread. Submit and
// Stop belong to the network thread (Stop also to whoever stops it after).
class LocalReader {
public:
    LocalReader() = default;
    ~LocalReader();  // Stop()
    LocalReader(const LocalReader&) = delete;
    LocalReader& operator=(const LocalReader&) = delete;

    // Reads the request on the reader's thread, then calls done there.
    void Submit(std::shared_ptr<WebRequestState> state, std::function<void()> done);
    void Stop();

private:
    void Run();

    struct Item {
        std::shared_ptr<WebRequestState> state;
        std::function<void()> done;
    };
    // Guards queue and stopping: the main thread queues reads and stops the
    // reader, the reader thread takes them. wake is signalled under it.
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Item> queue;
    bool stopping = false;
    std::thread thread;
};

}  // namespace Platform
