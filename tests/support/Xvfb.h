#pragma once

// A virtual X display (Debian's xvfb) for a test that opens windows: started
// on a display number the server picks itself (-displayfd), so tests that run
// at once never meet, and stopped with the object.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "support/ChildProcess.h"

namespace TestSupport {

class Xvfb {
public:
    static constexpr const char* Program = "/usr/bin/Xvfb";

    // Empty when a virtual display can be started here, else what is missing.
    static std::string Missing() {
        return std::filesystem::exists(Program) ? std::string() : "Xvfb is not installed (apt-get install xvfb)";
    }

    Xvfb(int width, int height) {
        server = std::make_unique<ChildProcess>(ChildProcess::Options{
            .arguments = {Program, "-displayfd", "1", "-screen", "0",
                          std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp"},
            .error = Stream::Null()});
        if (!server->Started()) return;
        if (std::optional<std::string> line = server->ReadLine(30); line && !line->empty()) display = ":" + *line;
    }
    ~Xvfb() {
        if (server) server->Stop(5);
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // ":N" once the server is ready, empty when it did not start.
    const std::string& Display() const { return display; }

private:
    std::unique_ptr<ChildProcess> server;
    std::string display;
};

}  // namespace TestSupport
