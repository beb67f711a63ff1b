/*
 * Takes pictures of the running game in three ways. A camera capture is armed by filling one set
 * of request fields and carried out by the hook that Awake puts on the camera, at the next image
 * it renders; arming again before that overwrites the request. The screen rectangle routine
 * carries its own parameters and leaves those fields alone, but shares SavePicToPersistant with
 * the camera path. The full-screen path passes through a file on disk, and saveCo keeps it to one
 * routine at a time.
 */
#include "capture/ScreenShot.h"

#include <exception>

#include "capture/TimeMark.h"
#include "platform/base/Format.h"
#include "platform/base/Log.h"
#include "platform/engine/Engine.h"
#include "platform/os/fs/FileSystem.h"

namespace Framework::Inner {

namespace FileSystem = Platform::FileSystem;
using Platform::Log;

void ScreenShot::Awake() {
    Platform::Camera* found = gameObject().GetComponent<Platform::Camera>();
    if (!found) found = &gameObject().AddComponent<Platform::Camera>();
    camera = found;
    hookId =
        found->AddPostRenderHook([this](const Platform::RenderTexture& source, Platform::RenderTexture& destination) {
            OnRenderImage(source, destination);
        });
}

void ScreenShot::OnDestroy() {
    // The hook holds this, so on a camera that outlives the component it would call a destroyed
    // object. When the camera is already gone there is nothing to take the hook off.
    if (Platform::Camera* c = camera.Get()) c->RemovePostRenderHook(hookId);
}

// The sizes are taken only here, from the camera or, when there is none, from the screen; after a
// change of resolution they stay as they were until Init runs again. A capture armed before this
// call is cancelled.
void ScreenShot::Init() {
    Platform::Camera* c = camera.Get();
    screenWidth = c ? c->pixelWidth() : Platform::Renderer::Current().ScreenWidth();
    screenHeight = c ? c->pixelHeight() : Platform::Renderer::Current().ScreenHeight();
    isNeedRender = false;
    tempRenderTexture = std::make_unique<Platform::RenderTexture>(screenWidth, screenHeight, 0);
}

void ScreenShot::StartScreenShot(TextureAction action, bool saveToFile) {
    processAction = std::move(action);
    isNeedRender = true;
    isNeedSaveToPersistantPath = saveToFile;
}

void ScreenShot::StartScreenShowRect(Platform::Rect rect, Platform::DateTime timeMark, TextureAction action,
                                     bool saveToFile) {
    processAction = std::move(action);
    tempRect = rect;
    isNeedRender = true;
    isNeedSaveToPersistantPath = saveToFile;
    tempTime = timeMark;
}

void ScreenShot::TakeScreenShotWithoutUI() {
    processAction = nullptr;
    isNeedRender = true;
    isNeedSaveToPersistantPath = true;
}

void ScreenShot::OnRenderImage(const Platform::RenderTexture& source, Platform::RenderTexture& destination) {
    // The camera's output first, so that a receiver that fails cannot blank it.
    Platform::Graphics::Blit(source, destination);
    if (isNeedRender) {
        isNeedRender = false;
        // The whole request is taken out at one moment, before the receiver
        // runs: the receiver may arm the next capture, which must not rename
        // or cancel this one's save.
        TextureAction action = std::move(processAction);
        // A moved-from std::function is left in an unspecified state, so it is emptied explicitly.
        processAction = nullptr;
        const bool saveToFile = isNeedSaveToPersistantPath;
        const Platform::DateTime timeMark = tempTime;
        // The request is already used up at this point: a capture that comes before Init is logged
        // and dropped, not made up for later.
        if (!tempRenderTexture) {
            Log::Error("[ScreenShot] Init must be called before a camera capture");
        } else {
            // A copy, so that putting in the full size below leaves tempRect alone. The test looks
            // at the truncated sizes: a width of 0.9 becomes 0 and counts as no area.
            Platform::Rect rect = tempRect;
            // A rectangle of no area stands for the whole camera image.
            if (static_cast<int>(rect.width) <= 0 || static_cast<int>(rect.height) <= 0)
                rect = {0, 0, static_cast<float>(screenWidth), static_cast<float>(screenHeight)};
            auto texture = std::make_unique<Platform::Texture2D>(
                static_cast<int>(rect.width), static_cast<int>(rect.height), Platform::TextureFormat::RGB24, false);
            Platform::Graphics::Blit(source, *tempRenderTexture);
            // ReadPixels is given no source and reads the active render texture, so the copy is
            // made active first. It is reset afterwards so that a later read, such as the one in
            // TaskScreenShotWithRectCo, does not take its pixels from here.
            Platform::RenderTexture::SetActive(tempRenderTexture.get());
            texture->ReadPixels(rect, 0, 0);
            Platform::RenderTexture::SetActive(nullptr);
            // Encoded before the receiver takes the texture over. The picture
            // is saved whatever the receiver does: a receiver that throws
            // loses only its own part.
            std::vector<uint8_t> jpeg;
            if (saveToFile) jpeg = texture->EncodeToJPG(75);
            if (action) {
                try {
                    action(std::move(texture));
                } catch (const std::exception& error) {
                    Log::Error(Platform::Format("[ScreenShot] 截图接收者出错：{0}", error.what()));
                } catch (...) {
                    Log::Error("[ScreenShot] 截图接收者出错：unknown exception");
                }
            }
            // A mark of 2024-03-05 07:08:09.1234 gives "202403050708091234_0.jpg". The "_0" keeps
            // the file apart from one that TaskScreenShotWithRectCo saves with the same mark.
            if (saveToFile) SavePicToPersistant(jpeg, FormatTimeMark(timeMark) + "_0");
        }
    }
}

// Failures end in the log only; callers are not told and carry on.
void ScreenShot::SavePicToPersistant(const std::vector<uint8_t>& picData, const std::string& textureName) {
    const std::string& data = Platform::Engine::Current().App().persistentDataPath;
    // Without a data folder the name would land in the current folder.
    if (data.empty()) {
        Log::Error("[ScreenShot] 保存截图失败：no persistent data folder is set");
        return;
    }
    std::string folder = FileSystem::Join(data, "homePic");
    if (!FileSystem::DirectoryExists(folder)) {
        auto made = FileSystem::CreateDirectories(folder);
        if (!made) {
            Log::Error(Platform::Format("[ScreenShot] 保存截图失败：{0}", made.Error()));
            return;
        }
    }
    auto written = FileSystem::WriteAllBytes(FileSystem::Join(folder, textureName + ".jpg"), picData);
    if (!written) Log::Error(Platform::Format("[ScreenShot] 保存截图失败：{0}", written.Error()));
}

Platform::Routine ScreenShot::TaskScreenShotWithRectCo(Platform::Rect rect, Platform::DateTime timeMark) {
    Platform::Texture2D texture(static_cast<int>(rect.width), static_cast<int>(rect.height),
                                Platform::TextureFormat::RGB24, false);
    Platform::WaitForEndOfFrame endOfFrame;
    // Before the end of the frame the screen may still be only partly drawn, so the pixels are
    // read after this wait.
    co_await endOfFrame;
    texture.ReadPixels(rect, 0, 0, false);
    texture.Apply();
    std::vector<uint8_t> png = texture.EncodeToPNG();
    if (png.empty())
        Log::Error("[ScreenShot] 截图编码失败");
    else
        SavePicToPersistant(png, FormatTimeMark(timeMark));
    Platform::NextFrame nextFrame;
    co_await nextFrame;
}

void ScreenShot::TakeScreenShotWithUI(std::function<void()> recoverCloseBtnAct, std::function<void()> successAction) {
    // Two routines at once would delete and wait for the same "ShareShot.png", so the newer
    // request replaces the older. Callbacks that the stopped routine had not reached are not run.
    if (saveCo.IsRunning()) saveCo.Stop();
    saveCo = StartRoutine(SaveCo(std::move(recoverCloseBtnAct), std::move(successAction)));
}

Platform::Routine ScreenShot::SaveCo(std::function<void()> recoverCloseBtnAct, std::function<void()> successAction) {
    const std::string data = Platform::Engine::Current().App().persistentDataPath;
    if (data.empty()) {
        // "ShareShot.png" would be deleted from and looked for in the current
        // folder, and never written: refuse, and give the game its button back.
        Log::Error("[ScreenShot] 截图失败：no persistent data folder is set");
        // Waiting a frame keeps the callback from running inside the caller's own
        // TakeScreenShotWithUI call.
        Platform::NextFrame refused;
        co_await refused;
        if (recoverCloseBtnAct) recoverCloseBtnAct();
        co_return;
    }
    std::string path = FileSystem::Join(data, "ShareShot.png");
    // The old picture has to go first: the loop below takes the existence of the file as the sign
    // that the new one has arrived.
    if (FileSystem::FileExists(path)) {
        auto removed = FileSystem::DeleteFile(path);
        if (!removed) Log::Error(Platform::Format("[ScreenShot] {0}", removed.Error()));
    }
    Platform::NextFrame firstFrame;
    co_await firstFrame;

    try {
        // The bare name and path must mean the same file, as the engine writes by the one and this
        // routine looks by the other.
        Platform::ScreenCapture::CaptureScreenshot("ShareShot.png");
    } catch (const std::exception& error) {
        Log::Error(Platform::Format("[ScreenShot] {0}", error.what()));
    }
    Log::Info("成功存到本地");
    Platform::NextFrame secondFrame;
    co_await secondFrame;

    // Also reached when the capture threw, since the exception is caught above, so the game gets
    // its button back either way.
    if (recoverCloseBtnAct) recoverCloseBtnAct();

    // The wait inside the loop lets frames go on between two looks at the disk.
    while (!FileSystem::FileExists(path)) {
        Log::Info("不存在文件" + path);
        Platform::NextFrame again;
        co_await again;
    }

    std::optional<std::vector<uint8_t>> bytes = FileSystem::ReadAllBytes(path);
    Platform::Texture2D texture(Platform::Renderer::Current().ScreenWidth(),
                                Platform::Renderer::Current().ScreenHeight());
    if (!bytes || !texture.LoadImage(*bytes)) {
        Log::Error(Platform::Format("[ScreenShot] 无法读取截图：{0}", path));
        co_return;
    }
    // SaveToGallery makes the same test but returns nothing; without this one successAction would
    // run after a refused save.
    if (!saveImageToGallry) {
        Log::Error("[ScreenShot] saveImageToGallry is not set; the picture is not saved to the gallery");
        co_return;
    }
    SaveToGallery(texture, "ShareShot");
    if (successAction) successAction();
}

// The name is ignored because the gallery save names its file by the time.
void ScreenShot::SaveToGallery(const Platform::Texture2D& texture2D, std::string /*fileName*/) {
    SaveImageToGallry* gallery = saveImageToGallry.Get();
    if (!gallery) {
        Log::Error("[ScreenShot] saveImageToGallry is not set; the picture is not saved to the gallery");
        return;
    }
    gallery->SaveToAndroid(texture2D, "QUILLSTAR");
}

}  // namespace Framework::Inner
