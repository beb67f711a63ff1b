#pragma once

#include <string>
#include <string_view>

#include "platform/engine/Object.h"
#include "platform/engine/Routine.h"
#include "platform/engine/RoutineScheduler.h"

namespace Platform {

class GameObject;

// A behaviour attached to a scene object, owned by it. The engine calls:
// Awake once when it is created (or when its object first becomes active),
// Start before its first frame, Update every frame while its object is
// active, OnDestroy when its object is destroyed, and the app events.
// All of these run on the main thread.
class Component : public Object {
public:
    ~Component() override;

    GameObject& gameObject() const { return *owner; }

    // Runs the routine at once up to its first wait. It ends when this
    // component is destroyed.
    RoutineHandle StartRoutine(Routine routine);
    void StopAllRoutines();

    // The object at a path below this component's object ("Bg/ProgressBar"),
    // or null.
    GameObject* FindChild(std::string_view path) const;
    template <typename T>
    T* FindChildComponent(std::string_view path) const;

    bool IsAwake() const { return awoken; }
    bool IsStarted() const { return started; }

    // The app goes to the background (true) or returns (false).
    virtual void OnApplicationPause(bool /*paused*/) {}
    virtual void OnApplicationQuit() {}

protected:
    Component() = default;
    virtual void Awake() {}
    virtual void Start() {}
    virtual void Update() {}
    virtual void OnDestroy() {}

private:
    friend class GameObject;
    friend class Engine;
    GameObject* owner = nullptr;
    bool awoken = false;
    bool started = false;
};

}  // namespace Platform

#include "platform/engine/GameObject.h"

namespace Platform {

template <typename T>
T* Component::FindChildComponent(std::string_view path) const {
    GameObject* child = FindChild(path);
    return child ? child->template GetComponent<T>() : nullptr;
}

}  // namespace Platform
