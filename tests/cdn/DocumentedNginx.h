/*
 * Fills in the marked lines of a shipped nginx configuration and runs nginx on the result, so that
 * tests can fetch over HTTPS from a local port. The constructor does the whole start: it picks a
 * port, writes the two configuration files into the work folder, starts the child and waits until
 * the port accepts connections. It does not report a failed start itself, so callers check
 * IsRunning() before they use Origin(). When a start or a later request goes wrong, Errors()
 * gathers the logs from that same folder.
 */
#pragma once

// nginx running the configuration docs/serving-content.md gives for the
// published tree (docs/nginx/launcher-release.conf) as written: only its
// lines marked "# site" (port, names, certificate, the tree) are set for this
// machine. A child process in the foreground, stopped when this object goes.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/Ports.h"

namespace Cdn {

namespace fs = std::filesystem;
using TestSupport::ChildProcess;
using TestSupport::ReadText;

inline const std::filesystem::path kConfiguration =
    fs::path(LAUNCHER_SOURCE_DIR) / "docs" / "nginx" / "launcher-release.conf";

// The configuration with each "# site" line's directive given this value;
// every other line stays as written. Counts the lines set.
inline std::string ForThisMachine(const std::string& text, const std::map<std::string, std::string>& values, int& set) {
    std::istringstream lines(text);
    std::ostringstream out;
    set = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("# site") != std::string::npos) {
            // The indent and the first word are kept and the rest of the line, marker included, is
            // replaced: "    listen 443 ssl; # site" gives start 4 and directive "listen", and
            // becomes "    listen " plus the value and ";".
            size_t start = line.find_first_not_of(' ');
            std::string directive = line.substr(start, line.find(' ', start) - start);
            auto value = values.find(directive);
            // A marked directive without a value here stays as written and is not counted, so the
            // count shows a caller when the marked lines have changed.
            if (value != values.end()) {
                line = line.substr(0, start) + directive + " " + value->second + ";";
                ++set;
            }
        }
        out << line << "\n";
    }
    return out.str();
}

// The certificates must exist before construction, as nginx loads them when it starts. The tree is
// only named in the configuration, so releases can be published into it afterwards.
class DocumentedNginx {
public:
    // Serves the published tree.
    DocumentedNginx(const fs::path& work, const fs::path& certificates, const fs::path& tree) : work(work) {
        fs::create_directories(work / "logs");
        // Each try takes a new port and writes both files again, because the listen line holds the
        // port. The loop ends early once server is set.
        for (int tries = 0; tries < 5 && !server; ++tries) {
            port = TestSupport::FreePort();
            int set = 0;
            std::string site = ForThisMachine(ReadText(kConfiguration),
                                              {{"listen", "127.0.0.1:" + std::to_string(port) + " ssl"},
                                               {"server_name", "127.0.0.1"},
                                               {"ssl_certificate", (certificates / "server.pem").string()},
                                               {"ssl_certificate_key", (certificates / "server-key.pem").string()},
                                               {"root", tree.string()}},
                                              set);
            linesSet = set;
            // The temporary stream closes at the end of the statement, so the file is complete
            // before nginx reads it.
            std::ofstream(work / "launcher-release.conf", std::ios::trunc) << site;
            // What a Debian nginx.conf holds around the http block's includes.
            std::ofstream(work / "nginx.conf", std::ios::trunc)
                << "worker_processes 1;\n"
                << "error_log " << (work / "logs" / "error.log").string() << " warn;\n"
                << "pid " << (work / "nginx.pid").string() << ";\n"
                << "events { worker_connections 64; }\n"
                << "http {\n"
                << "  access_log " << (work / "logs" / "access.log").string() << ";\n"
                << "  default_type application/octet-stream;\n"
                << "  client_body_temp_path " << (work / "client_body").string() << ";\n"
                << "  proxy_temp_path " << (work / "proxy").string() << ";\n"
                << "  fastcgi_temp_path " << (work / "fastcgi").string() << ";\n"
                << "  uwsgi_temp_path " << (work / "uwsgi").string() << ";\n"
                << "  scgi_temp_path " << (work / "scgi").string() << ";\n"
                << "  include " << (work / "launcher-release.conf").string() << ";\n"
                << "}\n";
            // With "daemon off;" nginx stays the child itself, so HasEnded() and Stop() act on the
            // real server.
            auto child = std::make_unique<ChildProcess>(
                ChildProcess::Options{.arguments = {"/usr/sbin/nginx", "-p", work.string() + "/", "-c",
                                                    (work / "nginx.conf").string(), "-g", "daemon off;"},
                                      .output = TestSupport::Stream::AppendTo(work / "logs" / "nginx.out"),
                                      .error = TestSupport::Stream::AppendTo(work / "logs" / "nginx.out")});
            if (!child->Started()) continue;
            // Up to 500 pauses of 10 ms, about five seconds, before this try is given up.
            for (int wait = 0; wait < 500; ++wait) {
                if (TestSupport::CanConnect(port)) {
                    // Another program may hold the port; nginx then ends.
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    if (!child->HasEnded()) server = std::move(child);
                    break;
                }
                if (child->HasEnded()) break;  // port taken: try another
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    }
    ~DocumentedNginx() {
        if (server) server->Stop(10);
    }

    bool IsRunning() const { return server != nullptr; }
    // Has no trailing slash: callers append paths that begin with one.
    std::string Origin() const { return "https://127.0.0.1:" + std::to_string(port); }
    // What nginx said, and the requests it answered.
    std::string Errors() const {
        return ReadText(work / "logs" / "nginx.out") + ReadText(work / "logs" / "error.log") +
               ReadText(work / "logs" / "access.log");
    }
    int linesSet = 0;

private:
    fs::path work;
    int port = 0;
    std::unique_ptr<ChildProcess> server;
};

}  // namespace Cdn
