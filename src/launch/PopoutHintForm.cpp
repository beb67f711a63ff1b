#include "launch/PopoutHintForm.h"

using Platform::Button;
using Platform::GameObject;
using Platform::Text;

void PopoutHintForm::Awake() {
    Singleton::Awake();
    if (!IsRegisteredInstance()) return;
    contentText = FindChildComponent<Text>("Bottom/Content");
    confirmBtnText = FindChildComponent<Text>("Bottom/BtnRoot/ConfirmBtn/Text");
    cancelBtnText = FindChildComponent<Text>("Bottom/BtnRoot/CancelBtn/Text");
    if (auto* confirm = FindChildComponent<Button>("Bottom/BtnRoot/ConfirmBtn"))
        confirm->AddListener([this] { OnClickConfirmBtn(); });
    cancelBtnObj = FindChild("Bottom/BtnRoot/CancelBtn");
    if (cancelBtnObj)
        if (auto* cancel = cancelBtnObj->GetComponent<Button>()) cancel->AddListener([this] { OnClickCancelBtn(); });
    gameObject().SetActive(false);
}

void PopoutHintForm::Show(const std::string& content, const std::string& confirmBtnContent,
                          const std::string& cancelBtnContent, std::function<void()> confirm,
                          std::function<void()> cancel, bool isShowCancel) {
    gameObject().SetActive(true);
    if (contentText) contentText->text = content;
    if (confirmBtnText) confirmBtnText->text = confirmBtnContent.empty() ? "确认" : confirmBtnContent;
    confirmAction = std::move(confirm);
    if (!isShowCancel) {
        if (cancelBtnObj) cancelBtnObj->SetActive(false);
    } else {
        if (cancelBtnText) cancelBtnText->text = cancelBtnContent.empty() ? "取消" : cancelBtnContent;
        if (cancelBtnObj) cancelBtnObj->SetActive(true);
        cancelAction = std::move(cancel);
    }
    // A copy: the listener may replace itself.
    if (OpenedListener listener = openedListener) listener(*this);
}

void PopoutHintForm::SetOpenedListener(OpenedListener listener) { openedListener = std::move(listener); }

void PopoutHintForm::OnClickConfirmBtn() {
    // Run a copy: the action may open the dialog again and replace itself.
    if (auto action = confirmAction) action();
    gameObject().SetActive(false);
}

void PopoutHintForm::OnClickCancelBtn() {
    if (auto action = cancelAction) action();
    gameObject().SetActive(false);
}

bool PopoutHintForm::IsOpen() const { return gameObject().activeSelf(); }

PopoutHintForm& PopoutHintForm::CreateLayout(GameObject& root) {
    GameObject& bottom = root.CreateChild("Bottom");
    bottom.CreateChild("Content").AddComponent<Text>();
    GameObject& buttons = bottom.CreateChild("BtnRoot");
    GameObject& confirm = buttons.CreateChild("ConfirmBtn");
    confirm.AddComponent<Button>();
    confirm.CreateChild("Text").AddComponent<Text>();
    GameObject& cancel = buttons.CreateChild("CancelBtn");
    cancel.AddComponent<Button>();
    cancel.CreateChild("Text").AddComponent<Text>();
    return root.AddComponent<PopoutHintForm>();
}
