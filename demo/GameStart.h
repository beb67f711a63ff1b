#pragma once

#include <string>

#include "platform/engine/Component.h"
#include "platform/engine/runtime/ComponentRegistry.h"

// The demo game's entry: the entry bundle's object "GameStart" carries it.
// When instantiated it announces on the terminal and in the log that the
// game runs, with its content version and the code version the module was
// built with (DEMO_CODE_VERSION), then walks one account flow through the
// SDK adapter (login, the real-name check, the game's go-ahead) and ends the
// launch through the launcher's exit hook: exit code 0 once the player may
// play, 1 when the login fails. (A real-name check outside the permitted play
// time quits the app through the SDK adapter.) Main thread.
class GameStart : public Platform::Component {
public:
    explicit GameStart(const Platform::ComponentFields& fields);

protected:
    void Awake() override;
    void Start() override;

private:
    void OnLoginFinished(const std::string& phoneId, const std::string& accountId);
    void OnPlayAllowed();
    void OnLoginFailed(const std::string& message);
    void Play();
    Platform::Routine PlayThenEnd();

    std::string title;
    std::string contentVersion;
    bool loginStarted = false;
    bool crashAtStart = false;
    bool skipHealthy = false;
    double playSeconds = 0;
};
