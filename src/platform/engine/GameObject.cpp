/*
 * Builds and queries the object tree. Parents own their children through unique_ptr, and raw
 * parent pointers lead back up, so the scene and the effective active state are worked out by
 * walking towards the root rather than stored per object. Adding a component or switching an
 * object on is reported to the current engine when there is one; without an engine the tree still
 * changes, but nothing is notified.
 */
#include "platform/engine/GameObject.h"

#include "platform/engine/Component.h"
#include "platform/engine/Engine.h"

namespace Platform {

GameObject::GameObject(std::string name) : objectName(std::move(name)) {}

GameObject::~GameObject() {
    // Components go before children, in reverse order of adding.
    while (!componentList.empty()) componentList.pop_back();
    while (!childObjects.empty()) childObjects.pop_back();
}

Scene* GameObject::scene() const {
    const GameObject* root = this;
    while (root->parentObject) root = root->parentObject;
    return root->ownerScene;
}

GameObject& GameObject::CreateChild(std::string name) {
    auto child = std::make_unique<GameObject>(std::move(name));
    child->parentObject = this;
    GameObject& ref = *child;
    childObjects.push_back(std::move(child));
    return ref;
}

// An empty path gives this object itself. At every level the first child with the name is taken
// and its siblings are not tried later, so with two children "a", the path "a/b" fails if the
// first one lacks "b".
GameObject* GameObject::Find(std::string_view path) const {
    const GameObject* current = this;
    while (!path.empty() && current) {
        size_t slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        // A trailing slash is ignored: "a/" leaves an empty rest after "a".
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
        const GameObject* next = nullptr;
        for (auto& child : current->childObjects)
            if (child->objectName == part) {
                next = child.get();
                break;
            }
        current = next;
    }
    return const_cast<GameObject*>(current);
}

void GameObject::Attach(std::unique_ptr<Component> component) {
    component->owner = this;
    Component* added = component.get();
    componentList.push_back(std::move(component));
    if (Engine* engine = Engine::TryCurrent()) engine->OnComponentAdded(*added);
}

void GameObject::SetActive(bool active) {
    if (isActive == active) return;
    isActive = active;
    if (active)
        if (Engine* engine = Engine::TryCurrent()) engine->OnActivated(*this);
}

bool GameObject::activeInHierarchy() const {
    for (const GameObject* object = this; object; object = object->parentObject)
        if (!object->isActive) return false;
    return true;
}

GameObject& Scene::CreateObject(std::string name) {
    auto object = std::make_unique<GameObject>(std::move(name));
    object->ownerScene = this;
    GameObject& ref = *object;
    rootObjects.push_back(std::move(object));
    return ref;
}

}  // namespace Platform
