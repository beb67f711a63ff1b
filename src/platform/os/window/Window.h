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
//
// The window fits the display's usable area (the screen less panels and
// docks): a picture taller or wider than that is shown smaller, keeping its
// proportions, and the window is centred in that area. Clicks are mapped
// back to the picture's pixels, so a caller never sees the scale.
//
// A window closed or destroyed from outside (a window manager's close, or
// another program destroying it) ends in a Close event. On X11 such a
// window's requests that fail afterwards are absorbed here instead of
// ending the process, and nothing more is drawn into it.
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

    // The picture's size.
    int Width() const { return width; }
    int Height() const { return height; }
    // The window's size on the display: the picture's, or smaller.
    int ShownWidth() const { return shownWidth; }
    int ShownHeight() const { return shownHeight; }

    // Shows RGBA pixels, rows from the top, Width() x Height() of them.
    void Present(const std::vector<uint8_t>& rgba);
    // What happened since the last call.
    std::vector<Event> PollEvents();

private:
    Window() = default;
    // Sizes and places the window in the display's usable area.
    void Fit();
    // The picture at the window's size.
    const std::vector<uint8_t>& Scaled();

    void* window = nullptr;  // SDL_Window
    int width = 0;
    int height = 0;
    int shownWidth = 0;
    int shownHeight = 0;
    unsigned long nativeWindow = 0;  // the X11 window, 0 on other drivers
    void* nativeDisplay = nullptr;   // its X11 Display
    bool gone = false;               // destroyed from outside: nothing more is drawn
    std::vector<uint8_t> shown;      // shown again when the window was covered
    std::vector<uint8_t> scaled;     // shown at the window's size
};

}  // namespace Platform
