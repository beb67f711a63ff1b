/*
 * Checks the dialog, the toast and the loading screen through the state of their widgets, without
 * drawing them. Each test gets its own engine on a manual clock and a local publishing SDK, builds
 * the three forms in one scene and reaches them through Instance(). Most clicks go through buttons
 * found by path, so the wiring from button to action is tested too. Time moves only when a test
 * ticks the engine or runs frames.
 */
#include <gtest/gtest.h>

#include "launch/FlashHintForm.h"
#include "launch/HotUpdateForm.h"
#include "launch/PopoutHintForm.h"
#include "platform/engine/tween/Tween.h"
#include "platform/os/clipboard/Clipboard.h"
#include "platform/stand_ins/sdk/LocalPublishingSdk.h"

namespace {

using namespace Platform;

// The order of the members matters: the SDK is built on the engine and the scoped registration on
// the SDK, and they are destroyed in reverse.
struct FormsTest : ::testing::Test {
    // Each frame advances the clock by 0.1 s, so 10 frames make one second.
    Engine engine{std::make_unique<ManualClock>(0.1)};
    LocalPublishingSdk sdk{engine, LocalSdkProfile{}};
    ScopedPublishingSdk scopedSdk{sdk};
    // The scene is registered before it is loaded, and one frame runs afterwards so that the forms
    // exist when a test asks for Instance().
    void SetUp() override {
        engine.RegisterScene("Load", [](Scene& scene) {
            HotUpdateForm::CreateLayout(scene.CreateObject("HotUpdateForm"));
            PopoutHintForm::CreateLayout(scene.CreateObject("PopoutHintForm"));
            FlashHintForm::CreateLayout(scene.CreateObject("FlashHintForm"));
        });
        engine.LoadScene("Load");
        engine.Tick();
    }
    PopoutHintForm& dialog() { return *PopoutHintForm::Instance(); }
    // The path must name an object that has a Button, since both lookups are dereferenced
    // directly.
    Button& button(const char* path) { return *dialog().gameObject().Find(path)->GetComponent<Button>(); }
};

TEST_F(FormsTest, DialogIsHiddenAtCreationAndFallsBackToDefaultCaptions) {
    EXPECT_FALSE(dialog().IsOpen());
    // Empty captions select the defaults checked below, while the content is taken as given.
    dialog().Show("内容", "", "", nullptr, nullptr, true);
    EXPECT_TRUE(dialog().IsOpen());
    EXPECT_EQ(dialog().contentText->text, "内容");
    EXPECT_EQ(dialog().confirmBtnText->text, "确认");
    EXPECT_EQ(dialog().cancelBtnText->text, "取消");
    EXPECT_TRUE(dialog().cancelBtnObj->activeSelf());
}

TEST_F(FormsTest, DialogWithoutCancelHidesTheButtonAndKeepsTheOldCancelAction) {
    int cancelled = 0;
    dialog().Show(
        "a", "重试", "退出", nullptr, [&] { ++cancelled; }, true);
    button("Bottom/BtnRoot/CancelBtn").Click();
    EXPECT_EQ(cancelled, 1);
    EXPECT_FALSE(dialog().IsOpen());
    // Without a cancel button, Show leaves the earlier cancel caption and action untouched,
    // although an empty caption and a null action are passed here.
    dialog().Show("b", "好", "", nullptr, nullptr, false);
    EXPECT_FALSE(dialog().cancelBtnObj->activeSelf());
    EXPECT_EQ(dialog().cancelBtnText->text, "退出");
    EXPECT_FALSE(button("Bottom/BtnRoot/CancelBtn").Click());  // hidden: not reachable
    // Calling the handler directly goes round the hidden button, so the action from the first Show
    // runs again and the count goes from 1 to 2.
    dialog().OnClickCancelBtn();                               // the stored action is still there
    EXPECT_EQ(cancelled, 2);
}

// A retry that fails at once shows its dialog again from inside the click:
// the click must not close what its own action opened.
TEST_F(FormsTest, AnActionThatReopensTheDialogFromInsideItsClickLeavesItOpen) {
    for (const char* path : {"Bottom/BtnRoot/ConfirmBtn", "Bottom/BtnRoot/CancelBtn"}) {
        SCOPED_TRACE(path);
        int ran = 0;
        // Declared as std::function because the lambda names itself, which an auto variable could
        // not do in its own initializer.
        std::function<void()> again = [&] {
            ++ran;
            dialog().Show("again", "重试", "退出", again, again, true);
        };
        dialog().Show("first", "重试", "退出", again, again, true);
        // The click runs the action once, which shows "again" from inside the handler. If the
        // handler closed the dialog after running the action, IsOpen() would be false here.
        button(path).Click();
        EXPECT_EQ(ran, 1);
        EXPECT_EQ(dialog().contentText->text, "again");
        EXPECT_TRUE(dialog().IsOpen());
        button(path).Click();
        EXPECT_EQ(ran, 2);
        EXPECT_TRUE(dialog().IsOpen());
        // With no actions nothing reopens the dialog, so this click shows that an ordinary one
        // still closes it.
        dialog().Show("last", "好", "", nullptr, nullptr, true);
        button(path).Click();
        EXPECT_FALSE(dialog().IsOpen());
    }
}

TEST_F(FormsTest, EachShowTellsTheOpenedListenerOnceItsTextsAndButtonsAreSet) {
    struct Seen {
        std::string content, confirm;
        bool cancelShown;
    };
    // The texts are copied at the moment of the call, because the same form is overwritten by the
    // next Show.
    std::vector<Seen> seen;
    PopoutHintForm::SetOpenedListener([&](PopoutHintForm& form) {
        seen.push_back({form.contentText->text, form.confirmBtnText->text, form.cancelBtnObj->activeSelf()});
    });
    dialog().Show("a", "重试", "退出", nullptr, nullptr, true);
    dialog().Show("b", "", "", nullptr, nullptr, false);
    // The listener is set through a static function and refers to the local vector, so it must be
    // removed before the test ends. The third Show then adds nothing and the size stays 2.
    PopoutHintForm::SetOpenedListener(nullptr);
    dialog().Show("c", "", "", nullptr, nullptr, false);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].content, "a");
    EXPECT_EQ(seen[0].confirm, "重试");
    EXPECT_TRUE(seen[0].cancelShown);
    EXPECT_EQ(seen[1].content, "b");
    EXPECT_EQ(seen[1].confirm, "确认");
    EXPECT_FALSE(seen[1].cancelShown);
}

TEST_F(FormsTest, ToastRestartsItsFadeAndHidesOneAndAHalfSecondsAfterTheLatestCall) {
    FlashHintForm& toast = *FlashHintForm::Instance();
    EXPECT_FALSE(toast.gameObject().activeSelf());
    toast.ShowHint("one");
    // One second is inside the toast's 1.5 s, so it is still visible but already partly faded.
    engine.RunFrames(10);  // 1 s into the first fade
    EXPECT_LT(toast._canvasGroup->alpha, 1.0f);
    double latest = engine.Time();
    // The second call restores full alpha at once, before another frame runs.
    toast.ShowHint("two");
    EXPECT_FLOAT_EQ(toast._canvasGroup->alpha, 1.0f);
    EXPECT_EQ(toast.hintText->text, "two");
    engine.RunUntil([&] { return !toast.gameObject().activeSelf(); }, 100);
    // Had the first call's timer survived, the toast would have hidden about 0.5 s after the
    // second call instead of 1.5 s. The tolerance absorbs rounding from adding up steps of 0.1.
    EXPECT_NEAR(engine.Time() - latest, 1.5, 1e-6);
}

TEST_F(FormsTest, CopyButtonCopiesThePlayerIdAndShowsTheToast) {
    HotUpdateForm& form = *HotUpdateForm::Instance();
    form.SetPuid("player-42");
    form.gameObject().Find("Bg/Puid/CopyBtn")->GetComponent<Button>()->Click();
    // The clipboard holds the bare id, with no label around it, and the toast is up without a
    // frame in between.
    EXPECT_EQ(Clipboard::GetText(), "player-42");
    EXPECT_EQ(FlashHintForm::Instance()->hintText->text, "复制成功！");
    EXPECT_TRUE(FlashHintForm::Instance()->gameObject().activeSelf());
}

TEST_F(FormsTest, CustomerServiceButtonOpensTheSdksCustomerService) {
    HotUpdateForm& form = *HotUpdateForm::Instance();
    EXPECT_EQ(sdk.Record().customerServiceOpens, 0);
    // Click reports true for a reachable button, and the SDK's record shows exactly one opening
    // for it.
    EXPECT_TRUE(form.gameObject().Find("Bg/CustomServiceBtn")->GetComponent<Button>()->Click());
    EXPECT_EQ(sdk.Record().customerServiceOpens, 1);
}

TEST_F(FormsTest, LoadingFormSettersWriteTheirWidgets) {
    HotUpdateForm& form = *HotUpdateForm::Instance();
    form.SetHint("hint");
    form.SetLoadingHint("loading");
    form.SetProgress(0.25f);
    EXPECT_EQ(form.hintText->text, "hint");
    EXPECT_EQ(form.loadingText->text, "loading");
    EXPECT_FLOAT_EQ(form.progressBarImg->fillAmount, 0.25f);
    // The red dot stays off as long as the SDK has sent no unread counts.
    EXPECT_FALSE(form.gameObject().Find("Bg/CustomServiceBtn/CustomServiceReddot")->activeSelf());
}

TEST_F(FormsTest, UnreadMessagesShowTheRedDotEvenWhenEveryCountIsZero) {
    GameObject* dot = HotUpdateForm::Instance()->gameObject().Find("Bg/CustomServiceBtn/CustomServiceReddot");
    ASSERT_FALSE(dot->activeSelf());
    // The arrival of the message lights the dot, not the sum of its counts: a single entry of 0 is
    // enough. Two frames run before the dot is checked.
    sdk.SendUnreadCounts({{"service", 0}});
    engine.RunFrames(2);
    EXPECT_TRUE(dot->activeSelf());
}

}  // namespace
