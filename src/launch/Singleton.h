#pragma once

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>

#include "platform/base/Log.h"
#include "platform/engine/Engine.h"

namespace Framework::Inner {

// The readable full name of a type, as the singleton names its object.
template <typename T>
std::string TypeDisplayName() {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(typeid(T).name(), nullptr, nullptr, &status),
                                                std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(typeid(T).name());
}

// How the singleton names an object it has to create.
struct SingletonObjectName {
    static std::string For(const std::string& typeName) { return "(singleton) " + typeName; }
};

// Base of scene components of which exactly one may exist. Instance finds
// the one in the loaded scenes or creates it, and keeps it across scene
// changes. A later duplicate destroys its own object when it is created.
// ObjectName names a created object. Main thread only.
template <typename T, typename ObjectName = SingletonObjectName>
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
            std::string typeName = TypeDisplayName<T>();
            Platform::GameObject& object = engine.CreateObject(ObjectName::For(typeName));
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

    // The creation step. Subclasses that override it call this first and go
    // on only when IsRegisteredInstance() holds.
    void Awake() override {
        T* registered = m_instance.Get();
        if (registered && registered != static_cast<T*>(this)) {
            Platform::Engine::Current().Destroy(gameObject());
            return;
        }
        m_instance = Instance();
        Platform::Engine::Current().DontDestroyOnLoad(gameObject());
    }

    bool IsRegisteredInstance() const { return m_instance.Get() == static_cast<const T*>(this); }

    // The registered instance; empty once it has been destroyed.
    static inline Platform::WeakRef<T> m_instance;
};

}  // namespace Framework::Inner
