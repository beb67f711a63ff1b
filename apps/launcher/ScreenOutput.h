#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"

namespace Platform {
class Engine;
class Window;
}  // namespace Platform
namespace Settings {
class LauncherSettings;
}  // namespace Settings

// The phone's screen for a person or a script: sets up the interface's
// drawing (screen size and font from the settings), writes screenshots of
// the moments that matter, and shows the screen live in a window whose
// button clicks answer like a tap. Main thread; Update runs once after
// every frame, Finish once at the end.
class ScreenOutput {
public:
    struct Options {
        std::string screenshotFolder;  // empty: no screenshots
        bool window = false;
    };
    // Called after a click in the window pressed a button, with its caption.
    using Clicked = std::function<void(const std::string& caption)>;

    // Sizes the screen and loads the font. A font is needed only when the
    // screen is shown (screenshots or window): then its absence is an error,
    // otherwise a warning in the log and texts are left out.
    static Platform::Result<std::unique_ptr<ScreenOutput>> Start(Platform::Engine& engine,
                                                                 const Settings::LauncherSettings& settings,
                                                                 Options options);
    ~ScreenOutput();

    void OnButtonClicked(Clicked clicked) { onClicked = std::move(clicked); }

    // After a frame: shows it in the window and presses the buttons
    // clicked since. (Screenshots are written as each frame is drawn.)
    void Update();
    // Writes the last screenshot ("...-end.png").
    void Finish();

    // The screenshots written so far, file names in order.
    const std::vector<std::string>& Screenshots() const { return written; }
    bool WindowClosed() const { return windowClosed; }

private:
    ScreenOutput(Platform::Engine& engine, Options options);
    void Shoot(const std::string& label);
    void Observe();
    void ShowInWindow();

    Platform::Engine& engine;
    Options options;
    std::unique_ptr<Platform::Window> window;
    Clicked onClicked;
    std::vector<std::string> written;
    std::string stage;
    std::string dialogShown;  // the open dialog's text once shot, or empty
    bool dialogOpen = false;
    int decileShot = -1;  // of the pack downloading now
    std::string packShot;
    int observeHook = 0;
    bool windowClosed = false;
    bool presented = false;
    bool finished = false;
};
