#pragma once

#include "platform/engine/Component.h"
#include "platform/engine/Routine.h"
#include "platform/engine/ui/Widgets.h"

// The first scene's component: plays the 2.8-second splash animation, starts
// the publishing SDK through the adapter, shows the failure panel when the
// SDK's first start fails, and loads the scene "Load" once both the
// animation and the first initialisation attempt have ended. Main thread.
class SplashScreen : public Platform::Component {
public:
    // Called when the splash animation completes.
    void OnAnimOver();
    // Checks GlobalSDKAdapter::IsInit once per frame, from the frame it is
    // started on, then loads "Load".
    Platform::Routine WaitSDKCo();

    // The failure panel, for the launcher's terminal view and tests.
    Platform::GameObject* FailPanel() const { return InitSDKFailUI.Get(); }
    Platform::Text* FailPanelContent() const { return failUIContent.Get(); }
    // True once the animation has ended while the SDK's first start-up
    // attempt has not: the splash waits for it, checking every frame.
    bool WaitsForSdk() const { return waitingForSdk; }

protected:
    void Start() override;

private:
    Platform::WeakRef<Platform::Image> splashImg;           // "Splash"
    Platform::WeakRef<Platform::GameObject> InitSDKFailUI;  // "InitFailUI"
    Platform::WeakRef<Platform::Text> failUIContent;        // "InitFailUI/Bottom/Content"
    bool waitingForSdk = false;
};
