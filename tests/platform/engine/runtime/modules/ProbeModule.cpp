// A small code module for the runtime tests. PROBE_NAME tells the two
// builds apart; both register a component type "Probe".
#include <string>

#include "platform/base/Log.h"
#include "platform/engine/Component.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/runtime/CodeRuntime.h"

namespace {

class Probe : public Platform::Component {
public:
    explicit Probe(std::string greeting) : text(std::move(greeting)) {}

protected:
    void Awake() override { Platform::Log::Info(std::string("probe ") + PROBE_NAME + " awake: " + text); }

private:
    std::string text;
};

}  // namespace

extern "C" void LauncherModuleMain(Platform::ModuleRegistry& registry) {
    registry.RegisterComponent("Probe", [](Platform::GameObject& object, const Platform::ComponentFields& fields) {
        auto it = fields.find("greeting");
        return static_cast<Platform::Component*>(
            &object.AddComponent<Probe>(it == fields.end() ? std::string("-") : it->second));
    });
    registry.RegisterComponent(std::string("Only") + PROBE_NAME,
                               [](Platform::GameObject& object, const Platform::ComponentFields&) {
                                   return static_cast<Platform::Component*>(&object.AddComponent<Probe>("only"));
                               });
}
