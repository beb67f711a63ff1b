#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Platform {

class Component;
class GameObject;

// The fields a bundle gives one component: names to values, values as text
// (numbers and booleans are written as their JSON text).
using ComponentFields = std::map<std::string, std::string>;

// Component types known by name. Code modules register their types here when
// they are loaded; asset bundles create their components through it.
// Registering a name again replaces the earlier factory, so a newer module
// wins over an older one. Main thread only.
class ComponentRegistry {
public:
    // Adds a component of the type to the object and returns it, or null if
    // the type cannot be made. The component is owned by the object.
    using Factory = std::function<Component*(GameObject& object, const ComponentFields& fields)>;

    // The registry the engine's bundles and loaded modules share; lives for
    // the process.
    static ComponentRegistry& Global();

    // True when the name was already registered (and is now replaced).
    bool Register(const std::string& typeName, Factory factory);
    bool Contains(const std::string& typeName) const;
    std::vector<std::string> TypeNames() const;
    // The new component, or null for an unknown type or a failed factory.
    Component* Create(const std::string& typeName, GameObject& object, const ComponentFields& fields = {}) const;

private:
    std::map<std::string, Factory> factories;
};

}  // namespace Platform
