/*
 * Builds the launcher's two scenes in code and registers their builders under the scene names. The
 * splash picture is computed pixel by pixel, so it needs no image file. The load scene leaves each
 * form's contents to that form's own CreateLayout.
 */
#include "launch/LaunchScenes.h"

#include <algorithm>
#include <memory>

#include "launch/FlashHintForm.h"
#include "launch/FormStyle.h"
#include "launch/GameEntry.h"
#include "launch/HotUpdateForm.h"
#include "launch/PopoutHintForm.h"
#include "launch/SplashScreen.h"
#include "platform/engine/Engine.h"
#include "platform/engine/ui/Widgets.h"

namespace LaunchScenes {

namespace {

// The splash picture: a night-blue card with a warm sun over a horizon.
std::shared_ptr<const Platform::Texture2D> SplashArt() {
    // Each pixel is painted in layers, later ones overwriting earlier: sky gradient, sun, then
    // ground. The order makes the horizon: the sun's centre is row 140 with radius 52, so it
    // reaches down to row 89, and the ground, rows 0 to 101, covers its lower edge.
    constexpr int Size = 256;
    auto art = std::make_shared<Platform::Texture2D>(Size, Size, Platform::TextureFormat::RGBA32);
    for (int y = 0; y < Size; ++y) {
        for (int x = 0; x < Size; ++x) {
            float up = static_cast<float>(y) / Size;
            float r = 0.10f + 0.25f * up, g = 0.16f + 0.20f * up, b = 0.35f + 0.35f * up;
            float dx = static_cast<float>(x - Size / 2), dy = static_cast<float>(y - Size * 11 / 20);
            if (dx * dx + dy * dy < 52.0f * 52.0f) r = 1.0f, g = 0.72f, b = 0.30f;
            if (y < Size * 2 / 5) r = 0.08f, g = 0.30f + 0.2f * up, b = 0.28f;
            // Clamping keeps the conversion within a byte, and the cast truncates: red in the sky
            // at row 128 is 0.10 + 0.25 * 0.5 = 0.225, which gives 57.
            auto byte = [](float value) { return static_cast<uint8_t>(std::clamp(value, 0.0f, 1.0f) * 255.0f); };
            art->SetPixel(x, y, Platform::Color32{byte(r), byte(g), byte(b), 255});
        }
    }
    return art;
}

}  // namespace

void BuildSplashScene(Platform::Scene& scene) {
    using Platform::RectTransform;
    Platform::GameObject& root = scene.CreateObject("SplashScreen");
    root.AddComponent<Platform::Canvas>();
    Platform::GameObject& splash = root.CreateChild("Splash");
    RectTransform::PlaceBox(splash, {0.5f, 0.5f}, {520, 520}, {0, 80});
    FormStyle::AddImage(splash, FormStyle::White, 40).sprite = SplashArt();
    Platform::GameObject& panel = root.CreateChild("InitFailUI");
    Platform::GameObject& bottom = panel.CreateChild("Bottom");
    RectTransform::PlaceBox(bottom, {0.5f, 0}, {640, 120}, {0, 220});
    FormStyle::AddImage(bottom, FormStyle::ToastBack, 20);
    Platform::GameObject& content = bottom.CreateChild("Content");
    FormStyle::Fill(content, 16);
    FormStyle::AddText(content, 28, FormStyle::White);
    // Added after the children, so they exist whenever the component looks for them.
    root.AddComponent<SplashScreen>();
}

void BuildLoadScene(Platform::Scene& scene) {
    // Created before the forms, which works because GameEntry looks them up only from its
    // coroutine and callbacks; keep such lookups out of its Awake.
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
