#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Result.h"
#include "platform/engine/runtime/ComponentRegistry.h"

namespace Platform {

class GameObject;

// One component of an object template: its registered type name and its
// fields.
struct ComponentTemplate {
    std::string type;
    ComponentFields fields;
};

// A scene object as a bundle stores it: name, active flag, components and
// children, in order.
struct ObjectTemplate {
    std::string name;
    bool active = true;
    std::vector<ComponentTemplate> components;
    std::vector<ObjectTemplate> children;
};

// An asset bundle: named object templates. The file is one JSON document:
//   {"format": "launcher-asset-bundle", "version": 1,
//    "objects": [{"name": "GameStart", "active": true,
//                 "components": [{"type": "GameStart", "fields": {"k": "v"}}],
//                 "children": [ ...objects... ]}]}
// A template is found by the name of its root object. Field values are
// texts; numbers and booleans are kept as their JSON text. Immutable once
// loaded, so it may be shared freely.
class AssetBundle {
public:
    // The bundle in the bytes (or the file), or why they hold none.
    static Result<AssetBundle> LoadFromMemory(std::string_view bytes);
    static Result<AssetBundle> LoadFromFile(const std::string& path);
    // The file form of the templates (indented JSON), for the content tools.
    static std::string Serialize(const std::vector<ObjectTemplate>& objects);

    // The template of that name, or null. The pointer lives as long as the
    // bundle.
    const ObjectTemplate* LoadAsset(std::string_view name) const;
    std::vector<std::string> GetAllAssetNames() const;
    const std::vector<ObjectTemplate>& Objects() const { return objects; }

private:
    std::vector<ObjectTemplate> objects;
};

// Creates the template's object tree in the current scene (under `parent`
// when given), then its components through the registry, and runs Awake
// only after the whole tree is built, as for a loaded scene. An unknown
// component type is logged and skipped. Main thread; the returned object
// belongs to its scene.
GameObject& Instantiate(const ObjectTemplate& objectTemplate, GameObject* parent = nullptr,
                        const ComponentRegistry& registry = ComponentRegistry::Global());

}  // namespace Platform
