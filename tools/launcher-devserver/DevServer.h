#pragma once

// The development server: one httplib server (HTTP, or HTTPS with a
// certificate and key file) on 127.0.0.1 that carries the hot patch service
// ("/getBunble") and the CDN (every other path). It listens on a background
// thread between Start and Stop, so a test runs it in-process; a primary and a
// backup CDN are two instances.

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "CdnService.h"
#include "HotPatchService.h"

namespace httplib {
class Server;
}

class DevServer {
public:
    struct Options {
        // 0 picks a free port.
        int port = 0;
        // Both set: HTTPS with these PEM files.
        std::string certFile;
        std::string keyFile;
        // The CDN's folder; empty serves no files.
        std::string root;
        // Each connection carries one answer and is then closed, so that a
        // client's idle kept-alive connection never holds Stop up.
        bool closeAfterEachAnswer = false;
    };

    explicit DevServer(Options options);
    DevServer() : DevServer(Options{}) {}
    ~DevServer();  // Stop()
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    // Binds and starts listening; returns once the server accepts
    // connections (waiting at most 5 s), so Stop() may follow at once. False
    // (with Error()) when the port cannot be bound, the certificate cannot be
    // loaded or the server does not start.
    bool Start();
    // Ends stalled answers, stops listening and joins the thread.
    void Stop();

    bool IsRunning() const { return running; }
    bool IsHttps() const { return https; }
    int Port() const { return boundPort; }
    // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT", no trailing slash.
    std::string Origin() const;
    const std::string& Error() const { return error; }

    HotPatchService& HotPatch() { return hotPatch; }
    CdnService& Cdn() { return cdn; }

private:
    // Stops the accept loop (once it runs) and joins the thread.
    void EndListening();

    Options options;
    bool https = false;
    bool running = false;
    int boundPort = 0;
    std::string error;
    HotPatchService hotPatch;
    CdnService cdn;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    // Set by the server thread when its accept loop has returned.
    std::atomic<bool> listenEnded{false};
};
