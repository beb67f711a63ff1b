#include <gtest/gtest.h>

#include <cmath>

#include "platform/engine/Engine.h"
#include "platform/engine/render/Renderer.h"
#include "platform/engine/ui/RectTransform.h"
#include "platform/engine/ui/UiCanvas.h"
#include "platform/engine/ui/UiPainter.h"
#include "platform/engine/ui/Widgets.h"
#include "platform/os/font/FontFace.h"
#include "platform/os/font/FontLocator.h"

namespace {

using namespace Platform;

const Color Green{0, 1, 0, 1};
const Color32 Green32{0, 255, 0, 255};
const Color32 Black32{0, 0, 0, 255};

struct UiTest : ::testing::Test {
    Engine engine{std::make_unique<ManualClock>(0.1)};
    Renderer& renderer = engine.Extension<Renderer>();
    UiCanvas& canvas = engine.Extension<UiCanvas>();

    void SetUp() override { renderer.SetResolution(720, 1280); }

    // A box of the size centred at the point of the screen (reference pixels).
    GameObject& Box(GameObject& parent, Vector2 centre, Vector2 size, Color color) {
        GameObject& object = parent.CreateChild("box");
        RectTransform::PlaceBox(object, {0, 0}, size, centre);
        object.AddComponent<Image>().color = color;
        return object;
    }
    GameObject& Root() { return engine.CreateObject("root"); }

    // Pixels of the colour on the screen row (rows from the bottom).
    int CountOnRow(int row, Color32 color) const {
        int count = 0;
        for (int x = 0; x < renderer.ScreenWidth(); ++x) count += renderer.Screen().GetPixel(x, row) == color;
        return count;
    }
    int CountOnColumn(int column, Color32 color) const {
        int count = 0;
        for (int y = 0; y < renderer.ScreenHeight(); ++y) count += renderer.Screen().GetPixel(column, y) == color;
        return count;
    }
};

TEST_F(UiTest, TheProgressBarsFilledWidthFollowsTheFillAmount) {
    GameObject& bar = Box(Root(), {360, 220}, {600, 24}, Green);
    Image& image = *bar.GetComponent<Image>();
    for (float fill : {0.0f, 0.1f, 0.25f, 0.5f, 0.73f, 1.0f}) {
        image.fillAmount = fill;
        engine.Tick();
        int filled = CountOnRow(220, Green32);
        EXPECT_NEAR(filled, 600 * fill, 1.0) << fill;
        // It grows from the bar's left end.
        if (fill > 0) {
            EXPECT_EQ(renderer.Screen().GetPixel(60, 220), Green32) << fill;
        }
    }
    // Out of range fills are held to the bar.
    image.fillAmount = 7;
    engine.Tick();
    EXPECT_EQ(CountOnRow(220, Green32), 600);
    image.fillAmount = -1;
    engine.Tick();
    EXPECT_EQ(CountOnRow(220, Green32), 0);
}

TEST_F(UiTest, AStillInterfaceIsNotDrawnAgainAndAnyChangeIsDrawnOnItsFrame) {
    GameObject& root = Root();
    GameObject& bar = Box(root, {360, 220}, {600, 24}, Green);
    Image& image = *bar.GetComponent<Image>();
    engine.Tick();
    size_t drawn = renderer.FramesDrawn();
    engine.RunFrames(5);
    EXPECT_EQ(renderer.FramesDrawn(), drawn);
    EXPECT_FALSE(renderer.DrewThisFrame());

    struct Change {
        const char* what;
        std::function<void()> apply;
    } changes[] = {
        {"fill", [&] { image.fillAmount = 0.5f; }},
        {"colour",
         [&] {
             image.color = Color{1, 0, 0, 1};
         }},
        {"scale",
         [&] {
             bar.localScale = Vector3{0.5f, 0.5f, 1};
         }},
        {"hidden", [&] { bar.SetActive(false); }},
        {"shown", [&] { bar.SetActive(true); }},
        {"group alpha", [&] { root.AddComponent<CanvasGroup>().alpha = 0.5f; }},
    };
    for (const Change& change : changes) {
        change.apply();
        engine.Tick();
        EXPECT_TRUE(renderer.DrewThisFrame()) << change.what;
        EXPECT_EQ(renderer.FramesDrawn(), ++drawn) << change.what;
        engine.Tick();
        EXPECT_EQ(renderer.FramesDrawn(), drawn) << change.what;
    }
    // What went from the screen is gone from it.
    bar.SetActive(false);
    engine.Tick();
    EXPECT_EQ(CountOnRow(220, Color32::From(Color{1, 0, 0, 1})), 0);
}

TEST_F(UiTest, ScaleShrinksAboutTheCentreAndAlphaBlendsOverWhatIsBelow) {
    GameObject& root = Root();
    GameObject& box = Box(root, {360, 640}, {200, 100}, Color{1, 1, 1, 1});
    box.localScale = Vector3{0.5f, 0.5f, 1};
    engine.Tick();
    const Color32 white{255, 255, 255, 255};
    EXPECT_EQ(CountOnRow(640, white), 100);
    EXPECT_EQ(CountOnColumn(360, white), 50);
    EXPECT_EQ(renderer.Screen().GetPixel(310, 640), white);
    EXPECT_EQ(renderer.Screen().GetPixel(409, 640), white);
    EXPECT_EQ(renderer.Screen().GetPixel(305, 640), Black32);

    // Image alpha times the group's: a quarter of white over black.
    box.GetComponent<Image>()->color.a = 0.5f;
    root.AddComponent<CanvasGroup>().alpha = 0.5f;
    engine.Tick();
    Color32 pixel = renderer.Screen().GetPixel(360, 640);
    EXPECT_NEAR(pixel.r, 64, 1);
    EXPECT_EQ(pixel.r, pixel.g);
    root.GetComponent<CanvasGroup>()->alpha = 0;
    engine.Tick();
    EXPECT_EQ(renderer.Screen().GetPixel(360, 640), Black32);
}

TEST_F(UiTest, AnchorsFitTheReferenceLayoutToASmallerScreen) {
    renderer.SetResolution(360, 640);
    GameObject& root = Root();
    GameObject& strip = root.CreateChild("strip");
    RectTransform::Place(strip, {0, 0}, {1, 0}, {0, 0}, {0, 100});
    strip.AddComponent<Image>().color = Green;
    Box(root, {360, 640}, {200, 100}, Color{1, 1, 1, 1});
    engine.Tick();
    // The stretched strip reaches both edges, 100 reference pixels high: 50.
    EXPECT_EQ(CountOnRow(10, Green32), 360);
    EXPECT_EQ(CountOnColumn(10, Green32), 50);
    // The box is centred at half size.
    EXPECT_EQ(CountOnRow(320, Color32{255, 255, 255, 255}), 100);
}

TEST_F(UiTest, AClickReachesTheTopmostButtonAndAShadeAboveItKeepsItAway) {
    GameObject& root = Root();
    root.AddComponent<Canvas>().sortingOrder = 0;
    GameObject& buttonObject = Box(root, {200, 1000}, {200, 80}, Green);
    Button& button = buttonObject.AddComponent<Button>();
    GameObject& caption = buttonObject.CreateChild("Text");
    caption.AddComponent<Text>().text = "确定";
    int clicks = 0;
    button.AddListener([&] { ++clicks; });
    engine.Tick();
    // Window points count from the top.
    EXPECT_EQ(canvas.ButtonAtScreenPoint(200, 1280 - 1000), &button);
    EXPECT_EQ(canvas.ButtonAtScreenPoint(10, 10), nullptr);

    GameObject& shade = engine.CreateObject("shade");
    shade.AddComponent<Canvas>().sortingOrder = 10;
    shade.AddComponent<Image>().color = Color{0, 0, 0, 0.5f};
    EXPECT_EQ(canvas.ButtonAtScreenPoint(200, 1280 - 1000), nullptr);
    shade.GetComponent<Image>()->raycastTarget = false;
    EXPECT_EQ(canvas.ButtonAtScreenPoint(200, 1280 - 1000), &button);
    shade.SetActive(false);
    buttonObject.SetActive(false);
    EXPECT_EQ(canvas.ButtonAtScreenPoint(200, 1280 - 1000), nullptr);
    EXPECT_EQ(clicks, 0);
}

TEST_F(UiTest, TheInterfaceIsOnTheScreenButNotInACamerasImage) {
    GameObject& cameraObject = engine.CreateObject("Camera");
    Camera& camera = cameraObject.AddComponent<Camera>();
    camera.backgroundColor = Color{0, 0, 1, 1};
    Color32 seen{};
    camera.AddPostRenderHook([&](const RenderTexture& source, RenderTexture& destination) {
        seen = source.GetPixel(360, 220);
        Graphics::Blit(source, destination);
    });
    Box(Root(), {360, 220}, {600, 24}, Green);
    engine.Tick();
    EXPECT_EQ(seen, (Color32{0, 0, 255, 255}));
    EXPECT_EQ(renderer.Screen().GetPixel(360, 220), Green32);
    EXPECT_EQ(renderer.Screen().GetPixel(360, 600), (Color32{0, 0, 255, 255}));
    // With a camera the screen is drawn every frame, the interface with it.
    size_t drawn = renderer.FramesDrawn();
    engine.Tick();
    EXPECT_EQ(renderer.FramesDrawn(), drawn + 1);
    EXPECT_EQ(renderer.Screen().GetPixel(360, 220), Green32);
}

struct TextTest : UiTest {
    void SetUp() override {
        UiTest::SetUp();
        auto path = FontLocator::FindChineseFont();
        if (!path) GTEST_SKIP() << "no Chinese font installed (apt-get install fonts-wqy-microhei)";
        auto font = FontFace::Open(*path);
        ASSERT_TRUE(font) << font.Error();
        canvas.SetFont(std::move(*font));
    }
    GameObject& Label(const std::string& content, Vector2 centre, Vector2 size, TextAlignment alignment) {
        GameObject& object = Root().CreateChild("label");
        RectTransform::PlaceBox(object, {0, 0}, size, centre);
        Text& text = object.AddComponent<Text>();
        text.text = content;
        text.fontSize = 30;
        text.alignment = alignment;
        return object;
    }
    // The rows and columns that hold ink: x0, y0, x1, y1 (inclusive).
    std::array<int, 4> InkBounds() const {
        std::array<int, 4> bounds{100000, 100000, -1, -1};
        for (int y = 0; y < renderer.ScreenHeight(); ++y)
            for (int x = 0; x < renderer.ScreenWidth(); ++x)
                if (renderer.Screen().GetPixel(x, y).r > 100) {
                    bounds[0] = std::min(bounds[0], x);
                    bounds[1] = std::min(bounds[1], y);
                    bounds[2] = std::max(bounds[2], x);
                    bounds[3] = std::max(bounds[3], y);
                }
        return bounds;
    }
};

TEST_F(TextTest, TextIsDrawnInsideItsRectangleAsAligned) {
    GameObject& label = Label("检测游戏更新", {360, 640}, {600, 60}, TextAlignment::Center);
    engine.Tick();
    auto centred = InkBounds();
    ASSERT_GE(centred[2], 0) << "no ink";
    EXPECT_NEAR((centred[0] + centred[2]) / 2.0, 360, 4);
    EXPECT_GE(centred[1], 610);
    EXPECT_LE(centred[3], 670);
    EXPECT_NEAR(centred[2] - centred[0], 6 * 30, 12);

    label.GetComponent<Text>()->alignment = TextAlignment::Left;
    engine.Tick();
    auto left = InkBounds();
    EXPECT_NEAR(left[0], 60, 4);
    label.GetComponent<Text>()->alignment = TextAlignment::Right;
    engine.Tick();
    auto right = InkBounds();
    EXPECT_NEAR(right[2], 660, 4);
}

TEST_F(TextTest, ALongTextWrapsAtTheRectanglesWidthIntoLinesCentredTogether) {
    GameObject& label = Label("检查到有资源文件需要更新，资源大小约为1MB,是否进行更新？", {360, 640}, {300, 400},
                              TextAlignment::Center);
    engine.Tick();
    auto bounds = InkBounds();
    EXPECT_LE(bounds[2] - bounds[0], 300);
    EXPECT_GT(bounds[3] - bounds[1], 3 * 30);  // several lines
    EXPECT_NEAR((bounds[1] + bounds[3]) / 2.0, 640, 20);

    FontFace& font = *canvas.Font();
    auto lines = UiPainter::WrapLines(font, U"hello wonderful world", 30, 200);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), U"hello");  // words stay whole
    EXPECT_EQ(UiPainter::WrapLines(font, U"a\nb", 30, 500), (std::vector<std::u32string>{U"a", U"b"}));
    (void)label;
}

}  // namespace
