/*
 * Builds the toast and runs its fade. CreateLayout creates the box and text before it adds the
 * form, because Awake finds them by path and then hides the object. ShowHint brings the object
 * back and starts a fade whose end hides it again.
 */
#include "launch/FlashHintForm.h"

#include "launch/FormStyle.h"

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
    // Skip keeps the old fade's callback from hiding the new hint early: with calls at 0 and 1.0
    // seconds, the form hides at 2.5, not 1.5.
    Platform::Tweens::Kill(*_canvasGroup, Platform::Completion::Skip);
    Platform::WeakRef<FlashHintForm> self(this);
    // The weak reference covers a form destroyed during the fade.
    Platform::Tweens::FadeGroup(*_canvasGroup, 0, 1.5)->OnComplete([self] {
        if (FlashHintForm* form = self.Get()) form->gameObject().SetActive(false);
    });
}

FlashHintForm& FlashHintForm::CreateLayout(GameObject& root) {
    using Platform::RectTransform;
    // Above the loading screen's hint and bar, below the middle of the screen.
    root.AddComponent<Platform::Canvas>().sortingOrder = 20;
    GameObject& bottom = root.CreateChild("Bottom");
    RectTransform::PlaceBox(bottom, {0.5f, 0}, {520, 72}, {0, 380});
    bottom.AddComponent<CanvasGroup>();
    FormStyle::AddImage(bottom, FormStyle::ToastBack, 36).raycastTarget = false;
    GameObject& text = bottom.CreateChild("Text");
    FormStyle::Fill(text, 12);
    FormStyle::AddText(text, 28, FormStyle::White);
    return root.AddComponent<FlashHintForm>();
}
