/*
 * Arms captures on a small known scene, runs frames and checks the pixels, files, callbacks and
 * log that result. A camera capture is armed by one call and taken when the next frame is drawn,
 * after which its receiver gets the texture and, if asked, a JPEG goes into homePic. Screen
 * captures run as routines over several frames and do include the interface; the gallery one goes
 * through ShareShot.png into the album. A receiver may throw or arm another capture while its own
 * is being delivered, and the tests pin down what must survive that.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "capture/CaptureTestSupport.h"
#include "capture/ScreenShot.h"
#include "platform/os/fs/FileSystem.h"
#include "platform/os/image/JpegCodec.h"
#include "platform/os/image/PngCodec.h"

namespace {

using namespace CaptureTest;
using Framework::Inner::MakeDateTime;
using Framework::Inner::SaveImageToGallry;
using Framework::Inner::ScreenShot;
using Platform::Color32;
using Platform::FilledRect;
using Platform::Rect;
using Platform::Texture2D;

const Color32 Red{255, 0, 0, 255};
const Color32 Blue{0, 0, 255, 255};
const Color32 Green{0, 255, 0, 255};

// Screen 8 x 6: blue background, a red scene square at the bottom left and a
// green interface square at the top right.
struct ScreenShotTest : ScreenShotFixture {
    Platform::Renderer& renderer = engine.Extension<Platform::Renderer>();

    ScreenShotTest() {
        // Used without a null check: the object must already have a camera once the fixture has
        // added the ScreenShot component.
        cameraObject.GetComponent<Platform::Camera>()->backgroundColor = {0, 0, 1, 1};
        engine.CreateObject("Scene").AddComponent<FilledRect>(Rect{0, 0, 2, 2}, Platform::Color{1, 0, 0, 1});
        // The overlay layer separates the two kinds of capture: green must be missing from camera
        // pictures and present in screen pictures.
        engine.CreateObject("UI").AddComponent<FilledRect>(Rect{6, 4, 2, 2}, Platform::Color{0, 1, 0, 1},
                                                           FilledRect::Layer::Overlay);
    }

    std::unique_ptr<Texture2D> taken;
    int takenCount = 0;
    // Keeps the latest picture and counts deliveries. The count is needed because an earlier
    // picture stays in place when a later capture delivers nothing.
    ScreenShot::TextureAction Receiver() {
        return [this](std::unique_ptr<Texture2D> texture) {
            taken = std::move(texture);
            ++takenCount;
        };
    }
    std::vector<uint8_t> Read(const std::filesystem::path& path) {
        return Platform::FileSystem::ReadAllBytes(path.string()).value_or(std::vector<uint8_t>{});
    }
    // Returned by value, so one frame's pixels can be kept and compared with those of a later
    // frame.
    std::vector<Color32> ScreenPixels() { return renderer.Screen().Pixels(); }
};

TEST_F(ScreenShotTest, TheCameraCaptureIsTheRectangleOfTheCameraImageWithoutTheInterface) {
    shot.Init();
    // The rectangle is x, y, width, height: from (1, 1), 7 by 5 reaches the right and top edges of
    // the 8 by 6 screen, so it covers the green square's place. Picture pixel (x, y) is screen
    // pixel (x + 1, y + 1).
    shot.StartScreenShowRect(Rect{1, 1, 7, 5}, mark, Receiver(), false);
    engine.Tick();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->width(), 7);
    EXPECT_EQ(taken->height(), 5);
    EXPECT_EQ(taken->format(), Platform::TextureFormat::RGB24);
    EXPECT_FALSE(taken->mipChain());
    EXPECT_EQ(taken->GetPixel(0, 0), Red);   // screen (1, 1)
    EXPECT_EQ(taken->GetPixel(1, 1), Blue);  // screen (2, 2)
    EXPECT_EQ(taken->GetPixel(6, 4), Blue);  // screen (7, 5): the interface is not in it
    EXPECT_EQ(taken->UploadCount(), 0);      // left to the receiver
    // Without saving, no file is written.
    EXPECT_FALSE(std::filesystem::exists(data / "homePic"));
}

TEST_F(ScreenShotTest, ACaptureWithSavingWritesTheTimeMarkedJpegIntoHomePic) {
    shot.Init();
    shot.StartScreenShowRect(Rect{0, 0, 4, 3}, mark, Receiver(), true);
    engine.Tick();
    EXPECT_EQ(takenCount, 1);
    // The camera capture adds "_0" to the time mark; the screen rectangle capture uses the bare
    // mark, which keeps their files apart.
    EXPECT_EQ(FilesIn(data / "homePic"), (std::vector<std::string>{"202403051407091234_0.jpg"}));
    auto jpeg = Platform::JpegCodec::Decode(Read(data / "homePic" / "202403051407091234_0.jpg"));
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->width, 4);
    EXPECT_EQ(jpeg->height, 3);
    // Only the next image is taken.
    engine.RunFrames(3);
    EXPECT_EQ(takenCount, 1);
}

TEST_F(ScreenShotTest, ArmingTwiceTakesOnlyTheSecondRequest) {
    shot.Init();
    int firstCalls = 0;
    shot.StartScreenShowRect(
        Rect{0, 0, 2, 2}, mark, [&](std::unique_ptr<Texture2D>) { ++firstCalls; }, true);
    // Replaces the whole request before a frame is drawn: rectangle, receiver and the wish to
    // save. The first one asked for a file, so the missing homePic shows that its flag did not
    // linger.
    shot.StartScreenShowRect(Rect{0, 0, 3, 1}, mark, Receiver(), false);
    engine.Tick();
    EXPECT_EQ(firstCalls, 0);
    ASSERT_EQ(takenCount, 1);
    EXPECT_EQ(taken->width(), 3);
    EXPECT_FALSE(std::filesystem::exists(data / "homePic"));
}

TEST_F(ScreenShotTest, TheImageReachingTheScreenIsTheSameWithOrWithoutACapture) {
    shot.Init();
    engine.Tick();
    // Taken from a frame with no capture armed, as the measure for the frame that has one.
    auto plain = ScreenPixels();
    shot.StartScreenShowRect(Rect{0, 0, 5, 5}, mark, Receiver(), true);
    engine.Tick();
    EXPECT_EQ(takenCount, 1);
    EXPECT_EQ(ScreenPixels(), plain);
}

TEST_F(ScreenShotTest, WithoutUiSavesTheWholeImageUnderTheLastTimeMarkWithoutCallback) {
    shot.Init();
    shot.TakeScreenShotWithoutUI();
    engine.Tick();
    // Never given a rectangle or time mark: the whole image, named by the zero date.
    auto jpeg = Platform::JpegCodec::Decode(Read(data / "homePic" / "000101010000000000_0.jpg"));
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->width, 8);
    EXPECT_EQ(jpeg->height, 6);

    // Saves nothing itself, but leaves behind the rectangle and mark that the next call takes
    // over.
    shot.StartScreenShowRect(Rect{0, 0, 2, 2}, mark, Receiver(), false);
    engine.Tick();
    shot.TakeScreenShotWithoutUI();  // keeps the rectangle and mark, drops the receiver
    engine.Tick();
    // Still the one delivery from the armed capture; the call without interface did not reach the
    // old receiver.
    EXPECT_EQ(takenCount, 1);
    auto second = Platform::JpegCodec::Decode(Read(data / "homePic" / "202403051407091234_0.jpg"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->width, 2);
}

TEST_F(ScreenShotTest, AReceiverMayArmTheNextCapture) {
    shot.Init();
    int calls = 0;
    ScreenShot::TextureAction again = [&](std::unique_ptr<Texture2D>) {
        // Arms a new request while the current one is being delivered. The new request must
        // outlive the end of this delivery, so clearing the old one afterwards would lose it.
        if (++calls == 1) shot.StartScreenShot([&](std::unique_ptr<Texture2D>) { ++calls; }, false);
    };
    shot.StartScreenShot(again, false);
    // Two frames serve the two captures; the third would show a capture that wrongly repeats.
    engine.RunFrames(3);
    EXPECT_EQ(calls, 2);
}

TEST_F(ScreenShotTest, AReceiverThatThrowsIsLoggedAndTheScreenStillShowsTheImage) {
    shot.Init();
    shot.StartScreenShot([](std::unique_ptr<Texture2D>) { throw std::runtime_error("receiver broke"); }, false);
    engine.Tick();
    EXPECT_TRUE(log.Contains(Platform::LogLevel::Error, "receiver broke"));
    // Red comes from the camera's scene and green from the interface, so both stages of drawing
    // went on after the throw.
    EXPECT_EQ(renderer.Screen().GetPixel(0, 0), Red);
    EXPECT_EQ(renderer.Screen().GetPixel(7, 5), Green);
    // The throw must not leave the component stuck: the next capture is delivered as usual.
    shot.StartScreenShot(Receiver(), false);
    engine.Tick();
    EXPECT_EQ(takenCount, 1);
}

TEST_F(ScreenShotTest, AReceiverThatArmsTheNextSavingCaptureKeepsBothPicturesUnderTheirOwnMarks) {
    shot.Init();
    // One second later with 5 ten-thousandths, which the mark pads to four digits:
    // 202403051407100005.
    const Platform::DateTime second = MakeDateTime(2024, 3, 5, 14, 7, 10, 5);
    int calls = 0;
    shot.StartScreenShowRect(
        Rect{0, 0, 4, 3}, mark,
        [&](std::unique_ptr<Texture2D>) {
            // Overwrites rectangle, mark and flag while the first picture is still being handled.
            // The first must keep its own values: 4 wide under the first mark, with the second 2
            // wide under the other.
            if (++calls == 1) shot.StartScreenShowRect(Rect{0, 0, 2, 1}, second, nullptr, true);
        },
        true);
    engine.RunFrames(3);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(FilesIn(data / "homePic"),
              (std::vector<std::string>{"202403051407091234_0.jpg", "202403051407100005_0.jpg"}));
    auto first = Platform::JpegCodec::Decode(Read(data / "homePic" / "202403051407091234_0.jpg"));
    auto next = Platform::JpegCodec::Decode(Read(data / "homePic" / "202403051407100005_0.jpg"));
    ASSERT_TRUE(first);
    ASSERT_TRUE(next);
    EXPECT_EQ(first->width, 4);
    EXPECT_EQ(next->width, 2);
}

TEST_F(ScreenShotTest, AReceiverThatArmsANonSavingCaptureDoesNotCancelThisSave) {
    shot.Init();
    // The receiver's request has saving off. The file of the current picture is still written,
    // because the flag that counts is the one this capture was armed with.
    shot.StartScreenShowRect(
        Rect{0, 0, 4, 3}, mark, [&](std::unique_ptr<Texture2D>) { shot.StartScreenShot(nullptr, false); }, true);
    engine.RunFrames(3);
    EXPECT_EQ(FilesIn(data / "homePic"), (std::vector<std::string>{"202403051407091234_0.jpg"}));
}

TEST_F(ScreenShotTest, AReceiverThatThrowsDoesNotCancelTheSaveAndTheThrowIsLogged) {
    shot.Init();
    shot.StartScreenShowRect(
        Rect{0, 0, 4, 3}, mark, [](std::unique_ptr<Texture2D>) { throw std::runtime_error("receiver broke"); }, true);
    engine.Tick();
    EXPECT_TRUE(log.Contains(Platform::LogLevel::Error, "receiver broke"));
    // The receiver owned the texture and let it go as it threw, so the saved picture cannot depend
    // on that texture living on.
    auto jpeg = Platform::JpegCodec::Decode(Read(data / "homePic" / "202403051407091234_0.jpg"));
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->width, 4);
    EXPECT_EQ(jpeg->height, 3);
}

TEST_F(ScreenShotTest, ACaptureBeforeInitIsDroppedWithAnErrorAndTheScreenStillDrawn) {
    // Init has not been called, and the request asks for both a receiver and a file; neither may
    // be served.
    shot.StartScreenShot(Receiver(), true);
    engine.Tick();
    EXPECT_EQ(takenCount, 0);
    EXPECT_TRUE(log.Contains(Platform::LogLevel::Error, "[ScreenShot]"));
    EXPECT_EQ(renderer.Screen().GetPixel(3, 3), Blue);
    EXPECT_EQ(renderer.Screen().GetPixel(0, 0), Red);
}

TEST_F(ScreenShotTest, TheScreenRectangleCaptureHoldsTheInterfaceAndDoesNotCollideWithTheCameraCapture) {
    shot.Init();
    // Both captures get the same rectangle and the same mark, so only the file name's ending can
    // keep one from overwriting the other.
    shot.StartScreenShowRect(Rect{4, 2, 4, 4}, mark, nullptr, true);
    auto routine = shot.TaskScreenShotWithRectCo(Rect{4, 2, 4, 4}, mark);
    auto handle = shot.StartRoutine(std::move(routine));
    engine.Tick();
    EXPECT_TRUE(handle.IsRunning());  // one more frame
    engine.Tick();
    EXPECT_FALSE(handle.IsRunning());
    EXPECT_EQ(FilesIn(data / "homePic"),
              (std::vector<std::string>{"202403051407091234.jpg", "202403051407091234_0.jpg"}));

    auto bytes = Read(data / "homePic" / "202403051407091234.jpg");
    EXPECT_TRUE(Platform::PngCodec::LooksLikePng(bytes));  // PNG data under a ".jpg" name
    Texture2D screen(1, 1);
    ASSERT_TRUE(screen.LoadImage(bytes));
    EXPECT_EQ(screen.width(), 4);
    EXPECT_EQ(screen.GetPixel(3, 3), Green);  // screen (7, 5)
    // Picture (0, 0) is screen (4, 2), which is plain background.
    EXPECT_EQ(screen.GetPixel(0, 0), Blue);

    Texture2D camera(1, 1);
    ASSERT_TRUE(camera.LoadImage(Read(data / "homePic" / "202403051407091234_0.jpg")));
    // JPEG is lossy, so the channel is only bounded: the interface's green would be near 255, the
    // blue background's near 0.
    EXPECT_LT(camera.GetPixel(3, 3).g, 100);  // blue, not the interface's green
}

// Links the capture to a gallery component and counts the two callbacks separately: recovered for
// the one that gives the interface back, succeeded for the one that reports a finished save.
struct GalleryCaptureTest : ScreenShotTest {
    SaveImageToGallry& gallery = engine.CreateObject("Gallery").AddComponent<SaveImageToGallry>();
    std::filesystem::path album = phone / "DCIM" / "QUILLSTAR";
    std::filesystem::path shareShot = data / "ShareShot.png";
    int recovered = 0, succeeded = 0;

    GalleryCaptureTest() { shot.saveImageToGallry = &gallery; }
    void Capture() {
        shot.TakeScreenShotWithUI([this] { ++recovered; }, [this] { ++succeeded; });
    }
};

TEST_F(GalleryCaptureTest, TheWholeScreenGoesThroughShareShotIntoTheGalleryAlbum) {
    // The capture waits for this file to appear, so an old one left in place could be taken for
    // the new picture.
    std::ofstream(shareShot) << "an old capture";
    Capture();
    EXPECT_FALSE(std::filesystem::exists(shareShot));  // deleted before the first wait
    // Waits for the success callback rather than a fixed number of frames, with 10 as the bound if
    // it never comes.
    ASSERT_TRUE(engine.RunUntil([&] { return succeeded > 0; }, 10));
    EXPECT_EQ(recovered, 1);
    EXPECT_TRUE(log.Contains(Platform::LogLevel::Info, "成功存到本地"));

    Texture2D written(1, 1);
    ASSERT_TRUE(written.LoadImage(Read(shareShot)));
    EXPECT_EQ(written.width(), 8);
    EXPECT_EQ(written.GetPixel(7, 5), Green);  // the interface is in it

    EXPECT_EQ(FilesIn(album), (std::vector<std::string>{"202403051407091234.png"}));
    auto jpeg = Platform::JpegCodec::Decode(Read(album / "202403051407091234.png"));
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->width, 8);
    EXPECT_EQ(jpeg->height, 6);
    auto calls = Platform::AndroidBridge::Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].args[0], "/storage/emulated/0/DCIM/QUILLSTAR/202403051407091234.png");
    // Further frames show that success is reported once and that the routine has ended.
    engine.RunFrames(3);
    EXPECT_EQ(succeeded, 1);
    EXPECT_EQ(engine.Routines().RunningCount(), 0u);
}

TEST_F(GalleryCaptureTest, ASecondCaptureStopsTheFirstBeforeItRecovers) {
    int firstRecovered = 0;
    // No frame runs before the next capture, so this one is still at its first wait and has called
    // nothing back.
    shot.TakeScreenShotWithUI([&] { ++firstRecovered; }, nullptr);
    Capture();
    engine.RunFrames(5);
    EXPECT_EQ(firstRecovered, 0);
    EXPECT_EQ(recovered, 1);
    EXPECT_EQ(succeeded, 1);
    // One file alone would not prove a single save, since the still clock gives both captures the
    // same name; the callback counts above do that.
    EXPECT_EQ(FilesIn(album).size(), 1u);
}

TEST_F(GalleryCaptureTest, AFileNeverWrittenIsLookedForEveryFrameUntilTheNextCapture) {
    // A folder in the file's place: the engine cannot write the capture.
    std::filesystem::create_directories(shareShot);
    Capture();
    engine.RunFrames(5);
    EXPECT_EQ(recovered, 1);
    EXPECT_EQ(succeeded, 0);
    // The message is followed directly by the full path, and whole texts are compared when
    // counting.
    const std::string missing = "不存在文件" + shareShot.string();
    auto count = [&] {
        auto texts = log.Texts(Platform::LogLevel::Info);
        return std::count(texts.begin(), texts.end(), missing);
    };
    // A lower bound, as some of the five frames pass before the search for the file begins.
    EXPECT_GE(count(), 3);
    EXPECT_TRUE(log.Contains(Platform::LogLevel::Error, "[ScreenCapture]"));

    // Clears the way for the new capture, which also has to stop the first routine; otherwise that
    // one would find the new file and report success too.
    std::filesystem::remove(shareShot);
    Capture();
    ASSERT_TRUE(engine.RunUntil([&] { return succeeded == 1; }, 10));
    auto seen = count();
    engine.RunFrames(3);
    EXPECT_EQ(count(), seen);  // the first routine is gone
    // Once for each capture: the first had already recovered before it began looking for its file.
    EXPECT_EQ(recovered, 2);
}

TEST_F(GalleryCaptureTest, WithoutAGalleryComponentTheErrorIsLoggedAndSuccessNotReported) {
    shot.saveImageToGallry = nullptr;
    Capture();
    engine.RunFrames(5);
    EXPECT_EQ(recovered, 1);
    EXPECT_EQ(succeeded, 0);
    EXPECT_TRUE(log.Contains(Platform::LogLevel::Error, "saveImageToGallry"));
    // The missing component is noticed before anything is made in the phone's storage.
    EXPECT_FALSE(std::filesystem::exists(album));
}

TEST_F(GalleryCaptureTest, AGalleryComponentDestroyedMeanwhileCountsAsMissing) {
    // The link in the capture component is not reset by hand; the destroyed gallery has to be
    // recognised when the capture comes to use it.
    engine.Destroy(gallery.gameObject());
    Capture();
    engine.RunFrames(5);
    EXPECT_EQ(succeeded, 0);
    EXPECT_TRUE(log.Contains(Platform::LogLevel::Error, "saveImageToGallry"));
}

TEST_F(GalleryCaptureTest, DestroyingTheComponentEndsItsRoutines) {
    // A folder in the file's place keeps the routine searching, so it is still running when its
    // component is destroyed and cannot have ended by itself.
    std::filesystem::create_directories(shareShot);
    Capture();
    engine.RunFrames(2);
    engine.Destroy(cameraObject);
    engine.RunFrames(2);
    EXPECT_EQ(engine.Routines().RunningCount(), 0u);
    engine.RunFrames(2);  // drawing goes on without the camera
    // Without the camera nothing paints the blue background, and (3, 3) lies outside the
    // interface's square, so the pixel is opaque black.
    EXPECT_EQ(renderer.Screen().GetPixel(3, 3), (Color32{0, 0, 0, 255}));
}

}  // namespace
