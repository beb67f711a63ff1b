#include "platform/engine/tween/Tween.h"

#include <gtest/gtest.h>

namespace {

using namespace Platform;

struct TweenTest : ::testing::Test {
    Engine engine{std::make_unique<ManualClock>(0.02)};
    GameObject& object = engine.CreateObject("Splash");
    Image& image = object.AddComponent<Image>();
    CanvasGroup& group = object.AddComponent<CanvasGroup>();

    void SetUp() override { engine.Tick(); }
};

TEST_F(TweenTest, SequenceOfThreeStepsCompletesAfterTheirSummedDuration) {
    image.color.a = 0.3f;
    double start = engine.Time();
    double completedAt = -1;
    auto sequence = Tweens::MakeSequence();
    sequence->Append(Tweens::FadeImage(image, 1, 1.0));
    sequence->Append(Tweens::FadeImage(image, 1, 0.8));
    sequence->Append(Tweens::FadeImage(image, 0, 1.0));
    sequence->OnComplete([&] { completedAt = engine.Time(); });
    engine.RunUntil([&] { return engine.Time() - start >= 1.0 - 1e-9; }, 1000);
    EXPECT_FLOAT_EQ(image.color.a, 1.0f);
    engine.RunUntil([&] { return completedAt >= 0; }, 1000);
    EXPECT_NEAR(completedAt - start, 2.8, 1e-6);
    EXPECT_FLOAT_EQ(image.color.a, 0.0f);
}

TEST_F(TweenTest, ScaleTweenMovesWithTheDefaultEaseAndEndsExactly) {
    object.localScale = {0.75f, 0.75f, 0.75f};
    auto tween = Tweens::Scale(object, Vector3::One(), 1.0);
    engine.RunFrames(25);  // half way
    float linear = 0.75f + 0.25f * 0.5f;
    EXPECT_GT(object.localScale.x, linear);  // OutQuad runs ahead of linear
    engine.RunFrames(25);
    EXPECT_EQ(object.localScale, Vector3::One());
    EXPECT_FALSE(tween->IsPlaying());
}

TEST_F(TweenTest, KillWithoutCompletingSkipsTheCallbackAndStopsTheValue) {
    bool completed = false;
    Tweens::FadeGroup(group, 0, 1.5)->OnComplete([&] { completed = true; });
    engine.RunFrames(10);
    float halfway = group.alpha;
    EXPECT_EQ(Tweens::Kill(group), 1);
    engine.RunFrames(200);
    EXPECT_FALSE(completed);
    EXPECT_FLOAT_EQ(group.alpha, halfway);
    EXPECT_FALSE(engine.HasPendingWork());
}

TEST_F(TweenTest, TweenOfADestroyedTargetStopsSilently) {
    bool completed = false;
    Tweens::FadeImage(image, 0, 1)->OnComplete([&] { completed = true; });
    engine.Destroy(object);
    engine.RunFrames(100);
    EXPECT_FALSE(completed);
}

}  // namespace
