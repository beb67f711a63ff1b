/*
 * Carries the launch from SDK initialisation to the hot update driver. Start makes the driver and
 * begins a coroutine, while the SDK attempts run beside it through callbacks. The two sides meet
 * in isSDKInitSuccess, which the coroutine polls once a frame.
 */
#include "launch/GameEntry.h"

#include "launch/HotUpdateForm.h"
#include "launch/PopoutHintForm.h"
#include "platform/engine/Engine.h"
#include "sdk_adapter/GlobalSDKAdapter.h"

namespace {
GameEntry::HandlerFactory handlerFactory;
// The launch events go out once per process, however the scenes change.
bool launchEventsLogged = false;
}  // namespace

// Must be called before Start, which asks the factory once; a factory set later does not reach an
// entry already started.
void GameEntry::SetHandlerFactory(HandlerFactory factory) { handlerFactory = std::move(factory); }

void GameEntry::ResetLaunchEventsForTests() { launchEventsLogged = false; }

void GameEntry::Awake() { Singleton::Awake(); }

void GameEntry::Start() {
    if (!IsRegisteredInstance()) return;
    if (handlerFactory) curDownloadHandler = handlerFactory();
    StartRoutine(WaitSDKInit_IE());
}

Platform::Routine GameEntry::WaitSDKInit_IE() {
    if (GlobalSDKAdapter::IsSDKInitSuccess) {
        isSDKInitSuccess = true;
    } else {
        isSDKInitSuccess = false;
        // Does not wait for the result; the loop below ends when the success callback sets the
        // flag.
        RetryInitSDK();
    }
    while (!isSDKInitSuccess) co_await Platform::NextFrame{};

    if (HotUpdateForm* form = HotUpdateForm::Instance()) form->SetPuid(GlobalSDKAdapter::GetPUID());
    gameStartTimeMark = Platform::Engine::Current().LocalNow();
    if (!launchEventsLogged) {
        launchEventsLogged = true;
        GlobalSDKAdapter::LogCustomEvent("gameStart", {});
        GlobalSDKAdapter::LogCustomEvent("hotpatch_start", {});
    }
    if (curDownloadHandler) {
        Platform::Routine hotUpdate = curDownloadHandler->StartHotUpdate();
        co_await hotUpdate;
    }
}

// A failure makes no new attempt by itself: the dialog's confirm button calls this method again,
// so the player paces the retries.
void GameEntry::RetryInitSDK() {
    Platform::WeakRef<GameEntry> self(this);
    GlobalSDKAdapter::RetrySDKInit(
        [self] {
            if (GameEntry* entry = self.Get()) entry->isSDKInitSuccess = true;
        },
        [self] {
            PopoutHintForm* dialog = PopoutHintForm::Instance();
            if (!dialog) return;
            dialog->Show(
                "网络连接失败，请确保网络畅通", "重试", "退出",
                [self] {
                    if (GameEntry* entry = self.Get()) entry->RetryInitSDK();
                },
                [] { GlobalSDKAdapter::QuitGame(); }, true);
        });
}
