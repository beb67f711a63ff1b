/*
 * Sets up the launch for a test with its global hooks pointed at local objects, and undoes the
 * handler factory and adapter state afterwards. The factory hands out drivers that only count, and
 * the entry, the drivers and the test share one set of counters. Tests advance the engine
 * themselves and read the counters between ticks.
 */
#pragma once

#include <memory>

#include "launch/GameEntry.h"
#include "launch/HotUpdateDownloadHandler.h"
#include "launch/LaunchScenes.h"
#include "platform/base/Log.h"
#include "platform/engine/Engine.h"
#include "platform/stand_ins/sdk/LocalPublishingSdk.h"
#include "sdk_adapter/GlobalSDKAdapter.h"

namespace LaunchTest {

// Counts what happens to the hot update drivers the entry makes.
struct DriverProbe {
    int made = 0;
    int started = 0;
    int finished = 0;
};

// Takes the pointer by value so that the coroutine's frame owns a share and the counters outlive
// the driver that started it.
inline Platform::Routine ProbeUpdate(std::shared_ptr<DriverProbe> probe) {
    probe->started++;
    co_await Platform::NextFrame{};
    probe->finished++;
}

class ProbeDriver : public HotUpdateDownloadHandler {
public:
    // The parameter hides the member of the same name and has been moved from, hence the explicit
    // this for the count.
    explicit ProbeDriver(std::shared_ptr<DriverProbe> probe) : probe(std::move(probe)) { this->probe->made++; }
    Platform::Routine StartHotUpdate() override { return ProbeUpdate(probe); }

private:
    std::shared_ptr<DriverProbe> probe;
};

// A fresh process as the launch sees it: adapter state, the launch events,
// a manual clock, a local SDK and a probe driver.
struct LaunchFixture {
    explicit LaunchFixture(Platform::LocalSdkProfile profile, double step = 0.1)
        : engine(std::make_unique<Platform::ManualClock>(step)), sdk(engine, std::move(profile)), scopedSdk(sdk) {
        GlobalSDKAdapter::ResetState();
        GameEntry::ResetLaunchEventsForTests();
        // A local copy lets the lambda hold its own share of the counters instead of a pointer to
        // the fixture.
        std::shared_ptr<DriverProbe> shared = probe;
        GameEntry::SetHandlerFactory([shared] { return std::make_unique<ProbeDriver>(shared); });
        LaunchScenes::RegisterScenes(engine);
    }
    ~LaunchFixture() {
        // The factory is global, so without this a later test would still get probe drivers.
        GameEntry::SetHandlerFactory(nullptr);
        GlobalSDKAdapter::ResetState();
    }

    // Order matters: the SDK is built on the engine and the scope on the SDK, and destruction runs
    // the other way round.
    Platform::Engine engine;
    Platform::LocalPublishingSdk sdk;
    Platform::ScopedPublishingSdk scopedSdk;
    std::shared_ptr<DriverProbe> probe = std::make_shared<DriverProbe>();
    Platform::LogCapture log;
};

inline Platform::LocalSdkProfile ManualProfile() {
    Platform::LocalSdkProfile profile;
    // Guide page and initialisation then stay pending until the test calls SucceedPending or
    // FailPending.
    profile.manualCompletion = true;
    return profile;
}

}  // namespace LaunchTest
