#pragma once

#include "platform/engine/Component.h"
#include "platform/engine/Object.h"
#include "platform/engine/ui/Widgets.h"

// Sits beside a text input widget on one scene object. When created it takes
// that widget (none when the object has no input field yet). Main thread.
class WxInputField : public Platform::Component {
protected:
    void Awake() override;

private:
    friend class WxInputFieldInspector;  // tests read the private state

    Platform::WeakRef<Platform::InputField> input;
    bool isShowKeyboard = false;
};
