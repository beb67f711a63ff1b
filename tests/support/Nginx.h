#pragma once

// nginx serving a folder on 127.0.0.1 over HTTP or, with a certificate and
// key, HTTPS, as a child process in the foreground (daemon off), for tests
// and benchmarks that need a standard static server.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "Ports.h"

namespace TestSupport {

// Started by the constructor and stopped when this object goes. The served
// folder must be readable by others: nginx workers may run as another user.
class Nginx {
public:
    // Serves root; its configuration, logs and temporary files live in work.
    // An empty certificate serves HTTP. serverDirectives go into the server
    // block as they are (e.g. "limit_rate 20m;").
    Nginx(const std::filesystem::path& root, const std::filesystem::path& work, const std::string& cert = {},
          const std::string& key = {}, const std::string& serverDirectives = {})
        : tls(!cert.empty()) {
        std::filesystem::create_directories(work / "logs");
        for (int tries = 0; tries < 5 && !server; ++tries) {
            port = FreePort();
            std::filesystem::path conf = work / "nginx.conf";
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
                << "    " << serverDirectives << "\n"
                << "  }\n"
                << "}\n";
            out.close();
            std::string prefix = work.string() + "/";
            std::string confText = conf.string();
            auto child = std::make_unique<ChildProcess>(ChildProcess::Options{
                .arguments = {"/usr/sbin/nginx", "-p", prefix, "-c", confText, "-g", "daemon off;"},
                .output = Stream::Inherit()});
            if (!child->Started()) continue;
            // Up to 5 seconds for the port to open.
            for (int wait = 0; wait < 500; ++wait) {
                if (CanConnect(port)) {
                    server = std::move(child);
                    break;
                }
                if (child->HasEnded()) break;  // port taken: try another
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            // A child that did not come up is killed as it goes.
        }
    }
    ~Nginx() {
        if (server) server->Stop(10);
    }
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    bool IsRunning() const { return server != nullptr; }
    int Port() const { return port; }
    std::string Origin() const { return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port); }

private:
    bool tls;
    std::unique_ptr<ChildProcess> server;
    int port = 0;
};

}  // namespace TestSupport
