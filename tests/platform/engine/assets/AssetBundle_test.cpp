/*
 * Checks the way from bundle text to live objects: parsing into templates, writing them back, and
 * instantiating them with components. The parsing tests need only the text, while the
 * instantiating tests also use the fixture's engine and a registry that turns type names into
 * components. Recorder components note at Awake whether the deepest object was already there,
 * which shows whether the tree was finished before any of its components awoke.
 */
#include "platform/engine/assets/AssetBundle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/Log.h"
#include "platform/engine/Engine.h"

namespace {

using namespace Platform;

// Filled by Recorder and cleared in SetUp, so each test sees only its own entries.
std::vector<std::string> events;

// Records, at Awake, how much of the tree already exists.
struct Recorder : Component {
    explicit Recorder(ComponentFields values) : fields(std::move(values)) {}
    ComponentFields fields;
    // Climbs to the root first, so each object in the tree asks the same question, whatever its
    // depth.
    void Awake() override {
        GameObject* root = &gameObject();
        while (root->parent()) root = root->parent();
        // The first Find guards the second against a null result. A leaf that exists without its
        // Recorder still counts as incomplete.
        bool leafBuilt = root->Find("Body/Leaf") && root->Find("Body/Leaf")->GetComponent<Recorder>();
        events.push_back(gameObject().name() + " awake" + (leafBuilt ? " (tree built)" : " (tree incomplete)"));
    }
};

ComponentRegistry MakeRegistry() {
    ComponentRegistry registry;
    // Called with the new object and the fields from the template. The component belongs to the
    // object, and the pointer returned only refers to it.
    registry.Register("Recorder", [](GameObject& object, const ComponentFields& fields) -> Component* {
        return &object.AddComponent<Recorder>(fields);
    });
    return registry;
}

// Covers the cases the tests need: fields of three JSON types, a tree three levels deep, objects
// with "active" left out, one inactive child, and an object with no components at all.
const char* kBundle = R"({
  "format": "launcher-asset-bundle", "version": 1,
  "objects": [
    {"name": "GameStart", "active": true,
     "components": [{"type": "Recorder", "fields": {"title": "demo", "level": 3, "fast": true}}],
     "children": [
       {"name": "Body", "components": [{"type": "Recorder"}],
        "children": [{"name": "Leaf", "components": [{"type": "Recorder"}]}]},
       {"name": "Hidden", "active": false, "components": [{"type": "Recorder"}]}
     ]},
    {"name": "Other"}
  ]
})";

struct AssetBundleTest : ::testing::Test {
    // Instantiate is given no engine, yet its objects turn up in this one, so the engine must
    // exist before any template is instantiated.
    Engine engine{std::make_unique<ManualClock>()};
    ComponentRegistry registry = MakeRegistry();
    void SetUp() override { events.clear(); }
};

TEST_F(AssetBundleTest, LoadsNamedTemplatesFromBytes) {
    auto bundle = AssetBundle::LoadFromMemory(kBundle);
    ASSERT_TRUE(bundle) << bundle.Error();
    EXPECT_EQ(bundle->GetAllAssetNames(), (std::vector<std::string>{"GameStart", "Other"}));
    const ObjectTemplate* start = bundle->LoadAsset("GameStart");
    ASSERT_NE(start, nullptr);
    // An ASSERT, because the next lines index into the vector.
    ASSERT_EQ(start->components.size(), 1u);
    EXPECT_EQ(start->components[0].type, "Recorder");
    EXPECT_EQ(start->components[0].fields.at("title"), "demo");
    // Field values are kept as text whatever their JSON type: the number 3 becomes "3" and the
    // boolean becomes "true".
    EXPECT_EQ(start->components[0].fields.at("level"), "3");
    EXPECT_EQ(start->components[0].fields.at("fast"), "true");
    ASSERT_EQ(start->children.size(), 2u);
    EXPECT_FALSE(start->children[1].active);
    EXPECT_EQ(bundle->LoadAsset("Missing"), nullptr);
}

TEST_F(AssetBundleTest, SerializedTemplatesLoadBackTheSame) {
    auto bundle = AssetBundle::LoadFromMemory(kBundle);
    ASSERT_TRUE(bundle);
    auto again = AssetBundle::LoadFromMemory(AssetBundle::Serialize(bundle->Objects()));
    ASSERT_TRUE(again);
    // Comparing the two texts covers everything Serialize writes. Something it left out would be
    // missing from both sides, so the next line checks the deepest name on its own.
    EXPECT_EQ(AssetBundle::Serialize(again->Objects()), AssetBundle::Serialize(bundle->Objects()));
    EXPECT_EQ(again->LoadAsset("GameStart")->children[0].children[0].name, "Leaf");
}

TEST_F(AssetBundleTest, LoadsFromAFile) {
    // The process id keeps test runs going on at the same time from sharing a file.
    auto path = std::filesystem::temp_directory_path() / ("bundle_test_" + std::to_string(::getpid()) + ".unity3d");
    std::ofstream(path) << kBundle;
    auto bundle = AssetBundle::LoadFromFile(path.string());
    // Removed before the first ASSERT, so a failure leaves no file behind. The same path then
    // serves as the missing file below.
    std::filesystem::remove(path);
    ASSERT_TRUE(bundle);
    EXPECT_NE(bundle->LoadAsset("Other"), nullptr);
    auto missing = AssetBundle::LoadFromFile(path.string());
    EXPECT_FALSE(missing);
    EXPECT_FALSE(missing.Error().empty());
}

TEST_F(AssetBundleTest, MalformedBundlesAreRefusedWithAReason) {
    struct Case {
        const char* what;
        std::string text;
    };
    // Apart from the first, each text is valid JSON with a single fault, so a refusal points to
    // the rule named beside it.
    std::vector<Case> cases = {
        {"not JSON", "PK\x03\x04 binary"},
        {"other format", R"({"format":"x","version":1,"objects":[]})"},
        {"newer version", R"({"format":"launcher-asset-bundle","version":2,"objects":[]})"},
        {"no objects", R"({"format":"launcher-asset-bundle","version":1})"},
        {"object without name", R"({"format":"launcher-asset-bundle","version":1,"objects":[{"active":true}]})"},
        {"component without type",
         R"({"format":"launcher-asset-bundle","version":1,"objects":[{"name":"A","components":[{}]}]})"},
        {"active not boolean",
         R"({"format":"launcher-asset-bundle","version":1,"objects":[{"name":"A","active":"yes"}]})"},
    };
    for (auto& c : cases) {
        auto bundle = AssetBundle::LoadFromMemory(c.text);
        EXPECT_FALSE(bundle) << c.what;
        EXPECT_FALSE(bundle.Error().empty()) << c.what;
    }
}

TEST_F(AssetBundleTest, AVeryDeepTreeIsRefused) {
    std::string text = R"({"format":"launcher-asset-bundle","version":1,"objects":[)";
    // 200 objects are opened and 200 closed, and the last "]}" closes the list and the bundle. The
    // JSON is well formed, so depth is the reason for the refusal.
    for (int i = 0; i < 200; ++i) text += R"({"name":"n","children":[)";
    for (int i = 0; i < 200; ++i) text += "]}";
    text += "]}";
    EXPECT_FALSE(AssetBundle::LoadFromMemory(text));
}

TEST_F(AssetBundleTest, InstantiateBuildsTheWholeTreeBeforeAnyAwake) {
    auto bundle = AssetBundle::LoadFromMemory(kBundle);
    ASSERT_TRUE(bundle);
    // A null parent makes the new object a root.
    GameObject& root = Instantiate(*bundle->LoadAsset("GameStart"), nullptr, registry);
    EXPECT_EQ(root.name(), "GameStart");
    EXPECT_TRUE(root.activeSelf());
    // Every awake object saw the leaf already built; the inactive child sleeps.
    EXPECT_EQ(events, (std::vector<std::string>{"GameStart awake (tree built)", "Body awake (tree built)",
                                                "Leaf awake (tree built)"}));
    // The fields given in the bundle have passed through the registry's factory into the live
    // component.
    auto* recorder = root.GetComponent<Recorder>();
    ASSERT_NE(recorder, nullptr);
    EXPECT_EQ(recorder->fields.at("title"), "demo");
    GameObject* hidden = root.Find("Hidden");
    ASSERT_NE(hidden, nullptr);
    EXPECT_FALSE(hidden->activeSelf());
    // The component exists and can be fetched, but its Awake has not run because its object is
    // inactive.
    EXPECT_FALSE(hidden->GetComponent<Recorder>()->IsAwake());
    EXPECT_EQ(engine.FindObjectOfType<Recorder>(), recorder);

    // Its components start with the next frame, like any new component.
    engine.Tick();
    EXPECT_TRUE(recorder->IsStarted());
}

TEST_F(AssetBundleTest, UnknownComponentTypesAreLoggedAndSkipped) {
    LogCapture log;
    // The members are name, active flag, components and children. The unknown type stands first,
    // so the Recorder after it shows that the rest of the list is still handled.
    ObjectTemplate object{"Thing", true, {{"NoSuchType", {}}, {"Recorder", {}}}, {}};
    GameObject& made = Instantiate(object, nullptr, registry);
    EXPECT_EQ(made.components().size(), 1u);
    EXPECT_TRUE(log.Contains(LogLevel::Error, "NoSuchType"));
}

TEST_F(AssetBundleTest, AnInactiveTemplateStaysAsleepUntilActivated) {
    ObjectTemplate object{"Sleeper", false, {{"Recorder", {}}}, {}};
    GameObject& made = Instantiate(object, nullptr, registry);
    EXPECT_TRUE(events.empty());
    // Awake runs inside this call, with no tick needed.
    made.SetActive(true);
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(AssetBundleTest, InstantiatesUnderAParent) {
    GameObject& parent = engine.CreateObject("Parent");
    ObjectTemplate object{"Child", true, {{"Recorder", {}}}, {}};
    // The template itself names no parent, so the same template can be placed under any object.
    GameObject& made = Instantiate(object, &parent, registry);
    EXPECT_EQ(made.parent(), &parent);
    EXPECT_EQ(parent.Find("Child"), &made);
}

}  // namespace
