/*
 * Drives an Engine through scene changes, activation, destruction, app events, posted callbacks
 * and frame timing. The scene tests attach Probe components, which write each lifecycle call into
 * one shared list, and then compare that list to pin down the order. Much of what is asked of the
 * engine, such as LoadScene, Destroy and Post, takes effect in a later Tick, so where the Tick
 * stands between two checks is part of what is tested. The last test steers a ManualClock by hand
 * to get exact durations.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/engine/Engine.h"

namespace {

using namespace Platform;

// Shared by all probes and not tied to one engine, so SetUp has to empty it before each test.
std::vector<std::string> events;

struct Probe : Component {
    std::string tag;
    explicit Probe(std::string tag) : tag(std::move(tag)) {}
    void Awake() override {
        // Children exist when Awake runs in a scene being built.
        events.push_back(tag + " awake" + (gameObject().Find("Child") ? " with child" : ""));
    }
    void Start() override { events.push_back(tag + " start"); }
    void OnDestroy() override { events.push_back(tag + " destroy"); }
    void OnApplicationPause(bool paused) override { events.push_back(tag + (paused ? " pause" : " resume")); }
    void OnApplicationQuit() override { events.push_back(tag + " quit"); }
};

struct SceneTest : ::testing::Test {
    Engine engine{std::make_unique<ManualClock>()};
    void SetUp() override {
        events.clear();
        engine.RegisterScene("First", [](Scene& scene) {
            GameObject& kept = scene.CreateObject("Kept");
            kept.AddComponent<Probe>("kept");
            // Added after the Probe on purpose: "with child" can appear only if Awake is held back
            // until the whole scene is built.
            kept.CreateChild("Child");
            scene.CreateObject("Gone").AddComponent<Probe>("gone");
        });
        engine.RegisterScene("Second", [](Scene& scene) { scene.CreateObject("New").AddComponent<Probe>("new"); });
    }
};

// The first Tick loads the scene and gives the Awake calls but no Start; those come with the
// second. On the change, the old scene's unmarked object is destroyed before the new one awakes,
// and the surviving object is listed after the new scene's own.
TEST_F(SceneTest, SceneChangeKeepsObjectsMarkedToSurvive) {
    engine.LoadScene("First");
    engine.Tick();
    EXPECT_EQ(events, (std::vector<std::string>{"kept awake with child", "gone awake"}));
    engine.Tick();
    for (Probe* probe : engine.FindObjectsOfType<Probe>())
        if (probe->tag == "kept") engine.DontDestroyOnLoad(probe->gameObject());
    events.clear();
    engine.LoadScene("Second");
    engine.Tick();
    EXPECT_EQ(events, (std::vector<std::string>{"gone destroy", "new awake"}));
    EXPECT_EQ(engine.ActiveSceneName(), "Second");
    std::vector<std::string> tags;
    for (Probe* probe : engine.FindObjectsOfType<Probe>()) tags.push_back(probe->tag);
    EXPECT_EQ(tags, (std::vector<std::string>{"new", "kept"}));
}

TEST_F(SceneTest, FindsChildrenByPathAndSkipsInactiveUnlessAsked) {
    GameObject& root = engine.CreateObject("Root");
    GameObject& bar = root.CreateChild("Bg").CreateChild("ProgressBar");
    EXPECT_EQ(root.Find("Bg/ProgressBar"), &bar);
    EXPECT_EQ(root.Find("Bg/Missing"), nullptr);
    bar.AddComponent<Probe>("bar");
    // Turning off the root is enough to hide bar, two levels down, from the default search.
    root.SetActive(false);
    EXPECT_TRUE(engine.FindObjectsOfType<Probe>().empty());
    EXPECT_EQ(engine.FindObjectsOfType<Probe>(Inactive::Include).size(), 1u);
    EXPECT_FALSE(bar.activeInHierarchy());
}

// Needs no Tick: Awake is called within SetActive(true) itself, not in the next frame.
TEST_F(SceneTest, AwakeWaitsForAnInactiveObjectToBecomeActive) {
    GameObject& object = engine.CreateObject("Later");
    object.SetActive(false);
    object.AddComponent<Probe>("later");
    EXPECT_TRUE(events.empty());
    object.SetActive(true);
    EXPECT_EQ(events, (std::vector<std::string>{"later awake"}));
}

TEST_F(SceneTest, DestroyIsDeferredToTheEndOfTheFrame) {
    GameObject& object = engine.CreateObject("Doomed");
    WeakRef<GameObject> ref(&object);
    object.AddComponent<Probe>("doomed");
    engine.Destroy(object);
    // Still set, because Destroy only marks the object; the reference empties during the Tick
    // below.
    EXPECT_TRUE(ref);
    engine.Tick();
    EXPECT_FALSE(ref);
    EXPECT_EQ(events.back(), "doomed destroy");
}

// Pause and resume reach the component before its Start, which waits for the first frame. Quit
// comes before Run, so Run has to return the given code, 10, and still send the quit event.
TEST_F(SceneTest, AppEventsReachEveryComponentAndQuitEndsTheLoop) {
    engine.CreateObject("A").AddComponent<Probe>("a");
    engine.SendAppEvent(AppEvent::Background);
    engine.SendAppEvent(AppEvent::Foreground);
    engine.Tick();
    engine.Quit(10);
    EXPECT_EQ(engine.Run(), 10);
    EXPECT_EQ(events, (std::vector<std::string>{"a awake", "a pause", "a resume", "a start", "a quit"}));
}

TEST_F(SceneTest, PostedCallbacksAndTimersRunOnTheMainThread) {
    std::vector<int> order;
    engine.PostDelayed(0.5, [&] { order.push_back(2); });
    // Joined at once, so the callback is already queued when the frames begin. It then runs in a
    // frame, ahead of the timer that is due after 0.5 s.
    std::thread([&] { engine.Post([&] { order.push_back(1); }); }).join();
    EXPECT_TRUE(engine.HasPendingWork());
    engine.RunUntil([&] { return order.size() == 2; }, 100);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_FALSE(engine.HasPendingWork());
}

// The watch covers three frames. The first counts 2 ms of work and the second 4 ms, which with the
// 10 ms step makes 14 ms, the longest. The third counts 1 ms; the 50 ms skipped after the closing
// belong to no frame of the watch.
TEST(FrameWatch, CountsEachFramesPartInsideTheWatchWithAndWithoutTheSleep) {
    // Engine time moves by the step at each frame and by Skip within one,
    // as work would.
    auto owned = std::make_unique<ManualClock>(0.010);
    // Taken before the move, since the engine owns the clock from then on; the reference holds
    // while the engine lives.
    ManualClock& clock = *owned;
    Engine engine{std::move(owned)};
    int watch = 0;
    FrameTimes times;
    engine.Tick();
    // Work before the opening is another stage's; 2 ms after it count.
    engine.Post([&] {
        clock.Skip(0.003);
        watch = engine.OpenFrameWatch();
        clock.Skip(0.002);
    });
    engine.Tick();
    // A whole frame of 4 ms of work: 14 ms to the next frame's start.
    engine.Post([&] { clock.Skip(0.004); });
    engine.Tick();
    // The closing frame counts up to the closing.
    engine.Post([&] {
        clock.Skip(0.001);
        times = engine.CloseFrameWatch(watch);
        clock.Skip(0.050);
    });
    engine.Tick();
    engine.Tick();
    EXPECT_EQ(times.frames, 3u);
    EXPECT_NEAR(times.longest, 0.014, 1e-9);
    EXPECT_NEAR(times.longestWork, 0.004, 1e-9);
    // A watch can be closed once: a second closing reports no frames.
    EXPECT_EQ(engine.CloseFrameWatch(watch).frames, 0u);
}

}  // namespace
