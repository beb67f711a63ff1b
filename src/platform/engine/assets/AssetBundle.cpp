#include "platform/engine/assets/AssetBundle.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/engine/Engine.h"
#include "platform/base/Log.h"

namespace Platform {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kFormatName = "launcher-asset-bundle";
constexpr int kFormatVersion = 1;
// Deeper trees than this are refused rather than risking the stack.
constexpr int kMaxDepth = 64;

bool ReadObject(const Json& node, int depth, ObjectTemplate& out, std::string& error) {
    if (depth > kMaxDepth) {
        error = "object tree too deep";
        return false;
    }
    if (!node.is_object()) {
        error = "an object is not a JSON object";
        return false;
    }
    auto name = node.find("name");
    if (name == node.end() || !name->is_string()) {
        error = "an object has no name";
        return false;
    }
    out.name = name->get<std::string>();
    if (auto active = node.find("active"); active != node.end()) {
        if (!active->is_boolean()) {
            error = "object " + out.name + ": active is not a boolean";
            return false;
        }
        out.active = active->get<bool>();
    }
    if (auto components = node.find("components"); components != node.end()) {
        if (!components->is_array()) {
            error = "object " + out.name + ": components is not a list";
            return false;
        }
        for (auto& item : *components) {
            ComponentTemplate component;
            auto type = item.is_object() ? item.find("type") : item.end();
            if (!item.is_object() || type == item.end() || !type->is_string() || type->get<std::string>().empty()) {
                error = "object " + out.name + ": a component has no type";
                return false;
            }
            component.type = type->get<std::string>();
            if (auto fields = item.find("fields"); fields != item.end()) {
                if (!fields->is_object()) {
                    error = "object " + out.name + ": fields of " + component.type + " are not an object";
                    return false;
                }
                for (auto& [key, value] : fields->items())
                    component.fields[key] = value.is_string() ? value.get<std::string>() : value.dump();
            }
            out.components.push_back(std::move(component));
        }
    }
    if (auto children = node.find("children"); children != node.end()) {
        if (!children->is_array()) {
            error = "object " + out.name + ": children is not a list";
            return false;
        }
        for (auto& item : *children) {
            ObjectTemplate child;
            if (!ReadObject(item, depth + 1, child, error)) return false;
            out.children.push_back(std::move(child));
        }
    }
    return true;
}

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

std::shared_ptr<AssetBundle> AssetBundle::LoadFromMemory(std::string_view bytes, std::string* error) {
    std::string reason;
    Json document = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    auto fail = [&](std::string text) -> std::shared_ptr<AssetBundle> {
        if (error) *error = std::move(text);
        return nullptr;
    };
    if (document.is_discarded() || !document.is_object()) return fail("not an asset bundle");
    auto format = document.find("format");
    if (format == document.end() || *format != kFormatName) return fail("not an asset bundle");
    auto version = document.find("version");
    if (version == document.end() || !version->is_number_integer() || *version != kFormatVersion)
        return fail("unsupported asset bundle version");
    auto objects = document.find("objects");
    if (objects == document.end() || !objects->is_array()) return fail("asset bundle has no object list");
    auto bundle = std::make_shared<AssetBundle>();
    for (auto& item : *objects) {
        ObjectTemplate object;
        if (!ReadObject(item, 0, object, reason)) return fail(reason);
        bundle->objects.push_back(std::move(object));
    }
    return bundle;
}

std::shared_ptr<AssetBundle> AssetBundle::LoadFromFile(const std::string& path, std::string* error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        if (error) *error = "cannot open " + path;
        return nullptr;
    }
    std::ostringstream content;
    content << file.rdbuf();
    return LoadFromMemory(content.str(), error);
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
    GameObject& root = parent ? parent->CreateChild(objectTemplate.name)
                              : Engine::Current().CreateObject(objectTemplate.name);
    // Built while inactive, so that no Awake runs before the whole tree and
    // every component exist; activating it then wakes the tree in order.
    root.SetActive(false);
    BuildTree(objectTemplate, root, registry);
    root.SetActive(objectTemplate.active);
    return root;
}

}  // namespace Platform
