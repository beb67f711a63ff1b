/*
 * Checks how a singleton component comes to exist: made on demand, found in a scene, or placed
 * twice. Each test asks for the instance through the static accessor and then counts the
 * components in the engine, so that both the choice of instance and the removal of duplicates are
 * seen. Scenes are built during a tick, so a test ticks after loading before it asks for the
 * instance.
 */
#include "launch/Singleton.h"

#include <gtest/gtest.h>

#include "platform/base/Log.h"

namespace {

using namespace Platform;

class Counter : public Framework::Inner::Singleton<Counter> {
public:
    int awakeCount = 0;

protected:
    void Awake() override {
        Singleton::Awake();
        // A duplicate is awoken too before it goes; the check counts only the component that
        // became the instance.
        if (IsRegisteredInstance()) ++awakeCount;
    }
};

struct SingletonTest : ::testing::Test {
    Engine engine{std::make_unique<ManualClock>()};
    LogCapture log;
};

TEST_F(SingletonTest, CreatesOneKeptInstanceWhenNoneIsInTheScene) {
    Counter* counter = Counter::Instance();
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->gameObject().name(), "(singleton) (anonymous namespace)::Counter");
    EXPECT_TRUE(engine.IsKeptAcrossScenes(counter->gameObject()));
    EXPECT_EQ(counter->awakeCount, 1);
    EXPECT_EQ(Counter::Instance(), counter);
    ASSERT_EQ(log.Texts(LogLevel::Info).size(), 1u);
    // Finding the text at position 0 is a test for the start of the message; the rest may vary.
    EXPECT_EQ(log.Texts(LogLevel::Info)[0].rfind("[Singleton] An instance of (anonymous namespace)::Counter", 0), 0u);
}

TEST_F(SingletonTest, FindsThePlacedInstanceAndALaterDuplicateDestroysItself) {
    engine.RegisterScene("Load", [](Scene& scene) { scene.CreateObject("Placed").AddComponent<Counter>(); });
    engine.LoadScene("Load");
    // Without this tick the scene would still be empty, and the accessor would create an instance
    // of its own.
    engine.Tick();
    Counter* placed = Counter::Instance();
    ASSERT_NE(placed, nullptr);
    EXPECT_EQ(placed->gameObject().name(), "Placed");
    engine.LoadScene("Load");  // a second load brings a duplicate
    engine.Tick();
    EXPECT_EQ(Counter::Instance(), placed);
    // Inactive objects are included, so a duplicate that was merely switched off would still be
    // counted.
    EXPECT_EQ(engine.FindObjectsOfType<Counter>(Inactive::Include).size(), 1u);
    EXPECT_TRUE(log.Texts(LogLevel::Error).empty());
}

TEST_F(SingletonTest, TwoPlacedObjectsLogTheErrorAndTheFirstIsUsed) {
    engine.RegisterScene("Load", [](Scene& scene) {
        scene.CreateObject("First").AddComponent<Counter>();
        scene.CreateObject("Second").AddComponent<Counter>();
    });
    engine.LoadScene("Load");
    engine.Tick();
    // Building the scene logs this by itself, once, before the test has asked for the instance.
    EXPECT_EQ(log.Texts(LogLevel::Error),
              std::vector<std::string>{"[Singleton] Something went really wrong  - there should never be more than 1 "
                                       "singleton! Reopening the scene might fix it."});
    EXPECT_EQ(Counter::Instance()->gameObject().name(), "First");
    engine.Tick();  // the duplicate destroyed itself at its creation
    EXPECT_EQ(engine.FindObjectsOfType<Counter>(Inactive::Include).size(), 1u);
}

}  // namespace
