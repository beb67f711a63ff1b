#include "platform/os/window/Window.h"

#include <SDL2/SDL.h>

#include <cstdlib>

namespace Platform {

Window::~Window() {
    if (window) SDL_DestroyWindow(static_cast<SDL_Window*>(window));
    // All of SDL, so what it started for the window (its D-Bus link) ends too.
    SDL_Quit();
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
    // close; the launcher keeps the default ones.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    std::unique_ptr<Window> opened(new Window());
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return Fail(std::string("cannot open a window on the display: ") + SDL_GetError());
    opened->width = width;
    opened->height = height;
    SDL_Window* sdlWindow = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                                             height, SDL_WINDOW_SHOWN);
    if (!sdlWindow) return Fail(std::string("cannot open a window: ") + SDL_GetError());
    opened->window = sdlWindow;
    if (!SDL_GetWindowSurface(sdlWindow)) return Fail(std::string("cannot draw into the window: ") + SDL_GetError());
    return opened;
}

void Window::Present(const std::vector<uint8_t>& rgba) {
    if (rgba.size() < static_cast<size_t>(width) * height * 4) return;
    if (&rgba != &shown) shown = rgba;
    auto* sdlWindow = static_cast<SDL_Window*>(window);
    SDL_Surface* target = SDL_GetWindowSurface(sdlWindow);
    if (!target) return;
    SDL_Surface* picture =
        SDL_CreateRGBSurfaceWithFormatFrom(shown.data(), width, height, 32, width * 4, SDL_PIXELFORMAT_ABGR8888);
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
        if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_EXPOSED && !shown.empty())
            Present(shown);
        if (event.type == SDL_MOUSEBUTTONUP && event.button.button == SDL_BUTTON_LEFT)
            events.push_back({Event::Kind::Click, event.button.x, event.button.y});
    }
    return events;
}

}  // namespace Platform
