#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine/web/WebRequest.h"

namespace Platform {

class WebNetwork;

// The part of a request that the network thread shares with its owner. The
// settings are written on the main thread before Send and only read after;
// everything under "progress" is guarded by mutex.
struct WebRequestState {
    // ---- settings, fixed once sent ----
    WebMethod method = WebMethod::Get;
    std::string url;
    std::vector<std::pair<std::string, std::string>> requestHeaders;
    std::string requestBody;
    int timeLimitSeconds = 0;
    int stallSeconds = WebRequest::DefaultStallSeconds;
    std::shared_ptr<WebBodyReceiver> receiver;
    bool receiverBegun = false;  // local reads: the receiver saw the head
    int64_t lowSpeedBytes = WebRequest::DefaultLowSpeedBytes;
    int lowSpeedSeconds = WebRequest::DefaultLowSpeedSeconds;
    std::string extraCaFile;
    bool acceptCompressed = false;

    // ---- progress ----
    // Guards the progress fields below (the atomics aside): the network or
    // reader thread writes them, the request's owner reads them.
    mutable std::mutex mutex;
    std::atomic<bool> sent{false};
    std::atomic<bool> done{false};
    WebResult result = WebResult::InProgress;
    long status = 0;
    std::string statusLine;
    int64_t expected = -1;
    uint64_t received = 0;
    std::string error;
    std::vector<std::pair<std::string, std::string>> responseHeaders;
    std::vector<uint8_t> body;
    bool sinkRefused = false;

    // Held while the receiver runs, so that once Abort returns no receiver
    // call is running or will start.
    std::mutex sinkMutex;

    std::weak_ptr<WebNetwork> network;

    // Ends the request unless it has ended already. Caller holds mutex.
    void FinishLocked(WebResult how, std::string text) {
        if (done.load()) return;
        result = how;
        error = std::move(text);
        done.store(true);
    }
};

}  // namespace Platform
