/*
 * Draws one bar line on standard error and redraws it in place. Start sets the total and the
 * clock, Advance records progress and draws when enough time has passed, and Finish erases the
 * line. Start must come before Advance, which clamps to the total and measures time from the
 * start.
 */
#include "Progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace LauncherPack {

namespace {

// A short check finishes before the bar would be seen: it stays silent.
constexpr auto FirstDrawAfter = std::chrono::milliseconds(300);
constexpr auto RedrawEvery = std::chrono::milliseconds(100);

int TerminalColumns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

}  // namespace

TerminalProgress::TerminalProgress() : enabled(::isatty(STDERR_FILENO) == 1) {}

TerminalProgress::~TerminalProgress() { Finish(); }

void TerminalProgress::Start(uint64_t totalUnits) {
    total = totalUnits;
    done = 0;
    started = std::chrono::steady_clock::now();
}

void TerminalProgress::Advance(uint64_t doneUnits, const std::string& what) {
    done = std::min(doneUnits, total);
    if (!enabled) return;
    auto now = std::chrono::steady_clock::now();
    // lastDrawn has no meaning until a first draw, so the 100 ms limit applies only while a bar is
    // on the line.
    if (now - started < FirstDrawAfter || (drawn && now - lastDrawn < RedrawEvery)) return;
    lastDrawn = now;
    Draw(what);
}

void TerminalProgress::Draw(const std::string& what) {
    int columns = TerminalColumns();
    int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
    // At 80 columns the bar is 40 wide and leaves 30 bytes for the label; at 60 it is 20, and
    // below 50 it stays at 10.
    int width = std::clamp(columns - 40, 10, 40);
    int filled = width * percent / 100;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(width - filled), '.');
    std::string label = what.substr(0, static_cast<size_t>(std::max(0, columns - width - 10)));
    std::fprintf(stderr, "\r\033[K[%s] %3d%% %s", bar.c_str(), percent, label.c_str());
    std::fflush(stderr);
    drawn = true;
}

void TerminalProgress::Finish() {
    // Lets a second call do nothing, such as the destructor's after an explicit Finish, so it
    // cannot erase results printed since.
    if (!drawn) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    drawn = false;
}

}  // namespace LauncherPack
