/*
 * Runs the captures and saves with both storage roots empty and the process moved into an empty
 * temporary folder, so that a path which fell back to a relative one would show up there as a
 * file. Each test starts an operation, runs a few frames to let its routines end, then checks that
 * folder and the log.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <fstream>
#include <functional>
#include <memory>

#include "capture/CaptureTestSupport.h"
#include "capture/SaveImageToGallry.h"

namespace {

using namespace CaptureTest;
using Framework::Inner::SaveImageToGallry;
using Platform::Rect;
using Platform::Texture2D;

// No persistent data folder and no external storage folder set, and the
// process standing in a folder of its own: nothing may land there.
struct NoDataFolderTest : ScreenShotFixture {
    std::filesystem::path current = folder / "current";
    // Read while the members are initialised, before the constructor body changes the directory,
    // so it holds the place to return to.
    std::filesystem::path previous = std::filesystem::current_path();
    SaveImageToGallry& gallery = engine.CreateObject("Gallery").AddComponent<SaveImageToGallry>();
    Texture2D picture{4, 3, Platform::TextureFormat::RGB24};

    NoDataFolderTest() {
        engine.App().persistentDataPath = "";
        Platform::ExternalStorage::SetRoot("");
        std::filesystem::create_directories(current);
        std::filesystem::current_path(current);
        shot.saveImageToGallry = &gallery;
        shot.Init();
    }
    // Runs before the base destructor removes the temporary tree, so the process has left the
    // folder by the time it is deleted.
    ~NoDataFolderTest() override { std::filesystem::current_path(previous); }
};

TEST_F(NoDataFolderTest, EveryCaptureAndSaveIsRefusedWithAnErrorAndWritesNothingInTheCurrentFolder) {
    struct Case {
        const char* name;
        std::function<void(NoDataFolderTest&)> start;
    };
    const Case cases[] = {
        {"camera capture with saving",
         [](NoDataFolderTest& t) {
             t.shot.StartScreenShowRect(Rect{0, 0, 2, 2}, t.mark, nullptr, true);
         }},
        {"camera capture without interface", [](NoDataFolderTest& t) { t.shot.TakeScreenShotWithoutUI(); }},
        {"screen rectangle capture",
         [](NoDataFolderTest& t) {
             (void)t.shot.StartRoutine(t.shot.TaskScreenShotWithRectCo(Rect{0, 0, 2, 2}, t.mark));
         }},
        {"full-screen capture for the gallery",
         [](NoDataFolderTest& t) { t.shot.TakeScreenShotWithUI(nullptr, nullptr); }},
        {"local save", [](NoDataFolderTest& t) { t.gallery.SaveToPc(t.picture, "shots"); }},
        {"gallery save", [](NoDataFolderTest& t) { t.gallery.SaveToAndroid(t.picture, "QUILLSTAR"); }},
        {"engine screen capture", [](NoDataFolderTest&) { Platform::ScreenCapture::CaptureScreenshot("Shot.png"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one log; without this, an error from an earlier case would satisfy the
        // check below.
        log.Clear();
        c.start(*this);
        engine.RunFrames(5);
        EXPECT_EQ(FilesIn(current), std::vector<std::string>{});
        EXPECT_FALSE(log.Texts(Platform::LogLevel::Error).empty());
        EXPECT_EQ(engine.Routines().RunningCount(), 0u);  // refused, not waiting for ever
    }
    // The fixture clears the recorded calls once, before the loop, so this covers the cases
    // together, the gallery save included.
    EXPECT_TRUE(Platform::AndroidBridge::Calls().empty());
}

TEST_F(NoDataFolderTest, ARefusedGalleryCaptureStillGivesTheGameItsCloseButtonBackButReportsNoSuccess) {
    // A "ShareShot.png" of someone else's in the current folder stays.
    { std::ofstream("ShareShot.png") << "not ours"; }
    int recovered = 0, succeeded = 0;
    // A capture normally begins by deleting the old ShareShot.png, so with an empty data folder a
    // relative name would hit the file planted above.
    shot.TakeScreenShotWithUI([&] { ++recovered; }, [&] { ++succeeded; });
    engine.RunFrames(5);
    EXPECT_EQ(recovered, 1);
    EXPECT_EQ(succeeded, 0);
    EXPECT_EQ(FilesIn(current), std::vector<std::string>{"ShareShot.png"});
    EXPECT_TRUE(log.Contains(Platform::LogLevel::Error, "[ScreenShot]"));
}

}  // namespace
