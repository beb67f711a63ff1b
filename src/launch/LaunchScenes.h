#pragma once

#include <string>

#include "platform/engine/GameObject.h"

namespace Platform {
class Engine;
}

// The launcher's two scenes.
namespace LaunchScenes {

inline const std::string SplashSceneName = "Splash";
inline const std::string LoadSceneName = "Load";

// The splash scene: an object "SplashScreen" with the children "Splash"
// (image) and "InitFailUI/Bottom/Content" (text), and the SplashScreen
// component.
void BuildSplashScene(Platform::Scene& scene);
// The scene "Load": GameEntry and the three forms at their child paths.
void BuildLoadScene(Platform::Scene& scene);
// Registers both scenes with the engine.
void RegisterScenes(Platform::Engine& engine);

}  // namespace LaunchScenes
