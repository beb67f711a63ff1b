#include "wechat/Singleton.h"

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

#include "platform/base/Clock.h"
#include "platform/base/Log.h"
#include "wechat/WxSDK.h"

namespace game {

// A singleton of the game's own, in a namespace, to show the full name.
class Board : public Singleton<Board> {
public:
    int awakeCount = 0;

protected:
    void Awake() override {
        Singleton::Awake();
        if (m_instance.Get() == this) ++awakeCount;
    }
};

}  // namespace game

namespace {

using namespace Platform;

static_assert(std::is_default_constructible_v<WxTools>);
static_assert(std::is_default_constructible_v<WxAudio>);
static_assert(std::is_base_of_v<Singleton<WxSDK>, WxSDK>);

struct WxSingletonTest : ::testing::Test {
    Engine engine{std::make_unique<ManualClock>()};
    LogCapture log;
};

TEST_F(WxSingletonTest, AMissingInstanceLivesOnAnObjectNamedByItsTypeAlone) {
    WxSDK* sdk = WxSDK::Instance();
    ASSERT_NE(sdk, nullptr);
    EXPECT_EQ(sdk->gameObject().name(), "WxSDK");
    EXPECT_TRUE(engine.IsKeptAcrossScenes(sdk->gameObject()));
    EXPECT_EQ(WxSDK::Instance(), sdk);
    EXPECT_EQ(
        log.Texts(LogLevel::Info),
        std::vector<std::string>{"[Singleton] An instance of WxSDK is needed in the scene, so 'WxSDK' was created with "
                                 "DontDestroyOnLoad."});
}

TEST_F(WxSingletonTest, TheFullTypeNameIncludesTheNamespace) {
    game::Board* board = game::Board::Instance();
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->gameObject().name(), "game::Board");
    EXPECT_EQ(board->awakeCount, 1);
}

TEST_F(WxSingletonTest, APlacedInstanceIsFoundAndALaterDuplicateDestroysItself) {
    engine.RegisterScene("Load", [](Scene& scene) { scene.CreateObject("Placed").AddComponent<game::Board>(); });
    engine.LoadScene("Load");
    engine.Tick();
    game::Board* placed = game::Board::Instance();
    ASSERT_NE(placed, nullptr);
    EXPECT_EQ(placed->gameObject().name(), "Placed");
    EXPECT_TRUE(engine.IsKeptAcrossScenes(placed->gameObject()));
    engine.LoadScene("Load");
    engine.Tick();
    EXPECT_EQ(game::Board::Instance(), placed);
    EXPECT_EQ(engine.FindObjectsOfType<game::Board>(Inactive::Include).size(), 1u);
    EXPECT_TRUE(log.Texts(LogLevel::Error).empty());
    EXPECT_TRUE(log.Texts(LogLevel::Info).empty());
}

TEST_F(WxSingletonTest, TwoPlacedInstancesLogTheErrorAndTheFirstIsUsed) {
    engine.RegisterScene("Load", [](Scene& scene) {
        scene.CreateObject("First").AddComponent<game::Board>();
        scene.CreateObject("Second").AddComponent<game::Board>();
    });
    engine.LoadScene("Load");
    engine.Tick();
    EXPECT_EQ(log.Texts(LogLevel::Error),
              std::vector<std::string>{"[Singleton] Something went really wrong  - there should never be more than 1 "
                                       "singleton! Reopening the scene might fix it."});
    EXPECT_EQ(game::Board::Instance()->gameObject().name(), "First");
    engine.Tick();
    EXPECT_EQ(engine.FindObjectsOfType<game::Board>(Inactive::Include).size(), 1u);
}

}  // namespace
