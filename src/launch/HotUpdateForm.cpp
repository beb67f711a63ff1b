/*
 * Shows launch state that others push in through the setters, and passes the two buttons' clicks
 * on to the clipboard, the toast and the SDK adapter. CreateLayout and Awake are tied by object
 * names: the first creates the children, the second looks them up by path and keeps weak
 * references. Renaming a child in one place without the other leaves its setter silently doing
 * nothing.
 */
#include "launch/HotUpdateForm.h"

#include "launch/FlashHintForm.h"
#include "launch/FormStyle.h"
#include "platform/os/clipboard/Clipboard.h"
#include "sdk_adapter/GlobalSDKAdapter.h"

using Platform::Button;
using Platform::GameObject;
using Platform::Image;
using Platform::Text;

namespace {
// Used both to hide the dot in Awake and to show it from the unread listener; it must match the
// names given in CreateLayout.
constexpr const char* RedDotPath = "Bg/CustomServiceBtn/CustomServiceReddot";
}

void HotUpdateForm::Awake() {
    Singleton::Awake();
    // An instance that is not the registered one stops here, so it does not take over the unread
    // listener.
    if (!IsRegisteredInstance()) return;
    progressBarImg = FindChildComponent<Image>("Bg/ProgressBar");
    loadingText = FindChildComponent<Text>("Bg/LoadingText");
    hintText = FindChildComponent<Text>("Bg/Hint");
    puidText = FindChildComponent<Text>("Bg/Puid");
    fileCountText = FindChildComponent<Text>("Bg/FileCount");
    if (auto* copy = FindChildComponent<Button>("Bg/Puid/CopyBtn")) copy->AddListener([this] { OnClickCopyBtn(); });
    if (auto* service = FindChildComponent<Button>("Bg/CustomServiceBtn"))
        service->AddListener([this] { OnClickCustomServiceBtn(); });
    // CreateLayout leaves the dot active, so it is hidden here until the first notification.
    if (GameObject* dot = FindChild(RedDotPath)) dot->SetActive(false);
    // The listener is handed to the SDK adapter and may outlive this form, hence a weak reference;
    // the button listeners above capture this, as their buttons sit beneath the form.
    Platform::WeakRef<HotUpdateForm> self(this);
    GlobalSDKAdapter::SetCustomerUnreadMessageListener([self](const std::map<std::string, int32_t>&) {
        // Any notification shows the dot, whatever the counts; nothing hides it again.
        if (HotUpdateForm* form = self.Get())
            if (GameObject* dot = form->FindChild(RedDotPath)) dot->SetActive(true);
    });
}

// Like the other setters, does nothing while its widget is unbound, so a call before Awake is lost
// and not replayed.
void HotUpdateForm::SetPuid(const std::string& puid) {
    if (puidText) puidText->text = puid;
}

void HotUpdateForm::SetHint(const std::string& content) {
    if (hintText) hintText->text = content;
}

void HotUpdateForm::SetLoadingHint(const std::string& content) {
    if (loadingText) loadingText->text = content;
}

// The rate goes to the bar unchanged, with no clamping here; 0 is the empty bar that CreateLayout
// starts with.
void HotUpdateForm::SetProgress(float rate) {
    if (progressBarImg) progressBarImg->fillAmount = rate;
}

void HotUpdateForm::SetFileCount(const std::string& count) {
    if (fileCountText) fileCountText->text = count;
}

void HotUpdateForm::OnClickCopyBtn() {
    // Copies the label's text rather than asking the SDK again, so the clipboard gets the id the
    // player sees.
    Platform::Clipboard::SetText(puidText ? puidText->text : std::string());
    if (FlashHintForm* toast = FlashHintForm::Instance()) toast->ShowHint("复制成功！");
}

void HotUpdateForm::OnClickCustomServiceBtn() { GlobalSDKAdapter::LaunchCustomer(); }

HotUpdateForm& HotUpdateForm::CreateLayout(GameObject& root) {
    using Platform::RectTransform;
    using Platform::TextAlignment;
    // A phone's loading screen: the stage above the bar near the bottom, the
    // download text below it, the player id at the bottom, customer service
    // at the top right.
    root.AddComponent<Platform::Canvas>().sortingOrder = 0;
    GameObject& bg = root.CreateChild("Bg");
    FormStyle::Fill(bg);
    FormStyle::AddImage(bg, FormStyle::Backdrop);
    GameObject& track = bg.CreateChild("ProgressTrack");
    // Same box as the bar created next, so the track shows where the bar is not yet filled; move
    // or resize the two together.
    RectTransform::PlaceBox(track, {0.5f, 0}, {600, 24}, {0, 220});
    FormStyle::AddImage(track, FormStyle::Track, 12);
    GameObject& barObject = bg.CreateChild("ProgressBar");
    RectTransform::PlaceBox(barObject, {0.5f, 0}, {600, 24}, {0, 220});
    Image& bar = FormStyle::AddImage(barObject, FormStyle::Bar, 12);
    bar.fillAmount = 0;
    GameObject& loading = bg.CreateChild("LoadingText");
    RectTransform::PlaceBox(loading, {0.5f, 0}, {660, 44}, {0, 170});
    FormStyle::AddText(loading, 24, FormStyle::Mist);
    GameObject& fileCount = bg.CreateChild("FileCount");
    RectTransform::PlaceBox(fileCount, {0.5f, 0}, {660, 36}, {0, 130});
    FormStyle::AddText(fileCount, 22, FormStyle::Mist);
    GameObject& hint = bg.CreateChild("Hint");
    RectTransform::PlaceBox(hint, {0.5f, 0}, {660, 48}, {0, 272});
    FormStyle::AddText(hint, 30, FormStyle::White);
    GameObject& puid = bg.CreateChild("Puid");
    // Both anchors are the bottom left corner, so the offsets are plain corners: x 30 to 330 and y
    // 40 to 84, a box of 300 by 44.
    RectTransform::Place(puid, {0, 0}, {0, 0}, {30, 40}, {330, 84});
    FormStyle::AddText(puid, 22, FormStyle::Mist, TextAlignment::Left);
    GameObject& copy = puid.CreateChild("CopyBtn");
    // Anchored to the right edge of the id box and as tall as it: 10 to 100 past that edge, which
    // is x 340 to 430 on the screen.
    RectTransform::Place(copy, {1, 0}, {1, 1}, {10, 0}, {100, 0});
    FormStyle::AddCaptionedButton(copy, FormStyle::Track, 10, 22).text = "复制";
    GameObject& service = bg.CreateChild("CustomServiceBtn");
    RectTransform::PlaceBox(service, {1, 1}, {120, 56}, {-90, -70});
    FormStyle::AddCaptionedButton(service, FormStyle::Track, 14, 24).text = "客服";
    GameObject& dot = service.CreateChild("CustomServiceReddot");
    RectTransform::PlaceBox(dot, {1, 1}, {20, 20}, {-4, -4});
    FormStyle::AddImage(dot, FormStyle::Alert, 10);
    // Added last, so that every child Awake looks up exists by then.
    return root.AddComponent<HotUpdateForm>();
}
