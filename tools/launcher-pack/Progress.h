#pragma once

// A progress bar for long runs of the content tools, drawn on standard error
// and only when that is a terminal, so that scripts and logs see nothing of
// it. Single thread.

#include <chrono>
#include <cstdint>
#include <string>

namespace LauncherPack {

// What a long step reports. The default does nothing.
class Progress {
public:
    virtual ~Progress() = default;
    virtual void Start(uint64_t total) { (void)total; }
    virtual void Advance(uint64_t done, const std::string& what) {
        (void)done;
        (void)what;
    }
    // Leaves the line clean for the results that follow.
    virtual void Finish() {}
};

class TerminalProgress : public Progress {
public:
    // Draws only when standard error is a terminal.
    TerminalProgress();
    ~TerminalProgress() override;
    void Start(uint64_t total) override;
    void Advance(uint64_t done, const std::string& what) override;
    void Finish() override;

private:
    void Draw(const std::string& what);

    bool enabled = false;
    bool drawn = false;
    uint64_t total = 0;
    uint64_t done = 0;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point lastDrawn;
};

}  // namespace LauncherPack
