#pragma once

#include <string>

#include "launch/Singleton.h"
#include "platform/engine/ui/Widgets.h"

// The loading screen: progress bar, loading text, hint, player id with a
// copy button, and the customer service button with its unread-messages dot.
// Placed in the scene "Load"; it stays visible.
class HotUpdateForm : public Framework::Inner::Singleton<HotUpdateForm> {
public:
    Platform::WeakRef<Platform::Image> progressBarImg;  // "Bg/ProgressBar"
    Platform::WeakRef<Platform::Text> loadingText;      // "Bg/LoadingText"
    Platform::WeakRef<Platform::Text> hintText;         // "Bg/Hint"
    Platform::WeakRef<Platform::Text> puidText;         // "Bg/Puid"
    // Our own view beside the form's texts: "n/N" files while verification
    // runs, empty otherwise.
    Platform::WeakRef<Platform::Text> fileCountText;  // "Bg/FileCount"

    void SetPuid(const std::string& puid);
    void SetHint(const std::string& content);
    void SetLoadingHint(const std::string& content);
    void SetProgress(float rate);
    void SetFileCount(const std::string& count);

    void OnClickCopyBtn();
    void OnClickCustomServiceBtn();

    // Builds the form's children and widgets under root, then adds the form.
    static HotUpdateForm& CreateLayout(Platform::GameObject& root);

protected:
    void Awake() override;
};
