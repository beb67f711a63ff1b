#pragma once

#include <functional>
#include <memory>
#include <string>

#include "launch/HotUpdateDownloadHandler.h"
#include "launch/Singleton.h"
#include "platform/base/Clock.h"
#include "platform/engine/Routine.h"

// The entry of the scene "Load": makes sure the SDK is initialised (retrying
// with a dialog until it is or the player quits), shows the player id, logs
// the launch events and runs the hot update driver to its end on itself.
// A scene singleton kept across scene changes: the hot update's sequences
// run on it and read gameStartTimeMark. Main thread only.
class GameEntry : public Framework::Inner::Singleton<GameEntry> {
public:
    using HandlerFactory = std::function<std::unique_ptr<HotUpdateDownloadHandler>()>;

    static inline const std::string HotUpdateConfgFileName = "HotUpdateConfig.json";

    // Taken once, when the SDK is ready, just before the launch events are
    // logged; the origin of every "duration".
    Platform::DateTime gameStartTimeMark;

    // How the driver is made when the scene starts (the app sets it to make
    // an AppHotUpdateDownloadHandler). Without a factory no driver runs.
    static void SetHandlerFactory(HandlerFactory factory);

    // The driver in use, owned by this entry; null before the scene starts.
    HotUpdateDownloadHandler* CurrentDownloadHandler() const { return curDownloadHandler.get(); }

    // The launch sequence: wait for SDK success, player id, time mark, the
    // two launch events, then the driver's StartHotUpdate.
    Platform::Routine WaitSDKInit_IE();
    // One further SDK initialisation attempt, with the retry dialog on
    // failure.
    void RetryInitSDK();

    // The launch events are logged once per process; tests that run several
    // launches in one process start over with this.
    static void ResetLaunchEventsForTests();

protected:
    void Awake() override;
    void Start() override;

private:
    bool isSDKInitSuccess = false;
    std::unique_ptr<HotUpdateDownloadHandler> curDownloadHandler;
};
