#pragma once

#include <string>

#include "launch/Singleton.h"

// How this module's singleton names an object it has to create: with the
// full type name of T alone.
struct WxSingletonObjectName {
    static std::string For(const std::string& typeName) { return typeName; }
};

// This module's own base of scene components of which exactly one may exist.
// It behaves as the launcher's singleton (lookup, the duplicate error, a
// duplicate destroying its own object, survival across scene changes, the
// protected m_instance); only the name of a created object differs. Main
// thread only.
template <typename T>
class Singleton : public Framework::Inner::Singleton<T, WxSingletonObjectName> {
protected:
    Singleton() = default;
};
