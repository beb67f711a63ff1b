#pragma once

// Whether the release the game runs is known to work. A release switched in
// by a staged install is on trial until the game says it works
// (MarkHealthy), or until it has been played long enough; a release that
// fails before that is rolled back by the launcher. The game calls
// MarkHealthy once it has reached a point it trusts (the demo: once the
// player's real-name check has passed); calling it off trial does nothing.
//
// Main thread.

#include <functional>
#include <utility>

class ReleaseHealth {
public:
    ReleaseHealth() = delete;

    // Called by the game's code module.
    static void MarkHealthy() {
        if (!onTrial) return;
        onTrial = false;
        std::function<void()> listener = std::move(healthyListener);
        healthyListener = nullptr;
        if (listener) listener();
    }

    // Called by the launcher: the release now starting is on trial, and the
    // listener runs once when it becomes healthy.
    static void BeginTrial(std::function<void()> listener) {
        onTrial = true;
        healthyListener = std::move(listener);
    }
    static bool IsOnTrial() { return onTrial; }

    static void Reset() {
        onTrial = false;
        healthyListener = nullptr;
    }

private:
    static inline bool onTrial = false;
    static inline std::function<void()> healthyListener;
};
