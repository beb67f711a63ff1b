#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/Object.h"

namespace Platform {
class Engine;
}
class PopoutHintForm;

// What a person would see on the phone, on a terminal: the splash failure
// panel's text, the loading form as one live status line, dialogs as
// prompts listing their buttons, and toasts. Dialogs are answered from the
// scripted answers, with the confirm button (auto), or by the person at the
// terminal. A person's answer is read without blocking, so frames, toasts
// and --max-seconds go on while the prompt waits. The dialog is told to the
// view when it opens (OnDialogOpened); the view answers it in the next
// Update. Main thread; Update runs once after every frame.
//
// The live status line is fitted to the terminal's width (a wide character
// takes two columns) and never wraps, so a redraw replaces it in place; the
// width is read again after TerminalResized.
//
// Automatic answers back off: the first time a dialog comes it is answered
// at once; each time the same dialog (its text and buttons) comes back for
// the same pack after an automatic answer, the answer waits first, 1 s, then
// twice as long each time, at most 30 s. The ninth time in a row the view
// gives up instead of answering (HasGivenUp). A retry that made progress
// (bytes received, a pack downloaded: read from the run record) starts the
// row again, so a link that breaks off but moves on is answered at once. A
// person's answer is never delayed and breaks every row.
class TerminalView {
public:
    struct Options {
        std::vector<std::string> answers;  // captions, in order
        bool autoConfirm = false;
        bool outputIsTerminal = false;  // redraw the status line in place
        bool inputIsTerminal = false;   // a person can answer
        bool windowAnswers = false;     // a person can answer dialogs by a click in the window
        bool quiet = false;             // print only what a person must answer
    };

    // Automatic answers in a row to one dialog before the view gives up.
    static constexpr int MostAutomaticAnswers = 8;
    // The wait before the automatic answer to a dialog that came back for
    // the n-th time in a row (n >= 1): 1, 2, 4, ... seconds, at most 30.
    static double BackOffSeconds(int timesBack);

    TerminalView(Options options, std::FILE* out, std::FILE* in);

    // Reads the scene after a frame: prints what changed and answers an
    // open dialog or the guide page.
    void Update(Platform::Engine& engine);

    // Reads what the frame draws, before the frame's scene change: a panel
    // shown in the frame that leaves the splash is still printed. Runs at
    // the engine's render stage.
    void OnFrameDrawn(Platform::Engine& engine);

    // The guide page asks through here; the answer is given in a later
    // Update, never inside the SDK's call. Only an agreement is given: after
    // "不同意" the view says that the splash waits for one and asks again
    // (the next --answer, --auto, or the person), or is stuck when nothing
    // can answer.
    void AskGuidePage(std::function<void(bool agreed)> answer);

    // The dialog has opened (called inside its Show); it is answered in the
    // next Update if it is still open then.
    void OnDialogOpened(PopoutHintForm& dialog);
    // True while the dialog last told is open.
    bool HasOpenDialog() const;

    // True once a dialog came that nothing could answer; the reason says why.
    bool IsStuck() const { return !stuckReason.empty(); }
    const std::string& StuckReason() const { return stuckReason; }
    // True while a guide page question waits for its turn, a prompt for the
    // person's answer, or an automatic answer for its wait to end.
    bool HasPendingQuestion() const { return guideAnswer != nullptr || prompt.has_value() || delayed.has_value(); }

    // True once the same dialog came back too often after automatic
    // answers; the reason says which.
    bool HasGivenUp() const { return !gaveUpReason.empty(); }
    const std::string& GaveUpReason() const { return gaveUpReason; }

    // The terminal's size changed: the next status line is fitted to the
    // new width.
    void TerminalResized();

    // A click in the window pressed a button: a dialog's prompt that waits
    // is answered by it and asks no more.
    void AnsweredInWindow(const std::string& caption);

    // Ends the live line so the next output starts on a line of its own.
    void Finish();

private:
    struct Choice {
        std::string caption;
        std::function<void()> act;
    };
    void ShowStatus(Platform::Engine& engine);
    void ShowFailPanel(Platform::Engine& engine);
    void ShowToast(Platform::Engine& engine);
    // Says once that the splash waits for the SDK after its animation.
    void ShowSplashWait(Platform::Engine& engine);
    void AnswerDialog();
    void AnswerGuidePage();
    // Picks one of the buttons and calls chosen with its index: at once for a
    // scripted answer, from a later Update for the person's. Nothing is
    // called when nothing can answer (the view is then stuck).
    void Choose(const std::string& content, std::vector<Choice> choices, bool forDialog,
                std::function<void(size_t)> chosen);
    // Reads what the person typed so far; acts on a complete line.
    void ReadPerson();
    void AskPerson();
    void PrintLine(const std::string& text);
    // A line that only tells what happens; left out when quiet.
    void Tell(const std::string& text);
    // Carries out an automatic answer whose wait has ended.
    void AnswerWhenDue();
    struct Delayed;
    struct Streak;
    // Answers at once, waits first, or gives up, by the dialog's row.
    void AnswerAutomatically(Delayed pending, Streak& streak);
    // The status line for the terminal's width (0: unknown, not cut).
    std::string FitStatus(const std::string& hint, float rate, const std::string& loading,
                          const std::string& puid) const;
    // Clears the live line, with the rows it takes now that the width may
    // have changed.
    void ClearStatus();

    Options options;
    std::FILE* out;
    std::FILE* in;
    std::deque<std::string> answers;
    bool answersGiven;
    std::string stuckReason;
    // The guide page's answer, kept until the page is agreed: a decline
    // leaves the page up and it is asked again.
    std::function<void(bool)> guideAnswer;
    bool guideDeclined = false;
    bool splashWaitShown = false;
    Platform::WeakRef<PopoutHintForm> dialog;  // the dialog last opened
    bool dialogOpened = false;                 // opened since the view last answered it
    struct Prompt {
        bool forDialog = false;  // else the guide page
        int recordId = -1;       // the dialog in the run record
        std::string content;
        std::vector<Choice> choices;
        std::function<void(size_t)> chosen;
    };
    std::optional<Prompt> prompt;  // waits for the person's answer
    std::string typed;             // input not yet ended by a newline

    // An automatic answer waiting for its back-off to end.
    struct Delayed {
        std::chrono::steady_clock::time_point due;
        bool forDialog = false;
        int recordId = -1;
        std::string caption;
        std::string answeredBy;
        size_t index = 0;
        std::function<void(size_t)> chosen;
        std::string line;       // the dialog as printed
        std::string content;    // its text
        std::string streakKey;  // its row of automatic answers
        bool recheck = false;   // look for progress once more before deciding
    };
    std::optional<Delayed> delayed;
    // Automatic answers in a row, by the dialog's text and buttons and the
    // pack of the latest download, with the run's progress when it was last
    // shown.
    struct Streak {
        int inARow = 0;
        int64_t progressMark = 0;
    };
    std::map<std::string, Streak> streaks;
    std::string gaveUpReason;

    int columns = -1;        // the terminal's width; -1: to be read, 0: unknown
    int drawnColumns = 0;    // columns the live line took when drawn
    int drawnAtColumns = 0;  // the width it was drawn at

    std::string statusLine;       // as last drawn or printed
    std::string statusTexts;      // hint, loading text and player id last printed
    bool statusOnScreen = false;  // the live line is on the terminal now
    bool failPanelShown = false;
    bool toastShown = false;
    std::string toastText;
};
