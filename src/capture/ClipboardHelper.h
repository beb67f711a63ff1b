#pragma once

#include <string>

namespace Framework::Inner {

// Puts a text on the system clipboard. Any thread (the clipboard is).
class ClipboardHelper {
public:
    static void Copy(const std::string& text);
};

}  // namespace Framework::Inner
