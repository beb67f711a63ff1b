#include "launch/PopoutHintForm.h"

#include "launch/FormStyle.h"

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
    // Hidden only after the lookups and listeners are done; from here on the active flag is the
    // open state that IsOpen reports.
    gameObject().SetActive(false);
}

// An empty caption selects the default one. The cancel caption and action are used only when
// isShowCancel is true; otherwise both arguments are ignored.
void PopoutHintForm::Show(const std::string& content, const std::string& confirmBtnContent,
                          const std::string& cancelBtnContent, std::function<void()> confirm,
                          std::function<void()> cancel, bool isShowCancel) {
    gameObject().SetActive(true);
    if (contentText) contentText->text = content;
    if (confirmBtnText) confirmBtnText->text = confirmBtnContent.empty() ? "确认" : confirmBtnContent;
    confirmAction = std::move(confirm);
    // Placed again on each call, since the previous question may have used the other button
    // arrangement.
    if (GameObject* buttons = FindChild("Bottom/BtnRoot")) PlaceButtons(*buttons, isShowCancel);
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
    // Hidden before the action runs: an action that opens the dialog again
    // (a retry that failed at once) leaves it open, never undone by the
    // click that ran it. A copy runs: the action may replace itself.
    gameObject().SetActive(false);
    if (auto action = confirmAction) action();
}

void PopoutHintForm::OnClickCancelBtn() {
    gameObject().SetActive(false);
    if (auto action = cancelAction) action();
}

bool PopoutHintForm::IsOpen() const { return gameObject().activeSelf(); }

PopoutHintForm& PopoutHintForm::CreateLayout(GameObject& root) {
    using Platform::RectTransform;
    // A card in the middle of the screen over a shade that keeps clicks from
    // the loading screen beneath.
    root.AddComponent<Platform::Canvas>().sortingOrder = 10;
    FormStyle::Fill(root);
    FormStyle::AddImage(root, FormStyle::Shade);
    GameObject& bottom = root.CreateChild("Bottom");
    RectTransform::PlaceBox(bottom, {0.5f, 0.5f}, {620, 420});
    FormStyle::AddImage(bottom, FormStyle::Paper, 24);
    GameObject& content = bottom.CreateChild("Content");
    // Inside the 620 by 420 card this leaves 532 by 230 for the text. Its lower edge at 150 stays
    // 24 above the button row, which spans 36 to 126.
    RectTransform::Place(content, {0, 0}, {1, 1}, {44, 150}, {-44, -40});
    FormStyle::AddText(content, 30, FormStyle::Ink);
    GameObject& buttons = bottom.CreateChild("BtnRoot");
    RectTransform::Place(buttons, {0, 0}, {1, 0}, {0, 36}, {0, 126});
    GameObject& confirm = buttons.CreateChild("ConfirmBtn");
    FormStyle::AddCaptionedButton(confirm, FormStyle::Confirm, 18, 30);
    GameObject& cancel = buttons.CreateChild("CancelBtn");
    FormStyle::AddCaptionedButton(cancel, FormStyle::Cancel, 18, 30);
    // Gives both buttons a starting place; Show decides again for each question.
    PlaceButtons(buttons, true);
    return root.AddComponent<PopoutHintForm>();
}

// With two buttons the centres lie 140 either side of the middle, so the 240 wide boxes span -260
// to -20 and 20 to 260: a gap of 40 between them and 50 to each card edge.
void PopoutHintForm::PlaceButtons(GameObject& buttons, bool withCancel) {
    using Platform::RectTransform;
    // Confirm first, as the terminal numbers them; alone it is centred.
    if (GameObject* confirm = buttons.Find("ConfirmBtn"))
        RectTransform::PlaceBox(*confirm, {0.5f, 0.5f}, {240, 90}, {withCancel ? -140.0f : 0.0f, 0});
    // The cancel button is placed even when it is not wanted; hiding it is left to Show.
    if (GameObject* cancel = buttons.Find("CancelBtn"))
        RectTransform::PlaceBox(*cancel, {0.5f, 0.5f}, {240, 90}, {140, 0});
}
