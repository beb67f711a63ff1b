// The entry of the demo's code module "HotUpdate.dll": registers the
// game's component types with the launcher's code runtime.

#include "GameStart.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/runtime/CodeRuntime.h"

extern "C" void LauncherModuleMain(Platform::ModuleRegistry& registry) {
    registry.RegisterComponent("GameStart", [](Platform::GameObject& object, const Platform::ComponentFields& fields) {
        return static_cast<Platform::Component*>(&object.AddComponent<GameStart>(fields));
    });
}
