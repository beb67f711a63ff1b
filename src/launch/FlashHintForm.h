#pragma once

#include <string>

#include "launch/Singleton.h"
#include "platform/engine/ui/Widgets.h"

// The toast: shows a short text and fades it out over 1.5 seconds.
class FlashHintForm : public Framework::Inner::Singleton<FlashHintForm> {
public:
    Platform::WeakRef<Platform::CanvasGroup> _canvasGroup;  // "Bottom"
    Platform::WeakRef<Platform::Text> hintText;             // "Bottom/Text"

    // A hint shown while another fades restarts the fade without the old
    // one's end; the form hides 1.5 seconds after the latest call.
    void ShowHint(const std::string& content);

    static FlashHintForm& CreateLayout(Platform::GameObject& root);

protected:
    void Awake() override;
};
