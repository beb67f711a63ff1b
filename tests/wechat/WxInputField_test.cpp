/*
 * Checks which InputField a WxInputField picks up when it is added to an object, and that its
 * keyboard flag starts false. Each test builds a small object tree in a fresh engine, adds the
 * component last, and reads its private members through the inspector without stepping a frame, so
 * the lookup must finish within AddComponent.
 */
#include "wechat/WxInputField.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/base/Clock.h"
#include "platform/engine/Engine.h"
#include "platform/engine/ui/Widgets.h"

// Reads the component's private state for the tests.
class WxInputFieldInspector {
public:
    static Platform::InputField* Input(const WxInputField& field) { return field.input.Get(); }
    static bool IsShowKeyboard(const WxInputField& field) { return field.isShowKeyboard; }
};

namespace {

using namespace Platform;

struct WxInputFieldTest : ::testing::Test {
    Engine engine{std::make_unique<ManualClock>()};
};

TEST_F(WxInputFieldTest, TakesTheInputFieldOnItsOwnObjectWhenCreated) {
    GameObject& object = engine.CreateObject("NameInput");
    InputField& input = object.AddComponent<InputField>();
    GameObject& child = object.CreateChild("Other");
    child.AddComponent<InputField>();
    WxInputField& field = object.AddComponent<WxInputField>();
    EXPECT_EQ(WxInputFieldInspector::Input(field), &input);
    EXPECT_FALSE(WxInputFieldInspector::IsShowKeyboard(field));
}

TEST_F(WxInputFieldTest, AnObjectWithoutAnInputFieldLeavesItEmpty) {
    GameObject& object = engine.CreateObject("Bare");
    // The only InputField sits on a child, so a lookup that also searched children would fail
    // here.
    object.CreateChild("Child").AddComponent<InputField>();
    WxInputField& field = object.AddComponent<WxInputField>();
    EXPECT_EQ(WxInputFieldInspector::Input(field), nullptr);
    EXPECT_FALSE(WxInputFieldInspector::IsShowKeyboard(field));
}

}  // namespace
