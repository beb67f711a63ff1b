#include "platform/os/window/Window.h"

#include <SDL2/SDL.h>

#include <cstdlib>

namespace Platform {

Window::~Window() {
    if (texture) SDL_DestroyTexture(static_cast<SDL_Texture*>(texture));
    if (renderer) SDL_DestroyRenderer(static_cast<SDL_Renderer*>(renderer));
    if (window) SDL_DestroyWindow(static_cast<SDL_Window*>(window));
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

Result<std::unique_ptr<Window>> Window::Open(const std::string& title, int width, int height) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland))
        return Fail("there is no display to open a window on (DISPLAY is not set)");
    // A window that only shows pictures needs no screen saver kept away.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return Fail(std::string("cannot open a window on the display: ") + SDL_GetError());
    std::unique_ptr<Window> opened(new Window());
    opened->width = width;
    opened->height = height;
    SDL_Window* sdlWindow = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                                             height, SDL_WINDOW_SHOWN);
    if (!sdlWindow) return Fail(std::string("cannot open a window: ") + SDL_GetError());
    opened->window = sdlWindow;
    SDL_Renderer* sdlRenderer = SDL_CreateRenderer(sdlWindow, -1, SDL_RENDERER_SOFTWARE);
    if (!sdlRenderer) return Fail(std::string("cannot draw into the window: ") + SDL_GetError());
    opened->renderer = sdlRenderer;
    SDL_Texture* sdlTexture =
        SDL_CreateTexture(sdlRenderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (!sdlTexture) return Fail(std::string("cannot draw into the window: ") + SDL_GetError());
    opened->texture = sdlTexture;
    return opened;
}

void Window::Present(const std::vector<uint8_t>& rgba) {
    if (rgba.size() < static_cast<size_t>(width) * height * 4) return;
    if (&rgba != &shown) shown = rgba;
    auto* sdlTexture = static_cast<SDL_Texture*>(texture);
    auto* sdlRenderer = static_cast<SDL_Renderer*>(renderer);
    SDL_UpdateTexture(sdlTexture, nullptr, rgba.data(), width * 4);
    SDL_RenderClear(sdlRenderer);
    SDL_RenderCopy(sdlRenderer, sdlTexture, nullptr, nullptr);
    SDL_RenderPresent(sdlRenderer);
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
