#include "launch/HotUpdateForm.h"

#include "launch/FlashHintForm.h"
#include "platform/os/clipboard/Clipboard.h"
#include "sdk_adapter/GlobalSDKAdapter.h"

using Platform::Button;
using Platform::GameObject;
using Platform::Image;
using Platform::Text;

namespace {
constexpr const char* RedDotPath = "Bg/CustomServiceBtn/CustomServiceReddot";
}

void HotUpdateForm::Awake() {
    Singleton::Awake();
    if (!IsRegisteredInstance()) return;
    progressBarImg = FindChildComponent<Image>("Bg/ProgressBar");
    loadingText = FindChildComponent<Text>("Bg/LoadingText");
    hintText = FindChildComponent<Text>("Bg/Hint");
    puidText = FindChildComponent<Text>("Bg/Puid");
    if (auto* copy = FindChildComponent<Button>("Bg/Puid/CopyBtn")) copy->AddListener([this] { OnClickCopyBtn(); });
    if (auto* service = FindChildComponent<Button>("Bg/CustomServiceBtn"))
        service->AddListener([this] { OnClickCustomServiceBtn(); });
    if (GameObject* dot = FindChild(RedDotPath)) dot->SetActive(false);
    Platform::WeakRef<HotUpdateForm> self(this);
    GlobalSDKAdapter::SetCustomerUnreadMessageListener([self](const std::map<std::string, int32_t>&) {
        // Any notification shows the dot, whatever the counts; nothing hides it again.
        if (HotUpdateForm* form = self.Get())
            if (GameObject* dot = form->FindChild(RedDotPath)) dot->SetActive(true);
    });
}

void HotUpdateForm::SetPuid(const std::string& puid) {
    if (puidText) puidText->text = puid;
}

void HotUpdateForm::SetHint(const std::string& content) {
    if (hintText) hintText->text = content;
}

void HotUpdateForm::SetLoadingHint(const std::string& content) {
    if (loadingText) loadingText->text = content;
}

void HotUpdateForm::SetProgress(float rate) {
    if (progressBarImg) progressBarImg->fillAmount = rate;
}

void HotUpdateForm::OnClickCopyBtn() {
    Platform::Clipboard::SetText(puidText ? puidText->text : std::string());
    if (FlashHintForm* toast = FlashHintForm::Instance()) toast->ShowHint("复制成功！");
}

void HotUpdateForm::OnClickCustomServiceBtn() { GlobalSDKAdapter::LaunchCustomer(); }

HotUpdateForm& HotUpdateForm::CreateLayout(GameObject& root) {
    GameObject& bg = root.CreateChild("Bg");
    Image& bar = bg.CreateChild("ProgressBar").AddComponent<Image>();
    bar.fillAmount = 0;
    bg.CreateChild("LoadingText").AddComponent<Text>();
    bg.CreateChild("Hint").AddComponent<Text>();
    GameObject& puid = bg.CreateChild("Puid");
    puid.AddComponent<Text>();
    puid.CreateChild("CopyBtn").AddComponent<Button>();
    GameObject& service = bg.CreateChild("CustomServiceBtn");
    service.AddComponent<Button>();
    service.CreateChild("CustomServiceReddot").AddComponent<Image>();
    return root.AddComponent<HotUpdateForm>();
}
