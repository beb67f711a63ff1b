#pragma once

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <string>

#include "capture/ScreenShot.h"
#include "capture/TimeMark.h"
#include "platform/base/Log.h"
#include "platform/engine/Engine.h"
#include "platform/engine/render/Renderer.h"
#include "platform/stand_ins/android/AndroidJavaObject.h"
#include "platform/stand_ins/android/AndroidPermission.h"
#include "platform/stand_ins/android/ExternalStorage.h"

namespace CaptureTest {

// The local time at which StillClock stands: 5 March 2024, 14:07:09.1234.
inline Platform::DateTime StillTime() { return Framework::Inner::MakeDateTime(2024, 3, 5, 14, 7, 9, 1234); }

// Frames of a tenth of a second, at a local time that stands still.
class StillClock : public Platform::ManualClock {
public:
    StillClock() : ManualClock(0.1) {}
    Platform::DateTime LocalNow() const override { return StillTime(); }
};

// A fresh engine with its persistent data folder and external storage in a
// temporary folder, and the Android stand-ins reset.
struct CaptureFixture : ::testing::Test {
    std::filesystem::path folder = MakeFolder();
    std::filesystem::path data = folder / "data";
    std::filesystem::path phone = folder / "phone";
    Platform::Engine engine{std::make_unique<StillClock>()};
    Platform::LogCapture log;

    CaptureFixture() {
        std::filesystem::create_directories(data);
        engine.App().persistentDataPath = data.string();
        Platform::ExternalStorage::SetRoot(phone.string());
        Platform::AndroidPermission::Reset();
        Platform::AndroidBridge::ClearCalls();
        engine.Extension<Platform::Renderer>().SetResolution(8, 6);
    }
    ~CaptureFixture() override {
        Platform::ExternalStorage::SetRoot("");
        Platform::AndroidPermission::Reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    static std::filesystem::path MakeFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "launcher-capture-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        return pattern;
    }
    static std::vector<std::string> FilesIn(const std::filesystem::path& dir) {
        std::vector<std::string> names;
        if (!std::filesystem::is_directory(dir)) return names;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// CaptureFixture's engine with a "Main Camera" that takes screen shots; the
// time mark is the one the still clock gives.
struct ScreenShotFixture : CaptureFixture {
    Platform::GameObject& cameraObject = engine.CreateObject("Main Camera");
    Framework::Inner::ScreenShot& shot = cameraObject.AddComponent<Framework::Inner::ScreenShot>();
    Platform::DateTime mark = StillTime();
};

}  // namespace CaptureTest
