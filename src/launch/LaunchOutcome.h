#pragma once

// How the launch ended, for the launcher executable: the hand-over marks
// the game as started when it has instantiated "GameStart". Main thread.
class LaunchOutcome {
public:
    LaunchOutcome() = delete;

    static void MarkGameStarted() { gameStarted = true; }
    static bool IsGameStarted() { return gameStarted; }

    // A game that runs on after its start (an account flow, say) holds the
    // launch open; it then ends the launch with EndGame, whose code becomes
    // the launcher's exit code. Called by the game's code module.
    static void HoldForGame() { heldByGame = true; }
    static bool IsHeldByGame() { return heldByGame; }
    static void EndGame(int exitCode) {
        gameEnded = true;
        gameExitCode = exitCode;
    }
    static bool IsGameEnded() { return gameEnded; }
    static int GameExitCode() { return gameExitCode; }

    static void Reset() {
        gameStarted = false;
        heldByGame = false;
        gameEnded = false;
        gameExitCode = 0;
    }

private:
    static inline bool gameStarted = false;
    static inline bool heldByGame = false;
    static inline bool gameEnded = false;
    static inline int gameExitCode = 0;
};
