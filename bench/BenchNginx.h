/*
 * Starts an nginx child process on a free loopback port and holds it for as long as the object
 * lives. The constructor writes a configuration into the work folder, launches nginx on it and
 * polls the port, keeping the child only once a connection succeeds. A held child is therefore the
 * one sign of success, and callers check IsRunning before they use Origin, whose port otherwise
 * belongs to a failed try.
 */
#pragma once

// nginx serving a folder on 127.0.0.1 for the benchmarks, over HTTP or, with
// a certificate and key, HTTPS; as a child process in the foreground.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "support/ChildProcess.h"
#include "support/Ports.h"

namespace Bench {

class BenchNginx {
public:
    // Serves root; configuration and logs live in work. Empty cert: HTTP.
    BenchNginx(const std::filesystem::path& root, const std::filesystem::path& work, const std::string& cert = {},
               const std::string& key = {})
        : tls(!cert.empty()) {
        std::filesystem::create_directories(work / "logs");
        // Another process can take the free port before nginx binds it, so each try picks a new
        // port and rewrites the configuration.
        for (int tries = 0; tries < 5 && !server; ++tries) {
            port = TestSupport::FreePort();
            const std::filesystem::path conf = work / "nginx.conf";
            std::ofstream out(conf, std::ios::trunc);
            out << "worker_processes 1;\n"
                << "error_log " << (work / "logs" / "error.log").string() << " warn;\n"
                << "pid " << (work / "nginx.pid").string() << ";\n"
                << "events { worker_connections 256; }\n"
                << "http {\n"
                << "  access_log off;\n"
                << "  default_type application/octet-stream;\n"
                << "  sendfile on;\n"
                << "  client_body_temp_path " << (work / "client_body").string() << ";\n"
                << "  proxy_temp_path " << (work / "proxy").string() << ";\n"
                << "  fastcgi_temp_path " << (work / "fastcgi").string() << ";\n"
                << "  uwsgi_temp_path " << (work / "uwsgi").string() << ";\n"
                << "  scgi_temp_path " << (work / "scgi").string() << ";\n"
                << "  server {\n"
                << "    listen 127.0.0.1:" << port << (tls ? " ssl" : "") << ";\n";
            if (tls) out << "    ssl_certificate " << cert << ";\n    ssl_certificate_key " << key << ";\n";
            out << "    root " << root.string() << ";\n"
                << "  }\n"
                << "}\n";
            // Closing flushes the text to disk before nginx reads it.
            out.close();
            // With "daemon off;" nginx stays in the foreground, so the process watched and stopped
            // here is nginx itself and not a parent that exits at once.
            auto child = std::make_unique<TestSupport::ChildProcess>(TestSupport::ChildProcess::Options{
                .arguments = {"/usr/sbin/nginx", "-p", work.string() + "/", "-c", conf.string(), "-g", "daemon off;"},
                .output = TestSupport::Stream::Null()});
            if (!child->Started()) continue;
            // 500 waits of 10 ms give each try about 5 seconds. An nginx that exits early ends the
            // wait and moves on to the next try.
            for (int wait = 0; wait < 500; ++wait) {
                if (TestSupport::CanConnect(port)) {
                    server = std::move(child);
                    break;
                }
                if (child->HasEnded()) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    }
    ~BenchNginx() {
        // Null when no try succeeded.
        if (server) server->Stop(10);
    }
    BenchNginx(const BenchNginx&) = delete;
    BenchNginx& operator=(const BenchNginx&) = delete;

    bool IsRunning() const { return server != nullptr; }
    std::string Origin() const { return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port); }

private:
    bool tls;
    std::unique_ptr<TestSupport::ChildProcess> server;
    int port = 0;
};

}  // namespace Bench
