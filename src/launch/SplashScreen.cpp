/*
 * Runs two things side by side from Start: a tween sequence on the picture and the SDK start
 * through GlobalSDKAdapter. The end of the sequence leads to OnAnimOver, which loads the next
 * scene at once if IsInit is already set and otherwise leaves that to WaitSDKCo. Both routes close
 * the "splash" run record opened in Start before they load the scene.
 */
#include "launch/SplashScreen.h"

#include "launch/LaunchScenes.h"
#include "platform/base/RunRecord.h"
#include "platform/engine/Engine.h"
#include "platform/engine/tween/Tween.h"
#include "sdk_adapter/GlobalSDKAdapter.h"

using Platform::GameObject;
using Platform::Image;
using Platform::Text;

void SplashScreen::Start() {
    Platform::RunRecord::Begin("splash");
    splashImg = FindChildComponent<Image>("Splash");
    InitSDKFailUI = FindChild("InitFailUI");
    failUIContent = FindChildComponent<Text>("InitFailUI/Bottom/Content");

    // The callbacks below can outlive this component, so they hold a weak reference and test it
    // instead of capturing this.
    Platform::WeakRef<SplashScreen> self(this);
    if (Image* image = splashImg.Get()) {
        image->color = Platform::Color{1, 1, 1, 0.3f};
        image->gameObject().localScale = Platform::Vector3{0.75f, 0.75f, 0.75f};
        // The scale runs beside the fade sequence; together they last 2.8 s.
        Platform::Tweens::Scale(image->gameObject(), Platform::Vector3{1, 1, 1}, 1.0);
        Platform::SequencePtr sequence = Platform::Tweens::MakeSequence();
        sequence->Append(Platform::Tweens::FadeImage(*image, 1, 1.0));
        // The picture is already at alpha 1, so this step only holds it for 0.8 s.
        sequence->Append(Platform::Tweens::FadeImage(*image, 1, 0.8));
        sequence->Append(Platform::Tweens::FadeImage(*image, 0, 1.0));
        sequence->OnComplete([self] {
            if (SplashScreen* splash = self.Get()) splash->OnAnimOver();
        });
    } else {
        // No picture to animate: the animation is over at once.
        OnAnimOver();
    }

    // Hidden before the SDK start, so that a failure reported during that call is not covered up
    // again.
    if (GameObject* panel = InitSDKFailUI.Get()) panel->SetActive(false);

    GlobalSDKAdapter::ProcessInSplashScreenStart([self] {
        SplashScreen* splash = self.Get();
        if (!splash) return;
        if (GameObject* panel = splash->InitSDKFailUI.Get()) panel->SetActive(true);
        if (Text* content = splash->failUIContent.Get()) content->text = "初始化SDK失败，请尝试重启游戏";
    });
}

void SplashScreen::OnAnimOver() {
    if (GlobalSDKAdapter::IsInit) {
        Platform::RunRecord::End("splash", "", "ok");
        Platform::Engine::Current().LoadScene(LaunchScenes::LoadSceneName);
        return;
    }
    waitingForSdk = true;
    StartRoutine(WaitSDKCo());
}

Platform::Routine SplashScreen::WaitSDKCo() {
    while (!GlobalSDKAdapter::IsInit) co_await Platform::NextFrame{};
    Platform::RunRecord::End("splash", "", "ok");
    Platform::Engine::Current().LoadScene(LaunchScenes::LoadSceneName);
}
