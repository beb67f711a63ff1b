/*
 * Maps component type names to factories and builds components through them. Register fills the
 * map, Create looks a name up and calls its factory, and an exception from the factory ends here
 * as a log line and a null result.
 */
#include "platform/engine/runtime/ComponentRegistry.h"

#include "platform/base/Log.h"
#include "platform/engine/Component.h"

namespace Platform {

ComponentRegistry& ComponentRegistry::Global() {
    static ComponentRegistry registry;
    return registry;
}

bool ComponentRegistry::Register(const std::string& typeName, Factory factory) {
    // Looked up before the assignment, because operator[] inserts a missing name.
    bool replaced = factories.count(typeName) != 0;
    factories[typeName] = std::move(factory);
    return replaced;
}

bool ComponentRegistry::Contains(const std::string& typeName) const { return factories.count(typeName) != 0; }

std::vector<std::string> ComponentRegistry::TypeNames() const {
    std::vector<std::string> names;
    for (auto& [name, factory] : factories) names.push_back(name);
    return names;
}

Component* ComponentRegistry::Create(const std::string& typeName, GameObject& object,
                                     const ComponentFields& fields) const {
    auto it = factories.find(typeName);
    // An empty factory is treated like an unknown name, although Contains still reports it.
    if (it == factories.end() || !it->second) return nullptr;
    try {
        return it->second(object, fields);
    } catch (const std::exception& e) {
        Log::Error("[Runtime] creating component " + typeName + " failed: " + e.what());
    } catch (...) {
        Log::Error("[Runtime] creating component " + typeName + " failed");
    }
    return nullptr;
}

}  // namespace Platform
