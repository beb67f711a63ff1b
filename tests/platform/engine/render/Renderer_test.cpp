/*
 * Renders tiny images without a window and checks single pixels of the screen, of render textures
 * and of encoded files. The fixture joins an Engine to its Renderer with a screen of 8 x 6, and a
 * Tick draws what the cameras, rectangles and hooks put there. Tests then look at Screen(), copy
 * through ReadPixels, or ask for a screenshot and decode the file. Coordinates start at the bottom
 * left, while the rows of a PNG start at the top. The active render texture is static, so a test
 * that sets one has to clear it or let it be destroyed.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/base/Log.h"
#include "platform/engine/Engine.h"
#include "platform/engine/render/Renderer.h"
#include "platform/os/fs/FileSystem.h"
#include "platform/os/image/PngCodec.h"

namespace {

using namespace Platform;

// Components take colors as floats from 0 to 1, while images are read back as bytes, hence each
// color in both forms.
constexpr Color Red{1, 0, 0, 1};
constexpr Color Blue{0, 0, 1, 1};
constexpr Color Green{0, 1, 0, 1};
const Color32 Red32{255, 0, 0, 255};
const Color32 Blue32{0, 0, 255, 255};
const Color32 Green32{0, 255, 0, 255};
const Color32 Black32{0, 0, 0, 255};

struct RenderTest : ::testing::Test {
    // The process id and the test's name keep tests that run at the same time out of each other's
    // folders, which TearDown deletes whole.
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("launcher-render-" + std::to_string(::getpid()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    Engine engine{std::make_unique<ManualClock>(0.1)};
    Renderer& renderer = engine.Extension<Renderer>();

    void SetUp() override {
        std::filesystem::create_directories(folder);
        // Screenshots are written below this folder, so it has to be set before a test asks for
        // one.
        engine.App().persistentDataPath = folder.string();
        renderer.SetResolution(8, 6);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    Camera& MakeCamera(Color background) {
        auto& camera = engine.CreateObject("Camera").AddComponent<Camera>();
        camera.backgroundColor = background;
        return camera;
    }
    void AddRect(Rect rect, Color color, FilledRect::Layer layer) {
        engine.CreateObject("rect").AddComponent<FilledRect>(rect, color, layer);
    }
};

TEST_F(RenderTest, TheScreenIsBlackWithoutCamerasAndTheCamerasBackgroundWithOne) {
    engine.Tick();
    EXPECT_EQ(renderer.Screen().GetPixel(3, 3), Black32);
    MakeCamera(Blue);
    engine.Tick();
    EXPECT_EQ(renderer.Screen().GetPixel(0, 0), Blue32);
    // (7, 5) is the corner opposite (0, 0), so the background has to fill the screen to its edges.
    EXPECT_EQ(renderer.Screen().GetPixel(7, 5), Blue32);
}

TEST_F(RenderTest, TheScreenIsDrawnAgainOnlyWhileSomethingOnItCanChange) {
    engine.Tick();
    // Counted after a first frame, so that drawing the initial screen doesn't disturb the
    // comparison.
    size_t drawn = renderer.FramesDrawn();
    engine.RunFrames(3);
    EXPECT_EQ(renderer.FramesDrawn(), drawn);
    // A camera draws every frame.
    auto& camera = MakeCamera(Blue);
    engine.RunFrames(3);
    EXPECT_EQ(renderer.FramesDrawn(), drawn + 3);
    EXPECT_EQ(renderer.Screen().GetPixel(3, 3), Blue32);
    // The frame after the last camera went clears it; then the screen is kept.
    engine.Destroy(camera.gameObject());
    engine.RunFrames(3);
    EXPECT_EQ(renderer.Screen().GetPixel(3, 3), Black32);
    // Counted anew, because the frame that cleared the screen was itself drawn.
    drawn = renderer.FramesDrawn();
    engine.RunFrames(3);
    EXPECT_EQ(renderer.FramesDrawn(), drawn);
    // A new resolution is drawn at once.
    renderer.SetResolution(4, 4);
    engine.Tick();
    EXPECT_EQ(renderer.FramesDrawn(), drawn + 1);
}

// A screen nobody sees is painted when something reads it, not in every
// frame that changes it; what is read is the picture of that moment.
TEST_F(RenderTest, AnUnseenScreenIsPaintedOnlyWhenRead) {
    renderer.SetUnseen(true);
    engine.Tick();
    size_t drawn = renderer.FramesDrawn();
    auto& camera = MakeCamera(Blue);
    engine.RunFrames(3);
    EXPECT_EQ(renderer.FramesDrawn(), drawn);
    // The read itself paints. Three frames went by undrawn and the count goes up by one here; the
    // second read finds nothing changed and paints nothing.
    EXPECT_EQ(renderer.Screen().GetPixel(3, 3), Blue32);
    EXPECT_EQ(renderer.FramesDrawn(), drawn + 1);
    EXPECT_EQ(renderer.Screen().GetPixel(3, 3), Blue32);
    EXPECT_EQ(renderer.FramesDrawn(), drawn + 1);
    camera.backgroundColor = Red;
    engine.Tick();
    Texture2D read(8, 6);
    // Reading the screen into a texture counts as a read too, so it must bring the new red and not
    // the blue painted earlier.
    read.ReadPixels(Rect{0, 0, 8, 6}, 0, 0);
    EXPECT_EQ(read.GetPixel(3, 3), Red32);
    // A capture is painted for.
    camera.backgroundColor = Green;
    engine.Tick();
    ScreenCapture::CaptureScreenshot("Unseen.png");
    engine.Tick();
    auto bytes = FileSystem::ReadAllBytes((folder / "Unseen.png").string());
    ASSERT_TRUE(bytes);
    Texture2D shot(1, 1);
    ASSERT_TRUE(shot.LoadImage(*bytes));
    EXPECT_EQ(shot.GetPixel(3, 3), Green32);
}

// The overlay rectangle covers x 6 to 7 and y 4 to 5. At (7, 5) the hook therefore still sees the
// camera's blue, while the finished screen shows green there: the overlay is drawn after the
// hooks.
TEST_F(RenderTest, TheCameraImageHoldsTheSceneButNotTheOverlayWhichTheScreenHolds) {
    auto& camera = MakeCamera(Blue);
    AddRect({0, 0, 2, 2}, Red, FilledRect::Layer::Scene);
    AddRect({6, 4, 2, 2}, Green, FilledRect::Layer::Overlay);
    Color32 seenScene{}, seenOverlaySpot{};
    camera.AddPostRenderHook([&](const RenderTexture& source, RenderTexture& destination) {
        seenScene = source.GetPixel(1, 1);
        seenOverlaySpot = source.GetPixel(7, 5);
        // What a hook leaves in the destination is what goes on to the screen, so a hook that only
        // looks has to copy the source across.
        Graphics::Blit(source, destination);
    });
    engine.Tick();
    EXPECT_EQ(seenScene, Red32);
    EXPECT_EQ(seenOverlaySpot, Blue32);
    EXPECT_EQ(renderer.Screen().GetPixel(1, 1), Red32);
    EXPECT_EQ(renderer.Screen().GetPixel(7, 5), Green32);
    EXPECT_EQ(renderer.Screen().GetPixel(2, 2), Blue32);
}

TEST_F(RenderTest, WhatTheHookWritesReachesTheScreenAndHooksChainInOrder) {
    auto& camera = MakeCamera(Blue);
    int first = camera.AddPostRenderHook([](const RenderTexture&, RenderTexture& destination) {
        destination.Fill({255, 0, 0, 255});
    });
    // Its source is what the first hook wrote, so red comes through at (4, 4). Once that hook is
    // removed, the source is the camera's image again and the same pixel turns blue.
    camera.AddPostRenderHook([](const RenderTexture& source, RenderTexture& destination) {
        Graphics::Blit(source, destination);
        destination.SetPixel(0, 0, {0, 255, 0, 255});
    });
    engine.Tick();
    EXPECT_EQ(renderer.Screen().GetPixel(0, 0), Green32);
    EXPECT_EQ(renderer.Screen().GetPixel(4, 4), Red32);
    camera.RemovePostRenderHook(first);
    engine.Tick();
    EXPECT_EQ(renderer.Screen().GetPixel(4, 4), Blue32);
}

TEST_F(RenderTest, ReadPixelsTakesTheActiveRenderTextureOrElseTheScreen) {
    MakeCamera(Blue);
    engine.Tick();
    RenderTexture target(4, 4);
    target.Fill({10, 20, 30, 255});
    target.SetPixel(1, 2, {1, 2, 3, 255});

    Texture2D fromTarget(2, 2, TextureFormat::RGB24);
    RenderTexture::SetActive(&target);
    // Copies a block of 2 x 2 that starts at (1, 2) in the target to (0, 0) in the texture, so the
    // marked pixel lands on (0, 0) and the target's (2, 3) on (1, 1).
    fromTarget.ReadPixels({1, 2, 2, 2}, 0, 0);
    // Without this, the read further down would take the target again and not the screen.
    RenderTexture::SetActive(nullptr);
    EXPECT_EQ(fromTarget.GetPixel(0, 0), (Color32{1, 2, 3, 255}));
    EXPECT_EQ(fromTarget.GetPixel(1, 1), (Color32{10, 20, 30, 255}));

    Texture2D fromScreen(3, 3, TextureFormat::RGB24);
    fromScreen.ReadPixels({0, 0, 3, 3}, 0, 0);
    EXPECT_EQ(fromScreen.GetPixel(2, 2), Blue32);
}

TEST_F(RenderTest, ReadPixelsLeavesOutWhatLiesOutsideEitherImage) {
    RenderTexture source(4, 4);
    source.Fill({50, 50, 50, 255});
    RenderTexture::SetActive(&source);
    Texture2D texture(4, 4, TextureFormat::RGB24);
    // The source has pixels from (2, 2) to (3, 3), and they land on (1, 1) to (2, 2). The
    // texture's corners (0, 0) and (3, 3) stay black.
    texture.ReadPixels({2, 2, 10, 10}, 1, 1);  // only 2 x 2 exist, and 3 x 3 fit
    texture.ReadPixels({0, 0, -3, 2}, 0, 0);   // nothing
    RenderTexture::SetActive(nullptr);
    EXPECT_EQ(texture.GetPixel(0, 0), (Color32{0, 0, 0, 255}));
    EXPECT_EQ(texture.GetPixel(1, 1), (Color32{50, 50, 50, 255}));
    EXPECT_EQ(texture.GetPixel(2, 2), (Color32{50, 50, 50, 255}));
    EXPECT_EQ(texture.GetPixel(3, 3), (Color32{0, 0, 0, 255}));
}

// The destructor has to clear the static pointer, or later reads would go to a texture that no
// longer exists.
TEST_F(RenderTest, ADestroyedActiveRenderTextureStopsBeingActive) {
    {
        RenderTexture target(2, 2);
        RenderTexture::SetActive(&target);
    }
    EXPECT_EQ(RenderTexture::Active(), nullptr);
}

TEST_F(RenderTest, PngOfATextureKeepsItsBottomRowAtTheBottom) {
    Texture2D texture(3, 2, TextureFormat::RGBA32);
    texture.SetPixel(0, 0, {255, 0, 0, 255});  // bottom left
    texture.SetPixel(2, 1, {0, 0, 255, 128});  // top right
    auto png = texture.EncodeToPNG();
    auto bitmap = PngCodec::Decode(png);
    ASSERT_TRUE(bitmap);
    // A file's first row is the picture's top.
    EXPECT_EQ(bitmap->pixels[(0 * 3 + 2) * 4 + 2], 255);
    // The index is (row * width + column) * 4 + channel. The red pixel at the bottom left is in
    // the file's second row, so its red byte is at (1 * 3 + 0) * 4 + 0 = 12; the blue byte of the
    // top right pixel is at 10.
    EXPECT_EQ(bitmap->pixels[(1 * 3 + 0) * 4 + 0], 255);

    // Begins with another size and format to show that LoadImage replaces both; the alpha of 128
    // survives because the format becomes RGBA32.
    Texture2D loaded(1, 1, TextureFormat::RGB24);
    ASSERT_TRUE(loaded.LoadImage(png));
    EXPECT_EQ(loaded.width(), 3);
    EXPECT_EQ(loaded.height(), 2);
    EXPECT_EQ(loaded.format(), TextureFormat::RGBA32);
    EXPECT_EQ(loaded.GetPixel(0, 0), (Color32{255, 0, 0, 255}));
    EXPECT_EQ(loaded.GetPixel(2, 1), (Color32{0, 0, 255, 128}));
}

TEST_F(RenderTest, LoadImageTakesJpegAsRgbAndRefusesOtherBytesUnchanged) {
    Texture2D texture(4, 4, TextureFormat::RGB24);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) texture.SetPixel(x, y, {200, 200, 200, 255});
    auto jpeg = texture.EncodeToJPG(75);
    Texture2D loaded(9, 9);
    ASSERT_TRUE(loaded.LoadImage(jpeg));
    EXPECT_EQ(loaded.format(), TextureFormat::RGB24);
    EXPECT_EQ(loaded.width(), 4);
    // JPEG loses detail, so the gray of 200 may come back a little off.
    EXPECT_NEAR(loaded.GetPixel(1, 1).r, 200, 4);

    // Bytes that are no image, and no bytes at all, give false, and the texture keeps the size it
    // got from the JPEG.
    EXPECT_FALSE(loaded.LoadImage({1, 2, 3}));
    EXPECT_FALSE(loaded.LoadImage({}));
    EXPECT_EQ(loaded.width(), 4);
}

TEST_F(RenderTest, TheScreenCaptureIsWrittenOnceTheFrameIsDrawnWithTheOverlay) {
    MakeCamera(Blue);
    AddRect({0, 0, 1, 1}, Green, FilledRect::Layer::Overlay);
    engine.Tick();
    ScreenCapture::CaptureScreenshot("Shot.png");
    std::string path = (folder / "Shot.png").string();
    // The call only leaves a request; the file appears in the next Tick, once the picture with its
    // overlay is complete.
    EXPECT_FALSE(FileSystem::FileExists(path));
    engine.Tick();
    auto bytes = FileSystem::ReadAllBytes(path);
    ASSERT_TRUE(bytes);
    Texture2D shot(1, 1);
    ASSERT_TRUE(shot.LoadImage(*bytes));
    EXPECT_EQ(shot.width(), 8);
    EXPECT_EQ(shot.height(), 6);
    EXPECT_EQ(shot.GetPixel(0, 0), Green32);
    EXPECT_EQ(shot.GetPixel(5, 5), Blue32);
}

TEST_F(RenderTest, ScreenCaptureNamesThatLeaveTheDataFolderThrow) {
    // The last two names would stay inside the folder but are refused as well: "." and empty parts
    // are no more accepted than "..", absolute paths or an empty name. The exception comes from
    // the call itself, not from a later frame.
    for (const char* name : {"", "/tmp/x.png", "../x.png", "a/../../x.png", "./x.png", "a//x.png"})
        EXPECT_THROW(ScreenCapture::CaptureScreenshot(name), std::invalid_argument) << name;
    // Made beforehand, so the test says nothing about whether a capture creates folders itself.
    std::filesystem::create_directories(folder / "sub");
    EXPECT_NO_THROW(ScreenCapture::CaptureScreenshot("sub/x.png"));
    engine.Tick();
    EXPECT_TRUE(FileSystem::FileExists((folder / "sub" / "x.png").string()));
}

TEST_F(RenderTest, WithoutADataFolderTheScreenCaptureIsRefusedWithAnErrorNotWrittenHere) {
    std::filesystem::path previous = std::filesystem::current_path();
    // If the capture fell back to a relative path, the file would land in the current folder.
    // Moving that to the test's own folder lets the check below find it.
    std::filesystem::current_path(folder);
    engine.App().persistentDataPath = "";
    LogCapture log;
    MakeCamera(Blue);
    ScreenCapture::CaptureScreenshot("Shot.png");
    engine.RunFrames(2);
    // Put back before the checks and before TearDown deletes the folder, as the current folder
    // belongs to the whole process.
    std::filesystem::current_path(previous);
    EXPECT_FALSE(std::filesystem::exists(folder / "Shot.png"));
    EXPECT_TRUE(log.Contains(LogLevel::Error, "[ScreenCapture]"));
}

// Each source pixel becomes a block of 2 x 2: (1, 1) takes from (0, 0) and (3, 3) from (1, 1). The
// exact values 1 and 9 show that neighbors aren't blended.
TEST_F(RenderTest, BlitScalesToTheDestination) {
    RenderTexture source(2, 2);
    source.SetPixel(0, 0, {1, 1, 1, 255});
    source.SetPixel(1, 1, {9, 9, 9, 255});
    RenderTexture destination(4, 4);
    Graphics::Blit(source, destination);
    EXPECT_EQ(destination.GetPixel(1, 1), (Color32{1, 1, 1, 255}));
    EXPECT_EQ(destination.GetPixel(3, 3), (Color32{9, 9, 9, 255}));
}

}  // namespace
