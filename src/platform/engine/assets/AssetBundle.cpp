/*
 * Turns a JSON bundle into object templates, writes templates back to JSON, and builds live
 * objects from them. LoadFromFile reads the bytes and hands them to LoadFromMemory, which checks
 * the format name and version before ReadObject goes through each root object and its children;
 * the first fault found fails the whole load. Serialize takes the reverse path through
 * WriteObject. Instantiate creates a game object tree from one template, with the registry making
 * the components by type name.
 */
#include "platform/engine/assets/AssetBundle.h"

#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/base/Log.h"
#include "platform/engine/Engine.h"

namespace Platform {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kFormatName = "launcher-asset-bundle";
constexpr int kFormatVersion = 1;
// Deeper trees than this are refused rather than risking the stack.
constexpr int kMaxDepth = 64;

// Optional members that are absent leave out as the caller passed it. On failure out may be half
// filled, and the callers here drop it and pass the failure up.
Status ReadObject(const Json& node, int depth, ObjectTemplate& out) {
    // Roots start at depth 0, so depth 64 is still read and 65 is refused.
    if (depth > kMaxDepth) return Fail("object tree too deep");
    if (!node.is_object()) return Fail("an object is not a JSON object");
    auto name = node.find("name");
    if (name == node.end() || !name->is_string()) return Fail("an object has no name");
    out.name = name->get<std::string>();
    if (auto active = node.find("active"); active != node.end()) {
        if (!active->is_boolean()) return Fail("object " + out.name + ": active is not a boolean");
        out.active = active->get<bool>();
    }
    if (auto components = node.find("components"); components != node.end()) {
        if (!components->is_array()) return Fail("object " + out.name + ": components is not a list");
        for (auto& item : *components) {
            ComponentTemplate component;
            auto type = item.is_object() ? item.find("type") : item.end();
            // The object test comes first, so type is not dereferenced when item is something
            // else.
            if (!item.is_object() || type == item.end() || !type->is_string() || type->get<std::string>().empty()) {
                return Fail("object " + out.name + ": a component has no type");
            }
            component.type = type->get<std::string>();
            if (auto fields = item.find("fields"); fields != item.end()) {
                if (!fields->is_object()) {
                    return Fail("object " + out.name + ": fields of " + component.type + " are not an object");
                }
                // Values are kept as text: a string loses its quotes and anything else becomes its
                // JSON form, so 1.5 gives "1.5", and both true and "true" give "true".
                for (auto& [key, value] : fields->items())
                    component.fields[key] = value.is_string() ? value.get<std::string>() : value.dump();
            }
            out.components.push_back(std::move(component));
        }
    }
    if (auto children = node.find("children"); children != node.end()) {
        if (!children->is_array()) return Fail("object " + out.name + ": children is not a list");
        for (auto& item : *children) {
            ObjectTemplate child;
            if (Status read = ReadObject(item, depth + 1, child); !read) return read;
            out.children.push_back(std::move(child));
        }
    }
    return {};
}

// Field values come out as JSON strings whatever they were when read: 5 is loaded as "5" and
// written as "5", which loads to the same template again.
Json WriteObject(const ObjectTemplate& object) {
    Json node;
    node["name"] = object.name;
    node["active"] = object.active;
    Json components = Json::array();
    for (auto& component : object.components) {
        Json item;
        item["type"] = component.type;
        Json fields = Json::object();
        for (auto& [key, value] : component.fields) fields[key] = value;
        item["fields"] = std::move(fields);
        components.push_back(std::move(item));
    }
    node["components"] = std::move(components);
    Json children = Json::array();
    for (auto& child : object.children) children.push_back(WriteObject(child));
    node["children"] = std::move(children);
    return node;
}

// Adds an object's components before its children. An unknown component type is logged and passed
// over, and the active flag of the object passed in is left to the caller.
void BuildTree(const ObjectTemplate& objectTemplate, GameObject& object, const ComponentRegistry& registry) {
    for (auto& component : objectTemplate.components)
        if (!registry.Create(component.type, object, component.fields))
            Log::Error("[AssetBundle] unknown component type " + component.type + " on " + objectTemplate.name);
    for (auto& childTemplate : objectTemplate.children) {
        GameObject& child = object.CreateChild(childTemplate.name);
        child.SetActive(childTemplate.active);
        BuildTree(childTemplate, child, registry);
    }
}

}  // namespace

Result<AssetBundle> AssetBundle::LoadFromMemory(std::string_view bytes) {
    // With exceptions turned off, malformed or empty input gives a discarded value, tested next.
    Json document = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (document.is_discarded() || !document.is_object()) return Fail("not an asset bundle");
    auto format = document.find("format");
    if (format == document.end() || *format != kFormatName) return Fail("not an asset bundle");
    auto version = document.find("version");
    // The match is exact: 1 passes, while 2, "1" and 1.0 are refused.
    if (version == document.end() || !version->is_number_integer() || *version != kFormatVersion)
        return Fail("unsupported asset bundle version");
    auto objects = document.find("objects");
    if (objects == document.end() || !objects->is_array()) return Fail("asset bundle has no object list");
    AssetBundle bundle;
    for (auto& item : *objects) {
        ObjectTemplate object;
        if (Status read = ReadObject(item, 0, object); !read) return read.GetFailure();
        bundle.objects.push_back(std::move(object));
    }
    return bundle;
}

Result<AssetBundle> AssetBundle::LoadFromFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return Fail("cannot open " + path, errno);
    std::ostringstream content;
    // An empty file yields an empty string here, which LoadFromMemory refuses.
    content << file.rdbuf();
    return LoadFromMemory(content.str());
}

std::string AssetBundle::Serialize(const std::vector<ObjectTemplate>& objects) {
    Json document;
    document["format"] = kFormatName;
    document["version"] = kFormatVersion;
    Json list = Json::array();
    for (auto& object : objects) list.push_back(WriteObject(object));
    document["objects"] = std::move(list);
    return document.dump(2) + "\n";
}

// Searches root objects only and returns the first with that name. The pointer leads into this
// bundle's own list and must not outlive it.
const ObjectTemplate* AssetBundle::LoadAsset(std::string_view name) const {
    for (auto& object : objects)
        if (object.name == name) return &object;
    return nullptr;
}

std::vector<std::string> AssetBundle::GetAllAssetNames() const {
    std::vector<std::string> names;
    for (auto& object : objects) names.push_back(object.name);
    return names;
}

GameObject& Instantiate(const ObjectTemplate& objectTemplate, GameObject* parent, const ComponentRegistry& registry) {
    GameObject& root =
        parent ? parent->CreateChild(objectTemplate.name) : Engine::Current().CreateObject(objectTemplate.name);
    // Built while inactive, so that no Awake runs before the whole tree and
    // every component exist; activating it then wakes the tree in order.
    root.SetActive(false);
    BuildTree(objectTemplate, root, registry);
    // For an inactive template this changes nothing, so OnActivated is not called and the tree
    // stays inactive.
    root.SetActive(objectTemplate.active);
    return root;
}

}  // namespace Platform
