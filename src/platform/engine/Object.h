#pragma once

#include <memory>

namespace Platform {

// Base of everything the engine owns (scene objects, components). Its
// lifetime token lets weak handles notice the destruction.
class Object {
public:
    Object() = default;
    virtual ~Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    std::weak_ptr<void> LifetimeToken() const { return lifetime; }

private:
    std::shared_ptr<void> lifetime = std::make_shared<char>(0);
};

// A long-lived, non-owning reference to an engine object. Get() returns null
// once the object has been destroyed. Copyable; a default WeakRef is empty.
template <typename T>
class WeakRef {
public:
    WeakRef() = default;
    WeakRef(std::nullptr_t) {}
    WeakRef(T* object) : pointer(object) {
        if (object) token = object->LifetimeToken();
    }
    template <typename U>
    WeakRef(const WeakRef<U>& other) : pointer(other.Get()) {
        if (pointer) token = pointer->LifetimeToken();
    }

    T* Get() const { return token.expired() ? nullptr : pointer; }
    T* operator->() const { return Get(); }
    T& operator*() const { return *Get(); }
    explicit operator bool() const { return Get() != nullptr; }
    bool operator==(const T* other) const { return Get() == other; }

private:
    T* pointer = nullptr;
    std::weak_ptr<void> token;
};

}  // namespace Platform
