/*
 * Encodes a texture as JPEG at quality 75 and writes it, named by the local time, into a gallery
 * album or a subfolder of the persistent data folder. The two public calls only start a routine;
 * there the encoded bytes, the base folder and the folder name are checked before the disk is
 * touched, and the first failure is logged and ends the routine. The caller gets no result back.
 * On the gallery path one file has two names: a host path for file access and a device path for
 * the plugin.
 */
#include "capture/SaveImageToGallry.h"

#include "capture/FolderName.h"
#include "capture/TimeMark.h"
#include "platform/base/Format.h"
#include "platform/base/Log.h"
#include "platform/engine/Engine.h"
#include "platform/os/fs/FileSystem.h"
#include "platform/stand_ins/android/AndroidPermission.h"
#include "platform/stand_ins/android/ExternalStorage.h"

namespace Framework::Inner {

namespace FileSystem = Platform::FileSystem;
using Platform::Log;

void SaveImageToGallry::SaveToAndroid(const Platform::Texture2D& texture2D, std::string direName) {
    StartRoutine(SaveToAndroid_IE(texture2D, std::move(direName)));
}

void SaveImageToGallry::SaveToPc(const Platform::Texture2D& texture2D, std::string dirName) {
    StartRoutine(SaveToPc_IE(texture2D, std::move(dirName)));
}

// The parameters are values because a coroutine given a reference would keep only the reference,
// and the caller's texture or string may be gone when the routine resumes.
Platform::Routine SaveImageToGallry::SaveToAndroid_IE(Platform::Texture2D texture2D, std::string direName) {
    Log::Info("保存图片的Log测试");
    std::vector<uint8_t> bytes = texture2D.EncodeToJPG(75);
    std::string fileName = FormatTimeMark(Platform::Engine::Current().LocalNow()) + ".png";
    if (bytes.empty()) {
        Log::Error("[SaveImageToGallry] 图片编码失败");
        co_return;
    }
    if (Platform::ExternalStorage::Root().empty()) {
        Log::Error("[SaveImageToGallry] 保存图片失败：no external storage folder is set");
        co_return;
    }
    // Stays empty both when the name is refused and when ToHostPath gives no path, so the single
    // test below covers the two cases.
    std::optional<std::string> hostFolder;
    std::string folder;
    if (IsContainedFolderName(direName)) {
        // GalleryRoot already ends in "/": "a//b/" gives "/storage/emulated/0/DCIM/a/b", and an
        // empty name gives the gallery root.
        folder = std::string(GalleryRoot) + WithoutEmptyParts(direName);
        hostFolder = Platform::ExternalStorage::ToHostPath(folder);
    }
    if (!hostFolder) {
        Log::Error(Platform::Format("[SaveImageToGallry] 相册名不可用：{0}", direName));
        co_return;
    }
    if (!FileSystem::DirectoryExists(*hostFolder)) {
        auto made = FileSystem::CreateDirectories(*hostFolder);
        if (!made) {
            Log::Error(Platform::Format("[SaveImageToGallry] 保存图片失败：{0}", made.Error()));
            co_return;
        }
    }
    auto written = FileSystem::WriteAllBytes(FileSystem::Join(*hostFolder, fileName), bytes);
    if (!written) {
        Log::Error(Platform::Format("[SaveImageToGallry] 保存图片失败：{0}", written.Error()));
        co_return;
    }
    // Uses folder, the device path, not hostFolder. It comes after the write has succeeded, so the
    // gallery is not told of a file that was not written.
    savePngAndUpdate(FileSystem::Join(folder, fileName));
    Platform::WaitForEndOfFrame endOfFrame;
    co_await endOfFrame;
}

Platform::Routine SaveImageToGallry::SaveToPc_IE(Platform::Texture2D texture2D, std::string direName) {
    std::vector<uint8_t> bytes = texture2D.EncodeToJPG(75);
    std::string fileName = FormatTimeMark(Platform::Engine::Current().LocalNow()) + ".jpg";
    if (bytes.empty()) {
        Log::Error("[SaveImageToGallry] 图片编码失败");
        co_return;
    }
    // Must come before the join below, since a ".." part would lead out of the data folder.
    if (!IsContainedFolderName(direName)) {
        Log::Error(Platform::Format("[SaveImageToGallry] 文件夹名不可用：{0}", direName));
        co_return;
    }
    const std::string& data = Platform::Engine::Current().App().persistentDataPath;
    // Without a data folder the picture would land in the current folder.
    if (data.empty()) {
        Log::Error("[SaveImageToGallry] 保存图片失败：no persistent data folder is set");
        co_return;
    }
    std::string folder = FileSystem::Join(data, WithoutEmptyParts(direName));
    if (!FileSystem::DirectoryExists(folder)) {
        auto made = FileSystem::CreateDirectories(folder);
        if (!made) {
            Log::Error(Platform::Format("[SaveImageToGallry] 保存图片失败：{0}", made.Error()));
            co_return;
        }
    }
    auto written = FileSystem::WriteAllBytes(FileSystem::Join(folder, fileName), bytes);
    if (!written) {
        Log::Error(Platform::Format("[SaveImageToGallry] 保存图片失败：{0}", written.Error()));
        co_return;
    }
    Platform::WaitForEndOfFrame endOfFrame;
    co_await endOfFrame;
}

void SaveImageToGallry::savePngAndUpdate(const std::string& fileName) {
    using Platform::AndroidPermission;
    if (!AndroidPermission::HasUserAuthorizedPermission(AndroidPermission::ExternalStorageWrite)) {
        // The file stays written but unregistered; it is not saved again once granted.
        AndroidPermission::RequestUserPermission(AndroidPermission::ExternalStorageWrite);
        return;
    }
    Platform::AndroidJavaObject plugin = GetAndroidJavaObject();
    plugin.Call("scanFile", fileName, std::string("SAVESUCCESS"));
}

Platform::AndroidJavaObject SaveImageToGallry::GetAndroidJavaObject() {
    return Platform::AndroidJavaObject(PluginClass);
}

}  // namespace Framework::Inner
