#include "TerminalView.h"

#include <poll.h>
#include <unistd.h>

#include <cmath>
#include <iostream>

#include "launch/FlashHintForm.h"
#include "launch/HotUpdateForm.h"
#include "launch/PopoutHintForm.h"
#include "launch/SplashScreen.h"
#include "platform/base/RunRecord.h"
#include "platform/engine/Engine.h"

namespace {

constexpr int BarWidth = 20;

// Finds a form without creating one: the splash scene has none.
template <typename T>
T* Find(Platform::Engine& engine) {
    return engine.FindObjectOfType<T>(Platform::Inactive::Include);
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

void TerminalView::Update(Platform::Engine& engine) {
    if (IsStuck()) return;
    ShowFailPanel(engine);
    ShowToast(engine);
    ShowSplashWait(engine);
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

void TerminalView::PrintLine(const std::string& text) {
    if (statusOnScreen) {
        // Clear the live line, print, and let the next Update draw it again.
        std::fputs("\r\x1b[2K", out);
        statusOnScreen = false;
        statusLine.clear();
    }
    std::fputs(text.c_str(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

void TerminalView::Finish() {
    if (statusOnScreen) {
        std::fputc('\n', out);
        statusOnScreen = false;
    }
    std::fflush(out);
}

void TerminalView::ShowFailPanel(Platform::Engine& engine) {
    SplashScreen* splash = Find<SplashScreen>(engine);
    bool visible = splash && splash->FailPanel() && splash->FailPanel()->activeInHierarchy();
    if (visible && !failPanelShown) {
        std::string content = splash->FailPanelContent() ? splash->FailPanelContent()->text : std::string();
        PrintLine("[失败] " + content);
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
    PrintLine("[等待] 启动动画已结束，等待SDK首次初始化结束（引导页同意后才开始）");
}

void TerminalView::ShowToast(Platform::Engine& engine) {
    FlashHintForm* toast = Find<FlashHintForm>(engine);
    bool visible = toast && toast->gameObject().activeSelf();
    std::string text = visible && toast->hintText ? toast->hintText->text : std::string();
    if (visible && (!toastShown || text != toastText)) PrintLine("[提示] " + text);
    toastShown = visible;
    toastText = text;
}

void TerminalView::ShowStatus(Platform::Engine& engine) {
    HotUpdateForm* form = Find<HotUpdateForm>(engine);
    if (!form) return;
    float rate = form->progressBarImg ? form->progressBarImg->fillAmount : 0.0f;
    if (!(rate >= 0)) rate = 0;
    if (rate > 1) rate = 1;
    int filled = static_cast<int>(std::lround(rate * BarWidth));
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(BarWidth - filled), '-');
    std::string hint = form->hintText ? form->hintText->text : std::string();
    std::string loading = form->loadingText ? form->loadingText->text : std::string();
    std::string puid = form->puidText ? form->puidText->text : std::string();
    // The files verified so far, while verification runs: part of the live
    // line, but not a change of the texts that prints a plain line.
    std::string count = form->fileCountText ? form->fileCountText->text : std::string();
    std::string line = hint + (count.empty() ? "" : " " + count) + " [" + bar + "] " +
                       std::to_string(static_cast<int>(std::lround(rate * 100))) + "% " + loading +
                       " | 玩家ID: " + puid;
    if (line == statusLine && (statusOnScreen || !options.outputIsTerminal)) return;
    if (options.outputIsTerminal) {
        std::fputs("\r\x1b[2K", out);
        std::fputs(line.c_str(), out);
        std::fflush(out);
        statusOnScreen = true;
        statusLine = line;
        return;
    }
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
    if (!prompt || !prompt->forDialog) return;
    Platform::RunRecord::DialogAnswered(prompt->recordId, caption, "window");
    prompt.reset();
    typed.clear();
    // The terminal's question ends where the person would have typed.
    if (options.inputIsTerminal && in) std::fputc('\n', out);
    PrintLine("> " + caption + " (窗口)");
}

void TerminalView::Choose(const std::string& content, std::vector<Choice> choices, bool forDialog,
                          std::function<void(size_t)> chosen) {
    std::string line = "[对话框] " + content + "  ";
    for (size_t i = 0; i < choices.size(); ++i)
        line += "[" + std::to_string(i + 1) + "] " + choices[i].caption + (i + 1 < choices.size() ? "  " : "");
    PrintLine(line);
    std::vector<std::string> captions;
    for (const Choice& choice : choices) captions.push_back(choice.caption);
    int recordId = Platform::RunRecord::DialogShown(content, std::move(captions));

    if (!answers.empty()) {
        std::string caption = answers.front();
        answers.pop_front();
        for (size_t i = 0; i < choices.size(); ++i)
            if (choices[i].caption == caption) {
                PrintLine("> " + caption + " (--answer)");
                Platform::RunRecord::DialogAnswered(recordId, caption, "--answer");
                chosen(i);
                return;
            }
        stuckReason = "the dialog \"" + content + "\" has no button \"" + caption + "\"";
        return;
    }
    if (options.autoConfirm) {
        PrintLine("> " + choices.front().caption + " (--auto)");
        Platform::RunRecord::DialogAnswered(recordId, choices.front().caption, "--auto");
        chosen(0);
        return;
    }
    if (answersGiven) {
        stuckReason = "no --answer is left for the dialog \"" + content + "\"";
        return;
    }
    bool windowAsks = forDialog && options.windowAnswers;
    if ((!options.inputIsTerminal || !in) && !windowAsks) {
        stuckReason = "the dialog \"" + content +
                      "\" needs an answer and there is no terminal to ask: use --answer CAPTION or --auto";
        return;
    }
    prompt = Prompt{forDialog, recordId, content, std::move(choices), std::move(chosen)};
    typed.clear();
    if (options.inputIsTerminal && in) AskPerson();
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
    // Opened and closed again before this Update (a confirm action that
    // showed the dialog again is hidden by its own click).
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
        PrintLine("[等待] 未同意用户协议与隐私政策：停在启动画面，同意后才初始化SDK并开始游戏");
    });
    if (IsStuck() && guideDeclined)
        stuckReason =
            "the guide page was declined and the splash waits for an agreement that nothing can give: " + stuckReason +
            " (e.g. --answer 同意)";
}
