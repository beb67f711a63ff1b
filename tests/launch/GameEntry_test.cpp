/*
 * Drives the entry of the load scene with a scripted SDK and a probe instead of the real hot
 * update driver, and checks in which frame the driver starts. Most tests set the adapter's flags
 * as a finished splash would, load the scene and tick it into life. They then settle the pending
 * SDK operation by hand and tick again, because the entry acts on the result in a later frame. The
 * last test goes through the splash itself, with a profile that completes on its own.
 */
#include <gtest/gtest.h>

#include "LaunchTestSupport.h"
#include "launch/HotUpdateForm.h"
#include "launch/PopoutHintForm.h"
#include "platform/engine/ui/Widgets.h"

namespace {

using namespace Platform;
using LaunchTest::LaunchFixture;

// Compared as a whole with the SDK's event lines, so a missing, repeated or reordered event fails
// the test.
const std::vector<std::string> LaunchEvents{"{\"event\": \"gameStart\", \"args\": {}}",
                                            "{\"event\": \"hotpatch_start\", \"args\": {}}"};

struct GameEntryTest : ::testing::Test {
    // Must stay above the two references, which bind to its members and are initialised in
    // declaration order.
    LaunchFixture launch{LaunchTest::ManualProfile()};
    Engine& engine = launch.engine;
    LocalPublishingSdk& sdk = launch.sdk;

    // Enters "Load" as the splash leaves it, and runs the frame in which
    // the entry starts.
    void EnterLoad(bool initialised) {
        // Set with a false success flag, this means an initialisation that ended in failure, which
        // sends the entry straight to its retry.
        GlobalSDKAdapter::IsInit = true;
        GlobalSDKAdapter::IsSDKInitSuccess = initialised;
        engine.LoadScene(LaunchScenes::LoadSceneName);
        engine.Tick();  // the scene is built at the end of this frame
        engine.Tick();  // the entry starts
    }
    std::string Puid() { return HotUpdateForm::Instance()->puidText->text; }
    PopoutHintForm& Dialog() { return *PopoutHintForm::Instance(); }
    bool Click(const char* button) {
        return Dialog().gameObject().Find(std::string("Bottom/BtnRoot/") + button)->GetComponent<Button>()->Click();
    }
};

TEST_F(GameEntryTest, ReadySdkLaunchesInTheFirstRunWithoutRetry) {
    EnterLoad(true);
    EXPECT_EQ(sdk.Record().initializeCalls, 0);
    EXPECT_EQ(Puid(), "local-player");
    EXPECT_EQ(sdk.EventLines(), LaunchEvents);
    EXPECT_EQ(launch.probe->made, 1);
    EXPECT_EQ(launch.probe->started, 1);
    // Read before the next tick: the mark equals the clock only within the frame that took it.
    EXPECT_EQ(GameEntry::Instance()->gameStartTimeMark, engine.LocalNow());
    // The probe's routine suspends for one frame, so it finishes one tick after it started.
    engine.Tick();
    EXPECT_EQ(launch.probe->finished, 1);
    EXPECT_FALSE(engine.HasPendingWork());
}

TEST_F(GameEntryTest, FailedSdkRetriesUntilSuccessWithTheDialogBetweenAttempts) {
    EnterLoad(false);
    EXPECT_EQ(sdk.Record().initializeCalls, 1);  // at once
    EXPECT_TRUE(launch.log.Contains("[GlobalSDKAdapter]: retry init sdk."));
    EXPECT_FALSE(Dialog().IsOpen());

    // The entry has already made call 1. Failing it and confirming makes call 2, the second round
    // makes call 3, and that one is left pending for the success below.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        sdk.FailPending(OperationKind::Initialize, SdkError{"net", attempt, "", 0, "", ""});
        ASSERT_TRUE(Dialog().IsOpen());
        EXPECT_EQ(Dialog().contentText->text, "网络连接失败，请确保网络畅通");
        EXPECT_EQ(Dialog().confirmBtnText->text, "重试");
        EXPECT_EQ(Dialog().cancelBtnText->text, "退出");
        EXPECT_TRUE(Dialog().cancelBtnObj->activeSelf());
        // Frames passing under an open dialog must neither start the driver nor retry; only the
        // click goes on.
        engine.RunFrames(5);
        EXPECT_EQ(launch.probe->started, 0);
        EXPECT_TRUE(Click("ConfirmBtn"));
        EXPECT_FALSE(Dialog().IsOpen());
        EXPECT_EQ(sdk.Record().initializeCalls, attempt + 1);
    }
    EXPECT_TRUE(GlobalSDKAdapter::IsInit);
    sdk.SucceedPending(OperationKind::Initialize);
    // Success alone starts nothing; the waiting entry sees it in the next frame.
    EXPECT_EQ(launch.probe->started, 0);
    engine.Tick();
    EXPECT_EQ(Puid(), "local-player");
    EXPECT_EQ(sdk.EventLines(), LaunchEvents);
    EXPECT_EQ(launch.probe->started, 1);
    EXPECT_FALSE(engine.IsQuitRequested());
}

TEST_F(GameEntryTest, QuitOnTheRetryDialogQuitsTheApp) {
    EnterLoad(false);
    sdk.FailPending(OperationKind::Initialize);
    EXPECT_TRUE(Click("CancelBtn"));
    EXPECT_TRUE(engine.IsQuitRequested());
    // Still the one call from entering the scene: quitting must not retry, and no launch event is
    // sent.
    EXPECT_EQ(sdk.Record().initializeCalls, 1);
    EXPECT_TRUE(sdk.EventLines().empty());
}

TEST_F(GameEntryTest, LaunchEventsAreLoggedOncePerProcess) {
    EnterLoad(true);
    engine.RunFrames(3);
    engine.LoadScene(LaunchScenes::LoadSceneName);
    engine.RunFrames(5);
    EXPECT_EQ(sdk.EventLines(), LaunchEvents);
    EXPECT_EQ(launch.probe->made, 1);  // the kept entry goes on; the new copy is a duplicate
}

TEST_F(GameEntryTest, WholeLaunchFromTheSplashWithTheDefaultProfile) {
    LocalSdkProfile profile;  // agrees at once, initialises after the delay
    // Replaces the manual profile before the splash loads, so the guide page and the
    // initialisation complete without help from the test.
    launch.sdk.Profile() = profile;
    engine.LoadScene(LaunchScenes::SplashSceneName);
    ASSERT_TRUE(engine.RunUntil([&] { return launch.probe->started > 0; }, 200));
    EXPECT_EQ(engine.ActiveSceneName(), LaunchScenes::LoadSceneName);
    EXPECT_EQ(Puid(), "local-player");
    EXPECT_EQ(sdk.EventLines(), LaunchEvents);
    EXPECT_TRUE(launch.log.Contains("[VantorSDK]:引导页点击同意"));
    EXPECT_TRUE(launch.log.Contains("[VantorSDK]: vantor sdk init success."));
}

}  // namespace
