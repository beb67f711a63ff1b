/*
 * Checks that the splash switches to the load scene only when two things are over: its animation
 * and the SDK's initialisation, whether that succeeded or failed. The SDK is in manual mode, so a
 * test accepts the guide page first, which lets the initialisation begin, and then settles that at
 * a chosen moment. Times are measured from the frame in which the splash component was seen to
 * have started. Therefore StartSplash has to run before the helpers that wait for an elapsed time.
 */
#include <gtest/gtest.h>

#include "LaunchTestSupport.h"
#include "launch/PopoutHintForm.h"
#include "launch/SplashScreen.h"
#include "platform/engine/ui/Widgets.h"

namespace {

using namespace Platform;
using LaunchTest::LaunchFixture;

constexpr double Step = 0.1;
// The full length of the splash animation; the switch may not come earlier than this.
constexpr double AnimationSeconds = 2.8;
// Steps of 0.1 have no exact binary value, so sums of them can fall just short of a limit; this
// much is forgiven.
constexpr double Epsilon = 1e-6;

struct SplashTest : ::testing::Test {
    LaunchFixture launch{LaunchTest::ManualProfile(), Step};
    Engine& engine = launch.engine;
    double startedAt = -1;

    // Loads the splash scene and runs until its component has started.
    SplashScreen& StartSplash() {
        engine.LoadScene(LaunchScenes::SplashSceneName);
        SplashScreen* splash = nullptr;
        engine.RunUntil(
            [&] {
                // Looked up anew each time, since the object does not exist until the scene has
                // been built.
                splash = engine.FindObjectOfType<SplashScreen>();
                return splash && splash->IsStarted();
            },
            10);
        EXPECT_TRUE(splash);
        // Taken from the engine's clock, not from zero, because frames have already passed while
        // the scene loaded.
        startedAt = engine.Time();
        return *splash;
    }

    // Runs frames until "Load" is the scene; returns the seconds since the
    // splash started, as of the frame that switched.
    double RunUntilLoad() {
        EXPECT_TRUE(engine.RunUntil([&] { return engine.ActiveSceneName() == LaunchScenes::LoadSceneName; }, 1000));
        return engine.Time() - startedAt;
    }

    void RunUntilElapsed(double seconds) {
        engine.RunUntil([&] { return engine.Time() - startedAt >= seconds - Epsilon; }, 1000);
    }
};

TEST_F(SplashTest, StartsFadedAndSmallWithThePanelHiddenAndShowsTheGuidePage) {
    SplashScreen& splash = StartSplash();
    Image* image = splash.gameObject().Find("Splash")->GetComponent<Image>();
    EXPECT_FLOAT_EQ(image->color.a, 0.3f);
    EXPECT_EQ(image->color.r, 1.0f);
    EXPECT_FLOAT_EQ(image->gameObject().localScale.x, 0.75f);
    ASSERT_TRUE(splash.FailPanel());
    EXPECT_FALSE(splash.FailPanel()->activeSelf());
    EXPECT_TRUE(launch.sdk.IsPending(OperationKind::GuidePage));
    // The initialisation waits for the guide page, which is still unanswered here.
    EXPECT_EQ(launch.sdk.Record().initializeCalls, 0);

    // One step more than the tween's second, so that the frame which completes it has surely run.
    RunUntilElapsed(1.0 + Step);
    EXPECT_FLOAT_EQ(image->gameObject().localScale.y, 1.0f);  // the scale tween took one second
    EXPECT_FLOAT_EQ(image->color.a, 1.0f);
    RunUntilElapsed(1.8);
    EXPECT_FLOAT_EQ(image->color.a, 1.0f);  // the hold
    // Inside the closing fade: the alpha has left 1 and not yet reached 0.
    RunUntilElapsed(2.3);
    EXPECT_LT(image->color.a, 1.0f);
    EXPECT_GT(image->color.a, 0.0f);
}

TEST_F(SplashTest, SdkReadyEarlySwitchesExactlyWhenTheAnimationCompletes) {
    StartSplash();
    launch.sdk.SucceedPending(OperationKind::GuidePage);
    engine.Tick();
    // The SDK is ready long before the animation ends, so from here on only the animation holds
    // the switch back.
    launch.sdk.SucceedPending(OperationKind::Initialize);
    EXPECT_TRUE(GlobalSDKAdapter::IsInit);
    // 2.8 less two steps is 2.6 seconds, still too early to switch.
    RunUntilElapsed(AnimationSeconds - 2 * Step);
    EXPECT_EQ(engine.ActiveSceneName(), LaunchScenes::SplashSceneName);
    double switchedAfter = RunUntilLoad();
    EXPECT_GE(switchedAfter, AnimationSeconds - Epsilon);
    // Frames are 0.1 seconds apart, so the switch is seen between 2.8 and 2.9 seconds.
    EXPECT_LE(switchedAfter, AnimationSeconds + Step + Epsilon);
}

TEST_F(SplashTest, SdkReadyAtFiveSecondsSwitchesOnTheNextFrame) {
    StartSplash();
    launch.sdk.SucceedPending(OperationKind::GuidePage);
    // The animation ended at 2.8 seconds, so now only the SDK is being waited for, and one tick
    // after its success is enough.
    RunUntilElapsed(5.0);
    EXPECT_EQ(engine.ActiveSceneName(), LaunchScenes::SplashSceneName);
    launch.sdk.SucceedPending(OperationKind::Initialize);
    engine.Tick();
    EXPECT_EQ(engine.ActiveSceneName(), LaunchScenes::LoadSceneName);
}

TEST_F(SplashTest, FailureAtOneSecondShowsThePanelAndStillSwitchesAfterTheAnimation) {
    SplashScreen& splash = StartSplash();
    launch.sdk.SucceedPending(OperationKind::GuidePage);
    RunUntilElapsed(1.0);
    // A failure also counts as finished. The panel appears at once, but the scene stays until the
    // animation is through.
    launch.sdk.FailPending(OperationKind::Initialize, SdkError{"net", 1, "", 0, "", ""});
    EXPECT_TRUE(splash.FailPanel()->activeSelf());
    EXPECT_EQ(splash.FailPanelContent()->text, "初始化SDK失败，请尝试重启游戏");
    EXPECT_EQ(engine.ActiveSceneName(), LaunchScenes::SplashSceneName);
    double switchedAfter = RunUntilLoad();
    EXPECT_GE(switchedAfter, AnimationSeconds - Epsilon);
    EXPECT_LE(switchedAfter, AnimationSeconds + Step + Epsilon);
}

TEST_F(SplashTest, AGuidePageNeverAcceptedKeepsTheSplash) {
    StartSplash();
    // More than ten times the animation's length: no time limit replaces the player's consent.
    RunUntilElapsed(30);
    EXPECT_EQ(engine.ActiveSceneName(), LaunchScenes::SplashSceneName);
    EXPECT_FALSE(GlobalSDKAdapter::IsInit);
}

TEST_F(SplashTest, WithNoSdkTheStartFailsClearlyAndTheRetryDialogComesInLoad) {
    // Takes away the SDK that the fixture installed; the last line of the test puts it back before
    // the fixture is torn down.
    PublishingSdk::SetCurrent(nullptr);
    SplashScreen& splash = StartSplash();
    engine.Tick();
    // Initialisation is marked as over although it failed; this is what lets the splash go on to
    // the load scene.
    EXPECT_TRUE(GlobalSDKAdapter::IsInit);
    EXPECT_FALSE(GlobalSDKAdapter::IsSDKInitSuccess);
    EXPECT_TRUE(splash.FailPanel()->activeSelf());
    EXPECT_TRUE(launch.log.Contains(LogLevel::Error, "no publishing SDK is set"));
    EXPECT_TRUE(launch.log.Contains(LogLevel::Info, "[VantorSDK]: vantor sdk init fail. : "));
    RunUntilLoad();

    PopoutHintForm* dialog = nullptr;
    ASSERT_TRUE(engine.RunUntil(
        [&] {
            dialog = PopoutHintForm::Instance();
            return dialog && dialog->IsOpen();
        },
        20));
    EXPECT_EQ(dialog->contentText->text, "网络连接失败，请确保网络畅通");
    // Retrying without an SDK fails again the same way, on a later frame.
    ASSERT_TRUE(dialog->gameObject().Find("Bottom/BtnRoot/ConfirmBtn")->GetComponent<Button>()->Click());
    EXPECT_FALSE(dialog->IsOpen());
    ASSERT_TRUE(engine.RunUntil([&] { return dialog->IsOpen(); }, 5));
    // Neither the first failure nor the failed retry may let the hot update begin.
    EXPECT_EQ(launch.probe->started, 0);
    PublishingSdk::SetCurrent(&launch.sdk);
}

}  // namespace
