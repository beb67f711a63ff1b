#include "GameStart.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "launch/LaunchOutcome.h"
#include "launch/ReleaseHealth.h"
#include "platform/base/Log.h"
#include "platform/engine/Object.h"
#include "sdk_adapter/GlobalSDKAdapter.h"

#ifndef DEMO_CODE_VERSION
#error "the demo module is built with its code version, DEMO_CODE_VERSION"
#endif
#define DEMO_STRINGIFY(x) #x
#define DEMO_TEXT(x) DEMO_STRINGIFY(x)

namespace {

// Which build of the module this is: the update ships another one.
constexpr const char* kCodeVersion = DEMO_TEXT(DEMO_CODE_VERSION);

std::string Field(const Platform::ComponentFields& fields, const std::string& key, const std::string& fallback) {
    auto it = fields.find(key);
    return it == fields.end() ? fallback : it->second;
}

bool FlagField(const Platform::ComponentFields& fields, const std::string& key) {
    std::string value = Field(fields, key, "");
    return value == "1" || value == "true";
}

double SecondsField(const Platform::ComponentFields& fields, const std::string& key) {
    try {
        return std::stod(Field(fields, key, "0"));
    } catch (const std::exception&) {
        return 0;
    }
}

// Shown on the terminal and written to the log alike. On a terminal the
// launcher keeps a status line at the bottom; the text goes below it.
void Announce(const std::string& text) {
    if (::isatty(STDOUT_FILENO) == 1) std::cout << "\n";
    std::cout << text << std::endl;
    Platform::Log::Info(text);
}

}  // namespace

GameStart::GameStart(const Platform::ComponentFields& fields)
    : title(Field(fields, "title", "demo")),
      contentVersion(Field(fields, "contentVersion", "?")),
      crashAtStart(FlagField(fields, "crashAtStart")),
      skipHealthy(FlagField(fields, "skipHealthy")),
      playSeconds(SecondsField(fields, "playSeconds")) {}

void GameStart::Awake() {
    // The launch stays open until the account flow below has ended.
    LaunchOutcome::HoldForGame();
    Announce("[GameStart]: 游戏开始运行！" + title + " (内容版本 " + contentVersion + ") (代码版本 " + kCodeVersion +
             ")");
}

void GameStart::Start() {
    if (crashAtStart) std::abort();
    if (loginStarted) return;
    loginStarted = true;
    Platform::WeakRef<GameStart> self(this);
    GlobalSDKAdapter::Login(
        [self](const std::string& phoneId, const std::string& accountId) {
            if (GameStart* game = self.Get()) game->OnLoginFinished(phoneId, accountId);
        },
        [self] {
            if (GameStart* game = self.Get()) game->Play();
        },
        [self](const std::string& message) {
            if (GameStart* game = self.Get()) game->OnLoginFailed(message);
        });
}

void GameStart::OnLoginFinished(const std::string& phoneId, const std::string& accountId) {
    Platform::Log::Info("[GameStart]: 登录完成，手机账号：" + phoneId + "，SDK账号：" + accountId);
}

void GameStart::OnPlayAllowed() {
    Announce("[GameStart]: 实名认证通过，游戏进行中。");
    // The release works as far as this game can tell.
    ReleaseHealth::MarkHealthy();
    LaunchOutcome::EndGame(0);
}

void GameStart::OnLoginFailed(const std::string& message) {
    Platform::Log::Error("[GameStart]: 登录失败：" + message);
    LaunchOutcome::EndGame(1);
}

// The go-ahead as a faulty game takes it: it plays on for playSeconds, and
// with skipHealthy it ends without the call that marks the release healthy.
void GameStart::Play() {
    if (playSeconds <= 0 && !skipHealthy) {
        OnPlayAllowed();
        return;
    }
    (void)StartRoutine(PlayThenEnd());
}

Platform::Routine GameStart::PlayThenEnd() {
    if (playSeconds > 0) co_await Platform::WaitForSeconds{playSeconds};
    if (!skipHealthy) {
        OnPlayAllowed();
        co_return;
    }
    Announce("[GameStart]: 实名认证通过，游戏进行中。");
    LaunchOutcome::EndGame(0);
}
