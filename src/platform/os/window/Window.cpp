#include "platform/os/window/Window.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xlib.h>
#endif

namespace Platform {
namespace {

#if defined(SDL_VIDEO_DRIVER_X11)
// The X error handler is the process's, not the window's: Xlib's default
// ends the process on any error, and the requests SDL still sends to a
// window that another program destroyed all fail. While a window is open
// its errors are absorbed and mark it lost; any other error goes on to the
// handler that was there before.
std::atomic<unsigned long> watchedWindow{0};
std::atomic<bool> watchedWindowLost{false};
XErrorHandler previousHandler = nullptr;
bool handlerInstalled = false;

int AbsorbWindowErrors(Display* display, XErrorEvent* error) {
    unsigned long watched = watchedWindow.load();
    bool ours = watched != 0 && error->resourceid == watched;
    bool afterLoss = watchedWindowLost.load() && (error->error_code == BadWindow || error->error_code == BadDrawable ||
                                                  error->error_code == BadMatch || error->error_code == BadGC);
    if (ours || afterLoss) {
        watchedWindowLost.store(true);
        return 0;
    }
    return previousHandler ? previousHandler(display, error) : 0;
}
#endif

// A box-filtered copy of RGBA pixels at another, smaller size: each pixel
// of the copy is the mean of the source pixels it covers.
void Shrink(const std::vector<uint8_t>& source, int width, int height, std::vector<uint8_t>& target, int toWidth,
            int toHeight) {
    target.assign(static_cast<size_t>(toWidth) * toHeight * 4, 0);
    std::vector<int> columnStart(static_cast<size_t>(toWidth) + 1);
    for (int x = 0; x <= toWidth; ++x)
        columnStart[static_cast<size_t>(x)] = static_cast<int>(int64_t(x) * width / toWidth);
    for (int y = 0; y < toHeight; ++y) {
        int top = static_cast<int>(int64_t(y) * height / toHeight);
        int bottom = std::max(top + 1, static_cast<int>(int64_t(y + 1) * height / toHeight));
        for (int x = 0; x < toWidth; ++x) {
            int left = columnStart[static_cast<size_t>(x)];
            int right = std::max(left + 1, columnStart[static_cast<size_t>(x) + 1]);
            uint32_t sum[4] = {0, 0, 0, 0};
            for (int sy = top; sy < bottom; ++sy) {
                const uint8_t* pixel = source.data() + (static_cast<size_t>(sy) * width + left) * 4;
                for (int sx = left; sx < right; ++sx, pixel += 4)
                    for (int c = 0; c < 4; ++c) sum[c] += pixel[c];
            }
            uint32_t count = static_cast<uint32_t>((bottom - top) * (right - left));
            uint8_t* out = target.data() + (static_cast<size_t>(y) * toWidth + x) * 4;
            for (int c = 0; c < 4; ++c) out[c] = static_cast<uint8_t>((sum[c] + count / 2) / count);
        }
    }
}

}  // namespace

Window::~Window() {
    if (window) SDL_DestroyWindow(static_cast<SDL_Window*>(window));
#if defined(SDL_VIDEO_DRIVER_X11)
    // The answers to the last requests (the destruction of a window that
    // another program destroyed already fails) arrive while the handler is
    // still ours: SDL puts back the handler it found before it closes the
    // display.
    if (nativeDisplay) XSync(static_cast<Display*>(nativeDisplay), False);
#endif
    // All of SDL, so what it started for the window (its D-Bus link) ends too.
    SDL_Quit();
#if defined(SDL_VIDEO_DRIVER_X11)
    if (handlerInstalled) {
        // SDL has put back the handler from before it started; ours is
        // gone with the display.
        handlerInstalled = false;
        watchedWindow.store(0);
        watchedWindowLost.store(false);
    }
#endif
}

Result<std::unique_ptr<Window>> Window::Open(const std::string& title, int width, int height) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland))
        return Fail("there is no display to open a window on (DISPLAY is not set)");
    // A window that only shows pictures needs no screen saver kept away, and
    // no graphics driver: the picture goes straight to the window's own
    // framebuffer.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // SDL's own SIGINT and SIGTERM handlers would turn a stop into a window
    // close; the launcher keeps its own.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    std::unique_ptr<Window> opened(new Window());
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return Fail(std::string("cannot open a window on the display: ") + SDL_GetError());
    opened->width = width;
    opened->height = height;
    opened->shownWidth = width;
    opened->shownHeight = height;
    SDL_Window* sdlWindow = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                                             height, SDL_WINDOW_HIDDEN);
    if (!sdlWindow) return Fail(std::string("cannot open a window: ") + SDL_GetError());
    opened->window = sdlWindow;

#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(sdlWindow, &info) && info.subsystem == SDL_SYSWM_X11) {
        opened->nativeWindow = info.info.x11.window;
        opened->nativeDisplay = info.info.x11.display;
        watchedWindow.store(opened->nativeWindow);
        watchedWindowLost.store(false);
        if (!handlerInstalled) {
            previousHandler = XSetErrorHandler(AbsorbWindowErrors);
            handlerInstalled = true;
        }
        // The destruction of the window by another program arrives as the
        // system's own event.
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    }
#endif

    opened->Fit();
    SDL_ShowWindow(sdlWindow);
    if (!SDL_GetWindowSurface(sdlWindow)) return Fail(std::string("cannot draw into the window: ") + SDL_GetError());
    return opened;
}

void Window::Fit() {
    auto* sdlWindow = static_cast<SDL_Window*>(window);
    int displayIndex = std::max(0, SDL_GetWindowDisplayIndex(sdlWindow));
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(displayIndex, &usable) != 0 || usable.w <= 0 || usable.h <= 0) return;
    // A window manager's frame (the title bar) takes room of its own.
    int top = 0, left = 0, bottom = 0, right = 0;
    if (SDL_GetWindowBordersSize(sdlWindow, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
    int roomWidth = std::max(1, usable.w - left - right);
    int roomHeight = std::max(1, usable.h - top - bottom);
    double scale = std::min({1.0, double(roomWidth) / width, double(roomHeight) / height});
    shownWidth = std::max(1, static_cast<int>(std::floor(width * scale)));
    shownHeight = std::max(1, static_cast<int>(std::floor(height * scale)));
    SDL_SetWindowSize(sdlWindow, shownWidth, shownHeight);
    int x = usable.x + left + (roomWidth - shownWidth) / 2;
    int y = usable.y + top + (roomHeight - shownHeight) / 2;
    SDL_SetWindowPosition(sdlWindow, x, y);
}

const std::vector<uint8_t>& Window::Scaled() {
    if (shownWidth == width && shownHeight == height) return shown;
    Shrink(shown, width, height, scaled, shownWidth, shownHeight);
    return scaled;
}

void Window::Present(const std::vector<uint8_t>& rgba) {
#if defined(SDL_VIDEO_DRIVER_X11)
    if (watchedWindowLost.load()) gone = true;
#endif
    if (gone) return;
    if (rgba.size() < static_cast<size_t>(width) * height * 4) return;
    if (&rgba != &shown) shown = rgba;
    auto* sdlWindow = static_cast<SDL_Window*>(window);
    SDL_Surface* target = SDL_GetWindowSurface(sdlWindow);
    if (!target) return;
    const std::vector<uint8_t>& pixels = Scaled();
    SDL_Surface* picture = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<uint8_t*>(pixels.data()), shownWidth, shownHeight, 32, shownWidth * 4, SDL_PIXELFORMAT_ABGR8888);
    if (!picture) return;
    SDL_BlitSurface(picture, nullptr, target, nullptr);
    SDL_FreeSurface(picture);
    SDL_UpdateWindowSurface(sdlWindow);
}

std::vector<Window::Event> Window::PollEvents() {
    std::vector<Event> events;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_QUIT) events.push_back({Event::Kind::Close});
#if defined(SDL_VIDEO_DRIVER_X11)
        if (event.type == SDL_SYSWMEVENT && event.syswm.msg && event.syswm.msg->subsystem == SDL_SYSWM_X11) {
            const XEvent& native = event.syswm.msg->msg.x11.event;
            if (native.type == DestroyNotify && native.xdestroywindow.window == nativeWindow && !gone) {
                gone = true;
                watchedWindowLost.store(true);
                events.push_back({Event::Kind::Close});
            }
        }
#endif
        if (gone) continue;
        if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_EXPOSED && !shown.empty())
            Present(shown);
        if (event.type == SDL_MOUSEBUTTONUP && event.button.button == SDL_BUTTON_LEFT) {
            // From the window's pixels to the picture's.
            int x = static_cast<int>(int64_t(event.button.x) * width / shownWidth);
            int y = static_cast<int>(int64_t(event.button.y) * height / shownHeight);
            events.push_back({Event::Kind::Click, std::clamp(x, 0, width - 1), std::clamp(y, 0, height - 1)});
        }
    }
#if defined(SDL_VIDEO_DRIVER_X11)
    // Lost without its event (its requests failed first).
    if (!gone && watchedWindowLost.load()) {
        gone = true;
        events.push_back({Event::Kind::Close});
    }
#endif
    return events;
}

}  // namespace Platform
