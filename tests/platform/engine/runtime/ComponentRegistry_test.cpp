#include "platform/engine/runtime/ComponentRegistry.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/base/Log.h"
#include "platform/engine/Engine.h"

namespace {

using namespace Platform;

struct Tagged : Component {
    explicit Tagged(std::string value) : tag(std::move(value)) {}
    std::string tag;
};

ComponentRegistry::Factory MakeTagged(std::string prefix) {
    return [prefix](GameObject& object, const ComponentFields& fields) -> Component* {
        auto it = fields.find("tag");
        return &object.AddComponent<Tagged>(prefix + (it == fields.end() ? "" : it->second));
    };
}

TEST(ComponentRegistryTest, CreatesRegisteredTypesByNameWithTheirFields) {
    Engine engine{std::make_unique<ManualClock>()};
    ComponentRegistry registry;
    EXPECT_FALSE(registry.Register("Tagged", MakeTagged("first:")));
    GameObject& object = engine.CreateObject("Holder");
    auto* made = dynamic_cast<Tagged*>(registry.Create("Tagged", object, {{"tag", "x"}}));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->tag, "first:x");
    EXPECT_EQ(object.GetComponent<Tagged>(), made);
}

TEST(ComponentRegistryTest, ALaterRegistrationReplacesTheEarlierOne) {
    Engine engine{std::make_unique<ManualClock>()};
    ComponentRegistry registry;
    registry.Register("Tagged", MakeTagged("old:"));
    EXPECT_TRUE(registry.Register("Tagged", MakeTagged("new:")));
    GameObject& object = engine.CreateObject("Holder");
    auto* made = dynamic_cast<Tagged*>(registry.Create("Tagged", object));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->tag, "new:");
    EXPECT_EQ(registry.TypeNames(), std::vector<std::string>{"Tagged"});
}

TEST(ComponentRegistryTest, UnknownAndFailingTypesGiveNoComponent) {
    Engine engine{std::make_unique<ManualClock>()};
    LogCapture log;
    ComponentRegistry registry;
    registry.Register("Throws", [](GameObject&, const ComponentFields&) -> Component* {
        throw std::runtime_error("broken factory");
    });
    GameObject& object = engine.CreateObject("Holder");
    EXPECT_EQ(registry.Create("Missing", object), nullptr);
    EXPECT_EQ(registry.Create("Throws", object), nullptr);
    EXPECT_TRUE(object.components().empty());
    EXPECT_TRUE(log.Contains(LogLevel::Error, "broken factory"));
}

}  // namespace
