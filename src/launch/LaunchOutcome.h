#pragma once

// How the launch ended, for the launcher executable: the hand-over marks
// the game as started when it has instantiated "GameStart". Main thread.
class LaunchOutcome {
public:
    LaunchOutcome() = delete;

    static void MarkGameStarted() { gameStarted = true; }
    static bool IsGameStarted() { return gameStarted; }
    static void Reset() { gameStarted = false; }

private:
    static inline bool gameStarted = false;
};
