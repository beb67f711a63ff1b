#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/Math.h"
#include "platform/engine/Object.h"

namespace Platform {

class Component;
class Scene;

// A scene object: a name, a place in a hierarchy, an active flag, a local
// scale, and the components it owns. Its children are owned by it; the root
// objects are owned by their scene. Destroy goes through Engine::Destroy,
// which defers it to the end of the frame.
class GameObject : public Object {
public:
    explicit GameObject(std::string name);
    ~GameObject() override;

    const std::string& name() const { return objectName; }
    void SetName(std::string name) { objectName = std::move(name); }

    GameObject* parent() const { return parentObject; }
    Scene* scene() const;
    const std::vector<std::unique_ptr<GameObject>>& children() const { return childObjects; }
    GameObject& CreateChild(std::string name);

    // A descendant by a path of names joined with "/", or null.
    GameObject* Find(std::string_view path) const;

    // Adds a component. Its Awake runs at once when this object is active in
    // the hierarchy and no scene is being built, else when that becomes true.
    template <typename T, typename... Args>
    T& AddComponent(Args&&... args) {
        auto component = std::make_unique<T>(std::forward<Args>(args)...);
        T& ref = *component;
        Attach(std::move(component));
        return ref;
    }
    template <typename T>
    T* GetComponent() const {
        for (auto& component : componentList)
            if (auto* typed = dynamic_cast<T*>(component.get())) return typed;
        return nullptr;
    }
    const std::vector<std::unique_ptr<Component>>& components() const { return componentList; }

    void SetActive(bool active);
    bool activeSelf() const { return isActive; }
    bool activeInHierarchy() const;

    Vector3 localScale = Vector3::One();

    bool IsDestroyPending() const { return destroyPending; }

private:
    friend class Engine;
    friend class Scene;
    void Attach(std::unique_ptr<Component> component);

    std::string objectName;
    GameObject* parentObject = nullptr;
    Scene* ownerScene = nullptr;  // set on roots only
    std::vector<std::unique_ptr<GameObject>> childObjects;
    std::vector<std::unique_ptr<Component>> componentList;
    bool isActive = true;
    bool destroyPending = false;
};

// A set of root objects loaded together.
class Scene {
public:
    explicit Scene(std::string name) : sceneName(std::move(name)) {}
    const std::string& name() const { return sceneName; }
    const std::vector<std::unique_ptr<GameObject>>& roots() const { return rootObjects; }
    GameObject& CreateObject(std::string name);

private:
    friend class Engine;
    std::string sceneName;
    std::vector<std::unique_ptr<GameObject>> rootObjects;
};

}  // namespace Platform
