#pragma once

#include <functional>
#include <string>

#include "launch/Singleton.h"
#include "platform/engine/ui/Widgets.h"

// The modal dialog: a message, a confirm button and an optional cancel
// button. Hidden until Show; a click on either button hides it, then runs
// that button's callback, which may show it again.
class PopoutHintForm : public Framework::Inner::Singleton<PopoutHintForm> {
public:
    Platform::WeakRef<Platform::Text> contentText;         // "Bottom/Content"
    Platform::WeakRef<Platform::Text> confirmBtnText;      // "Bottom/BtnRoot/ConfirmBtn/Text"
    Platform::WeakRef<Platform::Text> cancelBtnText;       // "Bottom/BtnRoot/CancelBtn/Text"
    Platform::WeakRef<Platform::GameObject> cancelBtnObj;  // "Bottom/BtnRoot/CancelBtn"
    std::function<void()> confirmAction;
    std::function<void()> cancelAction;

    // An empty caption shows "确认" or "取消". With isShowCancel false the
    // cancel button is hidden and its caption and callback stay as they were.
    void Show(const std::string& content, const std::string& confirmBtnContent, const std::string& cancelBtnContent,
              std::function<void()> confirmAction, std::function<void()> cancelAction, bool isShowCancel);
    void OnClickConfirmBtn();
    void OnClickCancelBtn();

    // True while the dialog is shown.
    bool IsOpen() const;

    // Told each time Show opens the dialog, after its texts and callbacks are
    // set, so a driver of the launcher (its terminal view) learns of a dialog
    // without looking for it every frame. One listener for the process; an
    // empty one removes it. Main thread. The listener runs inside Show, so it
    // must not click a button there (the dialog is answered in a later
    // frame, as a person would).
    using OpenedListener = std::function<void(PopoutHintForm& form)>;
    static void SetOpenedListener(OpenedListener listener);

    static PopoutHintForm& CreateLayout(Platform::GameObject& root);

protected:
    void Awake() override;

private:
    // Lays out the buttons for a dialog with or without its cancel button.
    static void PlaceButtons(Platform::GameObject& buttons, bool withCancel);
    static inline OpenedListener openedListener;
};
