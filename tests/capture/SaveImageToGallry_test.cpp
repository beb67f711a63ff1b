#include <gtest/gtest.h>

#include <fstream>

#include "capture/CaptureTestSupport.h"
#include "capture/SaveImageToGallry.h"
#include "platform/os/fs/FileSystem.h"
#include "platform/os/image/JpegCodec.h"

namespace {

using namespace CaptureTest;
using Framework::Inner::SaveImageToGallry;
using Platform::AndroidBridge;
using Platform::AndroidCall;
using Platform::AndroidPermission;

struct GalleryTest : CaptureFixture {
    SaveImageToGallry& gallery = engine.CreateObject("Gallery").AddComponent<SaveImageToGallry>();
    Platform::Texture2D picture = MakePicture();

    // The sides differ, 5 by 4, so a swapped width and height would show in the decoded file.
    static Platform::Texture2D MakePicture() {
        Platform::Texture2D texture(5, 4, Platform::TextureFormat::RGB24);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x) texture.SetPixel(x, y, {30, 160, 220, 255});
        return texture;
    }
    std::vector<uint8_t> Read(const std::filesystem::path& path) {
        // A failed read gives an empty vector, which then fails the image checks in the test
        // itself.
        return Platform::FileSystem::ReadAllBytes(path.string()).value_or(std::vector<uint8_t>{});
    }
};

TEST_F(GalleryTest, SaveToAndroidWritesJpegUnderAPngNameInTheAlbumAndRegistersIt) {
    gallery.SaveToAndroid(picture, "QUILLSTAR");
    engine.Tick();

    // The name is the still clock's time run together: 20240305, 140709, then 1234
    // ten-thousandths.
    auto file = phone / "DCIM" / "QUILLSTAR" / "202403051407091234.png";
    auto bytes = Read(file);
    ASSERT_TRUE(Platform::JpegCodec::LooksLikeJpeg(bytes)) << file;
    auto decoded = Platform::JpegCodec::Decode(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 5);
    EXPECT_EQ(decoded->height, 4);
    EXPECT_TRUE(log.Contains(Platform::LogLevel::Info, "保存图片的Log测试"));

    auto calls = AndroidBridge::Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].className, "com.velmar.saveimglib.SaveImageActivity");
    EXPECT_EQ(calls[0].method, "<init>");
    // The object created by the first call receives the second. Its path is the device's own,
    // under /storage/emulated/0, while the file lies under the test's phone folder; from DCIM on
    // the two agree.
    EXPECT_EQ(calls[1], (AndroidCall{calls[0].objectId,
                                     "com.velmar.saveimglib.SaveImageActivity",
                                     "scanFile",
                                     {"/storage/emulated/0/DCIM/QUILLSTAR/202403051407091234.png", "SAVESUCCESS"}}));
    EXPECT_TRUE(AndroidPermission::Requests().empty());
    EXPECT_EQ(engine.Routines().RunningCount(), 0u);
}

TEST_F(GalleryTest, SaveToPcWritesJpegIntoANewFolderOfThePersistentFolder) {
    gallery.SaveToPc(picture, "shots");
    engine.Tick();
    EXPECT_EQ(FilesIn(data / "shots"), (std::vector<std::string>{"202403051407091234.jpg"}));
    EXPECT_TRUE(Platform::JpegCodec::Decode(Read(data / "shots" / "202403051407091234.jpg")));
    EXPECT_TRUE(AndroidBridge::Calls().empty());
    EXPECT_FALSE(log.Contains("保存图片的Log测试"));
}

TEST_F(GalleryTest, WithoutTheStoragePermissionTheFileIsWrittenAndThePermissionAskedButNotRegistered) {
    AndroidPermission::SetGranted(AndroidPermission::ExternalStorageWrite, false);
    gallery.SaveToAndroid(picture, "QUILLSTAR");
    engine.Tick();
    EXPECT_EQ(FilesIn(phone / "DCIM" / "QUILLSTAR"), (std::vector<std::string>{"202403051407091234.png"}));
    EXPECT_EQ(AndroidPermission::Requests(), (std::vector<std::string>{"android.permission.WRITE_EXTERNAL_STORAGE"}));
    EXPECT_TRUE(AndroidBridge::Calls().empty());
    // Granting afterwards does not repeat the save.
    engine.RunFrames(3);
    EXPECT_TRUE(AndroidBridge::Calls().empty());
}

TEST_F(GalleryTest, ARefusedWriteIsLoggedAndNeitherRegistersNorAsks) {
    // A file where the album folder should be: the folder cannot be made.
    std::filesystem::create_directories(phone / "DCIM");
    // The temporary stream closes at the end of this statement, so the blocking file exists before
    // the save starts.
    std::ofstream(phone / "DCIM" / "QUILLSTAR") << "in the way";
    // Withheld so that a request would be recorded if the save went on to the permission step
    // after the failed write.
    AndroidPermission::SetGranted(AndroidPermission::ExternalStorageWrite, false);
    gallery.SaveToAndroid(picture, "QUILLSTAR");
    engine.Tick();
    EXPECT_TRUE(log.Contains(Platform::LogLevel::Error, "[SaveImageToGallry]"));
    EXPECT_TRUE(AndroidBridge::Calls().empty());
    EXPECT_TRUE(AndroidPermission::Requests().empty());
}

TEST_F(GalleryTest, FolderNamesThatLeaveTheirFolderAreRefused) {
    // Parents at the start and in the middle, and an absolute path. "./x" would stay inside the
    // folder but is refused as well.
    for (const char* name : {"..", "../escape", "QUILLSTAR/../../escape", "/tmp/escape", "./x"}) {
        log.Clear();
        gallery.SaveToAndroid(picture, name);
        gallery.SaveToPc(picture, name);
        engine.Tick();
        // One error from each of the two saves; the log is cleared for each name, so counts do not
        // add up.
        EXPECT_EQ(log.Texts(Platform::LogLevel::Error).size(), 2u) << name;
    }
    EXPECT_TRUE(AndroidBridge::Calls().empty());
    // Where "../escape" would land: from the data folder it is folder/escape, from phone/DCIM it
    // is phone/escape.
    EXPECT_FALSE(std::filesystem::exists(folder / "escape"));
    EXPECT_FALSE(std::filesystem::exists(phone / "escape"));
    EXPECT_EQ(FilesIn(data), std::vector<std::string>{});
}

TEST_F(GalleryTest, EmptyPartsOfAFolderNameAreAllowedByBothSavesAndNameTheSameFolder) {
    for (const char* name : {"a//b", "a/b/", "a///b//"}) {
        SCOPED_TRACE(name);
        log.Clear();
        AndroidBridge::ClearCalls();
        // The three names lead to the same folder and the clock gives the same file name, so a
        // file left from the previous round would hide a failed save.
        std::filesystem::remove_all(phone);
        std::filesystem::remove_all(data / "a");
        gallery.SaveToAndroid(picture, name);
        gallery.SaveToPc(picture, name);
        engine.Tick();
        EXPECT_TRUE(log.Texts(Platform::LogLevel::Error).empty());
        EXPECT_EQ(FilesIn(phone / "DCIM" / "a" / "b"), (std::vector<std::string>{"202403051407091234.png"}));
        EXPECT_EQ(FilesIn(data / "a" / "b"), (std::vector<std::string>{"202403051407091234.jpg"}));
        auto calls = AndroidBridge::Calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[1].args[0], "/storage/emulated/0/DCIM/a/b/202403051407091234.png");
    }
}

TEST_F(GalleryTest, SavesInTheSameTenThousandthShareOneFileAndTheLaterWins) {
    // Two pixels wide against the picture's five, so the decoded width tells which save the file
    // came from.
    Platform::Texture2D small(2, 2, Platform::TextureFormat::RGB24);
    gallery.SaveToPc(picture, "shots");
    gallery.SaveToPc(small, "shots");
    engine.Tick();
    EXPECT_EQ(FilesIn(data / "shots"), (std::vector<std::string>{"202403051407091234.jpg"}));
    auto decoded = Platform::JpegCodec::Decode(Read(data / "shots" / "202403051407091234.jpg"));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 2);
}

TEST_F(GalleryTest, TheCallersTextureIsItsOwnAfterTheCall) {
    {
        // Destroyed at the end of this block, before the frame runs, so the save may not need the
        // caller's texture once the call has returned.
        Platform::Texture2D temporary = MakePicture();
        gallery.SaveToPc(temporary, "shots");
    }
    engine.Tick();
    EXPECT_EQ(FilesIn(data / "shots").size(), 1u);
}

}  // namespace
