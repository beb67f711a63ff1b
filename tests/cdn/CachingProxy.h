#pragma once

// nginx as a caching CDN edge on 127.0.0.1: a reverse proxy with proxy_cache
// in front of an origin, as a child process in the foreground (daemon off).
// Its cache lives in the work folder and survives a restart with the same
// work folder, as an edge's cache outlives a change at the origin.
//
// Every answer carries "X-Cache-Status" (MISS, HIT, BYPASS...), and each
// request is one line of AccessLog(): method, path, the Range asked for, the
// status, the cache status and the body bytes sent.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/Ports.h"

namespace Cdn {

struct ProxyOptions {
    // Cache in slices of this many bytes with nginx's slice module (ranges
    // are then fetched and cached slice by slice); 0: whole objects.
    int sliceBytes = 0;
    // "max_ranges 0": every ranged GET is answered with 200 and the whole
    // object, as some caches do.
    bool ignoreRanges = false;
    // HEAD goes to the origin uncached while GET is served from the cache,
    // so the two can describe different objects.
    bool headFromOrigin = false;
    // "proxy_cache_lock": of the requests that miss the same object at
    // once, one goes to the origin and the others wait for the cache.
    bool lockMisses = false;
};

// Started by the constructor and stopped when this object goes.
class CachingProxy {
public:
    CachingProxy(std::string origin, std::filesystem::path work, ProxyOptions options = {})
        : origin(std::move(origin)), work(std::move(work)), options(options) {
        Start();
    }
    ~CachingProxy() { Stop(); }
    CachingProxy(const CachingProxy&) = delete;
    CachingProxy& operator=(const CachingProxy&) = delete;

    bool IsRunning() const { return server != nullptr; }
    std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port); }

    // Stops and starts again on the same port, in front of this origin with
    // these options; the cache is kept.
    bool Restart(std::string newOrigin, ProxyOptions changed) {
        Stop();
        origin = std::move(newOrigin);
        options = changed;
        Start();
        return IsRunning();
    }

    // The access log's lines so far.
    std::vector<std::string> AccessLog() const {
        std::vector<std::string> lines;
        std::ifstream file(work / "logs" / "access.log");
        for (std::string line; std::getline(file, line);) lines.push_back(line);
        return lines;
    }

private:
    void Start() {
        std::filesystem::create_directories(work / "logs");
        std::filesystem::create_directories(work / "cache");
        const bool keepPort = port != 0;
        for (int tries = 0; tries < 5 && !server; ++tries) {
            if (!keepPort) port = TestSupport::FreePort();
            WriteConfiguration();
            std::string prefix = work.string() + "/";
            auto child = std::make_unique<TestSupport::ChildProcess>(TestSupport::ChildProcess::Options{
                .arguments = {"/usr/sbin/nginx", "-p", prefix, "-c", (work / "nginx.conf").string(), "-g",
                              "daemon off;"},
                .output = TestSupport::Stream::AppendTo(work / "logs" / "nginx.out"),
                .error = TestSupport::Stream::AppendTo(work / "logs" / "nginx.out")});
            if (!child->Started()) continue;
            // Up to 5 seconds for the port to open.
            for (int wait = 0; wait < 500; ++wait) {
                if (TestSupport::CanConnect(port)) {
                    server = std::move(child);
                    break;
                }
                if (child->HasEnded()) break;  // port taken: try another
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    }
    void Stop() {
        if (server) server->Stop(10);
        server.reset();
    }

    void WriteConfiguration() const {
        std::ofstream out(work / "nginx.conf", std::ios::trunc);
        auto path = [&](const char* name) { return (work / name).string(); };
        out << "worker_processes 1;\n"
            << "error_log " << (work / "logs" / "error.log").string() << " info;\n"
            << "pid " << path("nginx.pid") << ";\n"
            << "events { worker_connections 1024; }\n"
            << "http {\n"
            << "  log_format cdn '$request_method $uri range=$http_range $status $upstream_cache_status "
               "$body_bytes_sent';\n"
            << "  access_log " << (work / "logs" / "access.log").string() << " cdn;\n"
            << "  default_type application/octet-stream;\n"
            << "  client_body_temp_path " << path("client_body") << ";\n"
            << "  proxy_temp_path " << path("proxy") << ";\n"
            << "  fastcgi_temp_path " << path("fastcgi") << ";\n"
            << "  uwsgi_temp_path " << path("uwsgi") << ";\n"
            << "  scgi_temp_path " << path("scgi") << ";\n"
            << "  proxy_cache_path " << path("cache") << " levels=1:2 keys_zone=edge:4m inactive=1d;\n"
            << "  map $request_method $headBypass { HEAD " << (options.headFromOrigin ? 1 : 0) << "; default 0; }\n"
            << "  server {\n"
            << "    listen 127.0.0.1:" << port << ";\n"
            << "    location / {\n"
            << "      proxy_pass " << origin << ";\n"
            << "      proxy_http_version 1.1;\n"
            << "      proxy_cache edge;\n"
            // An edge keeps what it fetched, whatever the origin says.
            << "      proxy_ignore_headers Cache-Control Expires Set-Cookie;\n"
            << "      proxy_cache_valid 200 206 1d;\n"
            << "      proxy_cache_bypass $headBypass;\n"
            << "      proxy_no_cache $headBypass;\n"
            << "      add_header X-Cache-Status $upstream_cache_status always;\n";
        if (options.sliceBytes > 0) {
            out << "      slice " << options.sliceBytes << ";\n"
                << "      proxy_cache_key $uri$is_args$args$slice_range;\n"
                << "      proxy_set_header Range $slice_range;\n";
        } else {
            out << "      proxy_cache_key $uri$is_args$args;\n";
        }
        if (options.ignoreRanges) out << "      max_ranges 0;\n";
        if (options.lockMisses)
            out << "      proxy_cache_lock on;\n"
                << "      proxy_cache_lock_timeout 60s;\n"
                << "      proxy_cache_lock_age 60s;\n";
        out << "    }\n"
            << "  }\n"
            << "}\n";
    }

    std::string origin;
    std::filesystem::path work;
    ProxyOptions options;
    std::unique_ptr<TestSupport::ChildProcess> server;
    int port = 0;
};

}  // namespace Cdn
