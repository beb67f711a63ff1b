#pragma once

#include <string>

namespace Platform {

// The system clipboard of the device. Thread-safe. On this machine the
// clipboard is the process's own; the launcher's terminal view reports
// what was copied.
class Clipboard {
public:
    static void SetText(const std::string& text);
    static std::string GetText();
};

}  // namespace Platform
