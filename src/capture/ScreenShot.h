#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/SaveImageToGallry.h"
#include "platform/base/Clock.h"
#include "platform/engine/Component.h"
#include "platform/engine/render/Renderer.h"
#include "platform/engine/render/Texture.h"

namespace Framework::Inner {

// Pictures of the running game, taken by a component on a camera's object
// (a camera is added to the object when it has none). Main thread.
//
// Camera capture: the next image the camera renders, without the interface
// drawn over it, cut to the rectangle, handed to the callback (which then
// owns the texture) and on request saved as JPEG to "homePic" in the
// persistent data folder. Init must have run before. A rectangle of zero
// area stands for the whole camera image.
//
// Screen rectangle capture: a routine the caller runs; at the end of the
// frame it reads the finished screen and saves it to "homePic".
//
// Full-screen capture for the gallery: the engine writes "ShareShot.png",
// which is loaded and saved to the gallery album "QUILLSTAR" through
// saveImageToGallry. successAction runs once the picture has been handed to
// the gallery save; without saveImageToGallry the error is logged instead.
//
// The saved picture of a camera capture is named by the time mark armed with
// it and saved whatever the receiver does (a receiver that throws is logged).
// With no persistent data folder set, nothing is written or deleted: each
// capture that would touch a file is refused with a logged error.
class ScreenShot : public Platform::Component {
public:
    using TextureAction = std::function<void(std::unique_ptr<Platform::Texture2D>)>;

    Platform::WeakRef<SaveImageToGallry> saveImageToGallry;

    void Init();
    void StartScreenShot(TextureAction processAction, bool isNeedSaveToPersistantPath);
    void StartScreenShowRect(Platform::Rect rect, Platform::DateTime timeMark, TextureAction processAction,
                             bool isNeedSaveToPersistantPath);
    void TakeScreenShotWithoutUI();
    Platform::Routine TaskScreenShotWithRectCo(Platform::Rect rect, Platform::DateTime timeMark);
    void TakeScreenShotWithUI(std::function<void()> recoverCloseBtnAct, std::function<void()> successAction);
    void SaveToGallery(const Platform::Texture2D& texture2D, std::string fileName);

protected:
    void Awake() override;
    void OnDestroy() override;

private:
    void OnRenderImage(const Platform::RenderTexture& source, Platform::RenderTexture& destination);
    void SavePicToPersistant(const std::vector<uint8_t>& picData, const std::string& textureName);
    Platform::Routine SaveCo(std::function<void()> recoverCloseBtnAct, std::function<void()> successAction);

    int screenWidth = 0;
    int screenHeight = 0;
    std::unique_ptr<Platform::RenderTexture> tempRenderTexture;
    bool isNeedRender = false;
    TextureAction processAction;
    bool isNeedSaveToPersistantPath = false;
    Platform::RoutineHandle saveCo;
    Platform::Rect tempRect;
    Platform::DateTime tempTime;

    Platform::WeakRef<Platform::Camera> camera;
    int hookId = 0;
};

}  // namespace Framework::Inner
