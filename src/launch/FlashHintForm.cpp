#include "launch/FlashHintForm.h"

#include "platform/engine/tween/Tween.h"

using Platform::CanvasGroup;
using Platform::GameObject;
using Platform::Text;

void FlashHintForm::Awake() {
    Singleton::Awake();
    if (!IsRegisteredInstance()) return;
    _canvasGroup = FindChildComponent<CanvasGroup>("Bottom");
    hintText = FindChildComponent<Text>("Bottom/Text");
    gameObject().SetActive(false);
}

void FlashHintForm::ShowHint(const std::string& content) {
    gameObject().SetActive(true);
    if (hintText) hintText->text = content;
    if (!_canvasGroup) return;
    _canvasGroup->alpha = 1;
    Platform::Tweens::Kill(*_canvasGroup, Platform::Completion::Skip);
    Platform::WeakRef<FlashHintForm> self(this);
    Platform::Tweens::FadeGroup(*_canvasGroup, 0, 1.5)->OnComplete([self] {
        if (FlashHintForm* form = self.Get()) form->gameObject().SetActive(false);
    });
}

FlashHintForm& FlashHintForm::CreateLayout(GameObject& root) {
    GameObject& bottom = root.CreateChild("Bottom");
    bottom.AddComponent<CanvasGroup>();
    bottom.CreateChild("Text").AddComponent<Text>();
    return root.AddComponent<FlashHintForm>();
}
