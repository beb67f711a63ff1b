#include "TerminalView.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <iostream>

#include "TerminalText.h"

#include "launch/FlashHintForm.h"
#include "launch/HotUpdateForm.h"
#include "launch/PopoutHintForm.h"
#include "launch/SplashScreen.h"
#include "platform/base/Log.h"
#include "platform/base/RunRecord.h"
#include "platform/engine/Engine.h"

namespace {

constexpr int BarWidth = 20;
// The bar's width when the whole line does not fit.
constexpr int NarrowBarWidth = 10;
constexpr double LongestBackOffSeconds = 30;

// The terminal's width in columns, 0 when it cannot be told.
int TerminalColumns(std::FILE* out) {
    winsize size{};
    if (!out || ::ioctl(::fileno(out), TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

std::string Bar(float rate, int width) {
    int filled = static_cast<int>(std::lround(rate * width));
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(width - filled), '-');
    return bar;
}

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

// Finds a form without creating one: the splash scene has none.
template <typename T>
T* Find(Platform::Engine& engine) {
    return engine.FindObjectOfType<T>(Platform::Inactive::Include);
}

// What the update has achieved so far: the pack of the latest download, and
// a mark that grows with every byte a download received and every pack
// downloaded.
struct RunProgress {
    std::string pack;
    int64_t mark = 0;
};

RunProgress ReadRunProgress() {
    RunProgress progress;
    for (const Platform::RunRecord::Stage& stage : Platform::RunRecord::Read().stages) {
        if (stage.name != "download") continue;
        progress.pack = stage.subject;
        if (auto bytes = stage.numbers.find("bytes"); bytes != stage.numbers.end()) progress.mark += bytes->second;
        if (stage.duration && stage.outcome == "ok") ++progress.mark;
    }
    return progress;
}

std::string Trim(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return {};
    size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

}  // namespace

TerminalView::TerminalView(Options options, std::FILE* out, std::FILE* in)
    : options(std::move(options)), out(out), in(in) {
    answers.assign(this->options.answers.begin(), this->options.answers.end());
    answersGiven = !answers.empty();
}

void TerminalView::AskGuidePage(std::function<void(bool)> answer) { guideAnswer = std::move(answer); }

void TerminalView::OnDialogOpened(PopoutHintForm& opened) {
    dialog = &opened;
    dialogOpened = true;
}

bool TerminalView::HasOpenDialog() const {
    PopoutHintForm* form = dialog.Get();
    return form && form->IsOpen();
}

double TerminalView::BackOffSeconds(int timesBack) {
    if (timesBack <= 0) return 0;
    return std::min(LongestBackOffSeconds, std::ldexp(1.0, std::min(timesBack - 1, 30)));
}

void TerminalView::TerminalResized() { columns = -1; }

void TerminalView::Update(Platform::Engine& engine) {
    if (IsStuck() || HasGivenUp()) return;
    ShowFailPanel(engine);
    ShowToast(engine);
    ShowSplashWait(engine);
    if (delayed) {
        AnswerWhenDue();
        if (delayed) {
            ShowStatus(engine);
            return;
        }
    }
    // A dialog opened again while the person was choosing: ask for the new
    // one, whose buttons may differ.
    if (prompt && prompt->forDialog && dialogOpened) {
        prompt.reset();
        std::fputc('\n', out);
    }
    if (prompt) {
        // The live line would overwrite what the person types.
        if (options.inputIsTerminal && in) ReadPerson();
        return;
    }
    ShowStatus(engine);
    AnswerGuidePage();
    if (!IsStuck() && !prompt) AnswerDialog();
}

void TerminalView::OnFrameDrawn(Platform::Engine& engine) {
    if (!IsStuck()) ShowFailPanel(engine);
}

void TerminalView::ClearStatus() {
    std::fputs("\r\x1b[2K", out);
    // A terminal that got narrower since has wrapped the line onto more
    // rows (as tmux and most terminals do): clear those above too.
    int width = columns > 0 ? columns : drawnAtColumns;
    if (width > 0 && drawnColumns > width) {
        int rows = (drawnColumns + width - 1) / width;
        for (int row = 1; row < rows; ++row) std::fputs("\x1b[1A\x1b[2K", out);
    }
    drawnColumns = 0;
}

void TerminalView::PrintLine(const std::string& text) {
    if (statusOnScreen) {
        // Clear the live line, print, and let the next Update draw it again.
        ClearStatus();
        statusOnScreen = false;
        statusLine.clear();
    }
    std::fputs(text.c_str(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

void TerminalView::Tell(const std::string& text) {
    if (!options.quiet) PrintLine(text);
}

void TerminalView::Finish() {
    if (statusOnScreen) {
        std::fputc('\n', out);
        statusOnScreen = false;
    } else if (prompt && options.inputIsTerminal && in) {
        // The question waited on its own line for the person's typing.
        std::fputc('\n', out);
    }
    prompt.reset();
    delayed.reset();
    std::fflush(out);
}

void TerminalView::ShowFailPanel(Platform::Engine& engine) {
    SplashScreen* splash = Find<SplashScreen>(engine);
    bool visible = splash && splash->FailPanel() && splash->FailPanel()->activeInHierarchy();
    if (visible && !failPanelShown) {
        std::string content = splash->FailPanelContent() ? splash->FailPanelContent()->text : std::string();
        Tell("[失败] " + content);
    }
    failPanelShown = visible;
}

void TerminalView::ShowSplashWait(Platform::Engine& engine) {
    // A question on screen already says what is awaited; a declined guide
    // page has its own line.
    if (splashWaitShown || guideDeclined || prompt || guideAnswer) return;
    SplashScreen* splash = Find<SplashScreen>(engine);
    if (!splash || !splash->WaitsForSdk()) return;
    splashWaitShown = true;
    Tell("[等待] 启动动画已结束，等待SDK首次初始化结束（引导页同意后才开始）");
}

void TerminalView::ShowToast(Platform::Engine& engine) {
    FlashHintForm* toast = Find<FlashHintForm>(engine);
    bool visible = toast && toast->gameObject().activeSelf();
    std::string text = visible && toast->hintText ? toast->hintText->text : std::string();
    if (visible && (!toastShown || text != toastText)) Tell("[提示] " + text);
    toastShown = visible;
    toastText = text;
}

std::string TerminalView::FitStatus(const std::string& hint, float rate, const std::string& loading,
                                    const std::string& puid) const {
    std::string percent = std::to_string(static_cast<int>(std::lround(rate * 100))) + "% ";
    std::string player = " | 玩家ID: " + puid;
    std::string line = hint + " [" + Bar(rate, BarWidth) + "] " + percent + loading + player;
    if (columns <= 0) return line;
    // The last column stays free: a line that fills it leaves some
    // terminals waiting to wrap, and the next redraw would land below.
    int room = columns - 1;
    if (DisplayColumns(line) <= room) return line;
    // Then a shorter bar, then without the player id, then the loading
    // text cut, then the whole line cut.
    std::string head = hint + " [" + Bar(rate, NarrowBarWidth) + "] " + percent;
    line = head + loading + player;
    if (DisplayColumns(line) <= room) return line;
    line = head + loading;
    if (DisplayColumns(line) <= room) return line;
    int left = room - DisplayColumns(head);
    if (left >= 8) return head + FitToColumns(loading, left);
    return FitToColumns(head + loading, room);
}

void TerminalView::ShowStatus(Platform::Engine& engine) {
    if (options.quiet) return;
    HotUpdateForm* form = Find<HotUpdateForm>(engine);
    if (!form) return;
    float rate = form->progressBarImg ? form->progressBarImg->fillAmount : 0.0f;
    if (!(rate >= 0)) rate = 0;
    if (rate > 1) rate = 1;
    std::string hint = form->hintText ? form->hintText->text : std::string();
    std::string loading = form->loadingText ? form->loadingText->text : std::string();
    std::string puid = form->puidText ? form->puidText->text : std::string();
    // The files verified so far, while verification runs: part of the live
    // line, but not a change of the texts that prints a plain line.
    std::string count = form->fileCountText ? form->fileCountText->text : std::string();
    std::string shownHint = hint + (count.empty() ? "" : " " + count);
    if (options.outputIsTerminal) {
        bool resized = columns < 0;
        if (resized) columns = TerminalColumns(out);
        std::string line = FitStatus(shownHint, rate, loading, puid);
        if (line == statusLine && statusOnScreen && !resized) return;
        if (statusOnScreen)
            ClearStatus();
        else
            std::fputs("\r\x1b[2K", out);
        std::fputs(line.c_str(), out);
        std::fflush(out);
        statusOnScreen = true;
        statusLine = line;
        drawnColumns = DisplayColumns(line);
        drawnAtColumns = columns;
        return;
    }
    std::string line = FitStatus(shownHint, rate, loading, puid);
    if (line == statusLine) return;
    // Not a terminal: a plain line whenever a text changes (the bar alone
    // does not count), never a redraw.
    std::string texts = hint + '\n' + loading + '\n' + puid;
    if (texts != statusTexts) {
        std::fputs(("[加载] " + line + "\n").c_str(), out);
        std::fflush(out);
    }
    statusTexts = texts;
    statusLine = line;
}

void TerminalView::AnsweredInWindow(const std::string& caption) {
    if (delayed && delayed->forDialog) {
        // The person clicked while an automatic answer waited: theirs counts.
        Platform::RunRecord::DialogAnswered(delayed->recordId, caption, "window");
        delayed.reset();
        streaks.clear();
        PrintLine("> " + caption + " (窗口)");
        return;
    }
    if (!prompt || !prompt->forDialog) return;
    Platform::RunRecord::DialogAnswered(prompt->recordId, caption, "window");
    prompt.reset();
    typed.clear();
    // The terminal's question ends where the person would have typed.
    if (options.inputIsTerminal && in) std::fputc('\n', out);
    PrintLine("> " + caption + " (窗口)");
}

void TerminalView::AnswerWhenDue() {
    if (delayed->forDialog) {
        // Answered in the window meanwhile, or another dialog came: this
        // answer is for a dialog no longer there.
        PopoutHintForm* form = dialog.Get();
        if (dialogOpened || !form || !form->IsOpen()) {
            delayed.reset();
            return;
        }
    }
    if (delayed->recheck) {
        // One frame on, the bytes of the attempt that failed have reached
        // the run record: a retry that made progress starts the row again.
        Delayed pending = std::move(*delayed);
        delayed.reset();
        pending.recheck = false;
        Streak& streak = streaks[pending.streakKey];
        if (int64_t mark = ReadRunProgress().mark; mark > streak.progressMark) {
            streak.inARow = 0;
            streak.progressMark = mark;
        }
        AnswerAutomatically(std::move(pending), streak);
        return;
    }
    if (std::chrono::steady_clock::now() < delayed->due) return;
    Delayed answer = std::move(*delayed);
    delayed.reset();
    Tell("> " + answer.caption + " (" + answer.answeredBy + ")");
    Platform::RunRecord::DialogAnswered(answer.recordId, answer.caption, answer.answeredBy);
    answer.chosen(answer.index);
}

void TerminalView::Choose(const std::string& content, std::vector<Choice> choices, bool forDialog,
                          std::function<void(size_t)> chosen) {
    std::string line = "[对话框] " + content + "  ";
    for (size_t i = 0; i < choices.size(); ++i)
        line += "[" + std::to_string(i + 1) + "] " + choices[i].caption + (i + 1 < choices.size() ? "  " : "");
    std::vector<std::string> captions;
    std::string key = content;
    for (const Choice& choice : choices) {
        captions.push_back(choice.caption);
        key += '\x1f' + choice.caption;
    }
    int recordId = Platform::RunRecord::DialogShown(content, std::move(captions));
    // The row of automatic answers is counted for each dialog and pack, and
    // starts again once a retry made progress.
    RunProgress progress = ReadRunProgress();
    std::string streakKey = key + '\x1e' + progress.pack;
    Streak& streak = streaks[streakKey];
    if (progress.mark > streak.progressMark) streak.inARow = 0;
    streak.progressMark = progress.mark;

    // A scripted answer: the next --answer, else the confirm button.
    std::optional<size_t> automatic;
    std::string answeredBy;
    if (!answers.empty()) {
        std::string caption = answers.front();
        answers.pop_front();
        for (size_t i = 0; i < choices.size() && !automatic; ++i)
            if (choices[i].caption == caption) automatic = i;
        if (!automatic) {
            Tell(line);
            stuckReason = "the dialog \"" + content + "\" has no button \"" + caption + "\"";
            return;
        }
        answeredBy = "--answer";
    } else if (options.autoConfirm) {
        automatic = 0;
        answeredBy = "--auto";
    }
    if (automatic) {
        Delayed pending{std::chrono::steady_clock::now(),
                        forDialog,
                        recordId,
                        choices[*automatic].caption,
                        answeredBy,
                        *automatic,
                        std::move(chosen)};
        pending.line = line;
        pending.content = content;
        pending.streakKey = streakKey;
        if (streak.inARow > 0) {
            // Came back without progress seen yet: the failed attempt's last
            // bytes may reach the run record only in the next frame. Look
            // again then, before any wait.
            pending.recheck = true;
            delayed = std::move(pending);
            return;
        }
        AnswerAutomatically(std::move(pending), streak);
        return;
    }
    // A person answers: never delayed, and every row of automatic answers
    // ends.
    streaks.clear();
    if (answersGiven) {
        Tell(line);
        stuckReason = "no --answer is left for the dialog \"" + content + "\"";
        return;
    }
    bool windowAsks = forDialog && options.windowAnswers;
    if ((!options.inputIsTerminal || !in) && !windowAsks) {
        Tell(line);
        stuckReason = "the dialog \"" + content +
                      "\" needs an answer and there is no terminal to ask: use --answer CAPTION or --auto";
        return;
    }
    // The person must see the question, quiet or not.
    PrintLine(line);
    prompt = Prompt{forDialog, recordId, content, std::move(choices), std::move(chosen)};
    typed.clear();
    if (options.inputIsTerminal && in) AskPerson();
}

void TerminalView::AnswerAutomatically(Delayed pending, Streak& streak) {
    if (streak.inARow >= MostAutomaticAnswers) {
        Tell(pending.line);
        gaveUpReason = "gave up: the dialog \"" + pending.content + "\" came back after " +
                       std::to_string(streak.inARow) + " automatic answers in a row";
        Platform::Log::Error("[Launcher]: " + gaveUpReason);
        return;
    }
    double wait = BackOffSeconds(streak.inARow);
    ++streak.inARow;
    if (wait <= 0) {
        Tell(pending.line);
        Tell("> " + pending.caption + " (" + pending.answeredBy + ")");
        Platform::RunRecord::DialogAnswered(pending.recordId, pending.caption, pending.answeredBy);
        pending.chosen(pending.index);
        return;
    }
    // The same dialog came right back: wait before answering it again, so a
    // failure that persists is not retried as fast as frames run.
    Tell(pending.line);
    Tell("[等待] 同一对话框再次出现，" + Seconds(wait) + " 秒后再回答 (" + pending.answeredBy + ")");
    Platform::Log::Info("[Launcher]: the dialog \"" + pending.content + "\" came back; answering it again in " +
                        Seconds(wait) + " s (" + pending.answeredBy + ")");
    Platform::RunRecord::DialogWaited(pending.recordId, Platform::RunRecord::Seconds(wait));
    pending.due = std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(wait));
    delayed = std::move(pending);
}

void TerminalView::AskPerson() {
    std::fputs("选择 (编号或按钮文字): ", out);
    std::fflush(out);
}

void TerminalView::ReadPerson() {
    int fd = ::fileno(in);
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 0) <= 0) return;
        char buffer[512];
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count <= 0) {
            stuckReason = "the input ended while the dialog \"" + prompt->content + "\" waited for an answer";
            prompt.reset();
            return;
        }
        typed.append(buffer, static_cast<size_t>(count));
        size_t newline;
        while (prompt && (newline = typed.find('\n')) != std::string::npos) {
            std::string reply = Trim(typed.substr(0, newline));
            typed.erase(0, newline + 1);
            std::optional<size_t> index;
            for (size_t i = 0; i < prompt->choices.size() && !index; ++i)
                if (prompt->choices[i].caption == reply) index = i;
            if (!index && !reply.empty() && reply.find_first_not_of("0123456789") == std::string::npos &&
                reply.size() < 4) {
                size_t number = std::stoul(reply);
                if (number >= 1 && number <= prompt->choices.size()) index = number - 1;
            }
            if (!index) {
                PrintLine("请输入 1 到 " + std::to_string(prompt->choices.size()) + " 之间的编号");
                AskPerson();
                continue;
            }
            Prompt answered = std::move(*prompt);
            prompt.reset();
            Platform::RunRecord::DialogAnswered(answered.recordId, answered.choices[*index].caption, "terminal");
            answered.chosen(*index);
        }
        if (!prompt) return;
    }
}

void TerminalView::AnswerDialog() {
    if (!dialogOpened) return;
    dialogOpened = false;
    PopoutHintForm* form = dialog.Get();
    // Opened and closed again before this Update: nothing to answer.
    if (!form || !form->IsOpen()) return;
    std::vector<Choice> choices;
    Platform::WeakRef<PopoutHintForm> ref(form);
    choices.push_back({form->confirmBtnText ? form->confirmBtnText->text : std::string("确认"), [ref] {
                           if (PopoutHintForm* open = ref.Get()) open->OnClickConfirmBtn();
                       }});
    if (form->cancelBtnObj && form->cancelBtnObj->activeSelf())
        choices.push_back({form->cancelBtnText ? form->cancelBtnText->text : std::string("取消"), [ref] {
                               if (PopoutHintForm* open = ref.Get()) open->OnClickCancelBtn();
                           }});
    std::string content = form->contentText ? form->contentText->text : std::string();
    std::vector<Choice> offered = choices;
    Choose(content, std::move(choices), /*forDialog=*/true, [offered](size_t index) {
        if (offered[index].act) offered[index].act();
    });
}

void TerminalView::AnswerGuidePage() {
    if (!guideAnswer) return;
    std::vector<Choice> choices{{"同意", nullptr}, {"不同意", nullptr}};
    Choose("用户协议与隐私政策：请阅读并同意后开始游戏", std::move(choices), /*forDialog=*/false, [this](size_t index) {
        if (index == 0) {
            std::function<void(bool)> answer = std::move(guideAnswer);
            guideAnswer = nullptr;
            guideDeclined = false;
            answer(true);
            return;
        }
        // Declined: the page stays up and the splash waits for an
        // agreement, as on the phone; the page is asked again.
        guideDeclined = true;
        Tell("[等待] 未同意用户协议与隐私政策：停在启动画面，同意后才初始化SDK并开始游戏");
    });
    if (IsStuck() && guideDeclined)
        stuckReason =
            "the guide page was declined and the splash waits for an agreement that nothing can give: " + stuckReason +
            " (e.g. --answer 同意)";
}
