#pragma once

#include <string>

#include "platform/engine/Component.h"
#include "platform/engine/render/Texture.h"
#include "platform/stand_ins/android/AndroidJavaObject.h"

namespace Framework::Inner {

// Writes a texture as a JPEG file into an album of the device's gallery
// (registered with it through the gallery plugin) or into a folder of the
// persistent data folder. Each save is a routine of this component, so it
// ends with the component; the texture is copied at the call and the caller
// keeps its own. Main thread.
//
// The album and folder names come from the game: a name that is absolute
// or has a "." or ".." part is refused (logged, nothing written); empty
// parts ("a//b") are dropped. With no persistent data folder (SaveToPc) or
// no external storage folder (SaveToAndroid) the save is refused with a
// logged error rather than written into the current folder.
class SaveImageToGallry : public Platform::Component {
public:
    static constexpr const char* PluginClass = "com.velmar.saveimglib.SaveImageActivity";
    static constexpr const char* GalleryRoot = "/storage/emulated/0/DCIM/";

    void SaveToAndroid(const Platform::Texture2D& texture2D, std::string direName);
    void SaveToPc(const Platform::Texture2D& texture2D, std::string dirName);

private:
    Platform::Routine SaveToAndroid_IE(Platform::Texture2D texture2D, std::string direName);
    Platform::Routine SaveToPc_IE(Platform::Texture2D texture2D, std::string direName);
    // The device path of the written file; asks for the storage permission
    // or registers the file with the gallery.
    void savePngAndUpdate(const std::string& fileName);
    Platform::AndroidJavaObject GetAndroidJavaObject();
};

}  // namespace Framework::Inner
