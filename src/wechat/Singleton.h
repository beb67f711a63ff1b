#pragma once

#include <string>

#include "launch/Singleton.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Log.h"

// This module's own base of scene components of which exactly one may exist.
// It behaves as the launcher's singleton (lookup, the duplicate error, a
// duplicate destroying its own object, survival across scene changes), but
// an instance it has to create lives on an object named with the full type
// name of T alone. Main thread only.
template <typename T>
class Singleton : public Platform::Component {
public:
    static T* Instance() {
        if (T* registered = m_instance.Get()) return registered;
        auto& engine = Platform::Engine::Current();
        auto all = engine.FindObjectsOfType<T>(Platform::Inactive::Include);
        m_instance = all.empty() ? nullptr : all.front();
        if (all.size() >= 2) {
            Platform::Log::Error(
                "[Singleton] Something went really wrong  - there should never be more than 1 singleton! Reopening "
                "the scene might fix it.");
            return m_instance.Get();
        }
        if (!m_instance) {
            std::string typeName = Framework::Inner::TypeDisplayName<T>();
            Platform::GameObject& object = engine.CreateObject(typeName);
            T& created = object.AddComponent<T>();
            m_instance = &created;
            engine.DontDestroyOnLoad(object);
            Platform::Log::Info("[Singleton] An instance of " + typeName + " is needed in the scene, so '" +
                                object.name() + "' was created with DontDestroyOnLoad.");
        }
        return m_instance.Get();
    }

protected:
    Singleton() = default;

    // The creation step. Subclasses that override it call this first; a
    // duplicate has then already asked for its own object to be destroyed.
    void Awake() override {
        T* registered = m_instance.Get();
        if (registered && registered != static_cast<T*>(this)) {
            Platform::Engine::Current().Destroy(gameObject());
            return;
        }
        m_instance = Instance();
        Platform::Engine::Current().DontDestroyOnLoad(gameObject());
    }

    // The registered instance; empty once it has been destroyed.
    static inline Platform::Ref<T> m_instance;
};
