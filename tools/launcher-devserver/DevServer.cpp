#include "DevServer.h"

#include <httplib.h>

#include <chrono>

DevServer::DevServer(Options options) : options(std::move(options)), cdn(this->options.root) {
    https = !this->options.certFile.empty() && !this->options.keyFile.empty();
}

DevServer::~DevServer() { Stop(); }

bool DevServer::Start() {
    if (running) return true;
    error.clear();
    if (https) {
        auto secure = std::make_unique<httplib::SSLServer>(options.certFile.c_str(), options.keyFile.c_str());
        if (!secure->is_valid()) {
            error = "cannot load the certificate " + options.certFile + " or key " + options.keyFile;
            return false;
        }
        server = std::move(secure);
    } else {
        server = std::make_unique<httplib::Server>();
    }
    // A client's idle kept-alive connection holds a server thread until this
    // runs out, and Stop waits for it.
    server->set_keep_alive_timeout(1);
    if (options.closeAfterEachAnswer) server->set_keep_alive_max_count(1);
    hotPatch.Mount(*server);
    cdn.Mount(*server);
    const char* host = "127.0.0.1";
    if (options.port == 0) {
        boundPort = server->bind_to_any_port(host);
    } else {
        boundPort = server->bind_to_port(host, options.port) ? options.port : -1;
    }
    if (boundPort <= 0) {
        error = "cannot listen on 127.0.0.1:" + std::to_string(options.port);
        server.reset();
        boundPort = 0;
        return false;
    }
    listenEnded = false;
    thread = std::thread([this] {
        server->listen_after_bind();
        listenEnded = true;
    });
    // Until the accept loop runs, httplib's stop() has nothing to end and a
    // Stop() right after Start() would wait for ever: return once it runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!server->is_running() && !listenEnded && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!server->is_running()) {
        error = "the server on 127.0.0.1:" + std::to_string(boundPort) + " did not start listening";
        EndListening();
        server.reset();
        boundPort = 0;
        return false;
    }
    running = true;
    return true;
}

void DevServer::EndListening() {
    // stop() ends a running accept loop only, and only once: wait for the
    // loop to run before stopping it, and until it has returned.
    bool stopped = false;
    while (!listenEnded) {
        if (!stopped && server->is_running()) {
            server->stop();
            stopped = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (thread.joinable()) thread.join();
}

void DevServer::Stop() {
    if (!server) return;
    cdn.Stop();
    hotPatch.CancelDelays();
    EndListening();
    server.reset();
    running = false;
}

std::string DevServer::Origin() const {
    return std::string(https ? "https" : "http") + "://127.0.0.1:" + std::to_string(boundPort);
}

// Debian's cpp-httplib is a compiled library built without ThreadSanitizer:
// the sanitizer cannot see its internal synchronisation and reports the
// memory calls it makes between its own worker threads. Our handlers stay
// checked.
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libcpp-httplib.so\n"; }
