#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Result.h"

namespace Platform {

// A desktop window that shows a picture of a fixed size, over SDL2. A
// person's clicks come back as events in the picture's pixels (origin top
// left). One window at a time; the thread that opened it makes every call.
class Window {
public:
    struct Event {
        enum class Kind { Click, Close };
        Kind kind;
        int x = 0;  // Click: the pixel of the picture, from the left
        int y = 0;  // Click: from the top
    };

    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Fails with a clear text when there is no display to open a window on.
    static Result<std::unique_ptr<Window>> Open(const std::string& title, int width, int height);

    int Width() const { return width; }
    int Height() const { return height; }

    // Shows RGBA pixels, rows from the top, Width() x Height() of them.
    void Present(const std::vector<uint8_t>& rgba);
    // What happened since the last call.
    std::vector<Event> PollEvents();

private:
    Window() = default;
    void* window = nullptr;  // SDL_Window
    int width = 0;
    int height = 0;
    std::vector<uint8_t> shown;  // shown again when the window was covered
};

}  // namespace Platform
