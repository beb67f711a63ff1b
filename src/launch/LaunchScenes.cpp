#include "launch/LaunchScenes.h"

#include "launch/FlashHintForm.h"
#include "launch/GameEntry.h"
#include "launch/HotUpdateForm.h"
#include "launch/PopoutHintForm.h"
#include "launch/SplashScreen.h"
#include "platform/engine/Engine.h"
#include "platform/engine/ui/Widgets.h"

namespace LaunchScenes {

void BuildSplashScene(Platform::Scene& scene) {
    Platform::GameObject& root = scene.CreateObject("SplashScreen");
    root.CreateChild("Splash").AddComponent<Platform::Image>();
    Platform::GameObject& panel = root.CreateChild("InitFailUI");
    panel.CreateChild("Bottom").CreateChild("Content").AddComponent<Platform::Text>();
    root.AddComponent<SplashScreen>();
}

void BuildLoadScene(Platform::Scene& scene) {
    scene.CreateObject("GameEntry").AddComponent<GameEntry>();
    HotUpdateForm::CreateLayout(scene.CreateObject("HotUpdateForm"));
    PopoutHintForm::CreateLayout(scene.CreateObject("PopoutHintForm"));
    FlashHintForm::CreateLayout(scene.CreateObject("FlashHintForm"));
}

void RegisterScenes(Platform::Engine& engine) {
    engine.RegisterScene(SplashSceneName, BuildSplashScene);
    engine.RegisterScene(LoadSceneName, BuildLoadScene);
}

}  // namespace LaunchScenes
