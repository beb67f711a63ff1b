#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace Platform {

// One thing the game did through the Android bridge: an object made
// (method "<init>") or a method called on one, with its text arguments.
struct AndroidCall {
    int objectId = 0;
    std::string className;
    std::string method;
    std::vector<std::string> args;
    bool operator==(const AndroidCall&) const = default;
};

// The bridge to Android classes. There is no Android runtime here, so the
// stand-in accepts any class name and records every creation and call in
// order, for tests and the launcher's log. Thread-safe.
class AndroidJavaObject {
public:
    // Makes a new object of the class, with no constructor arguments.
    explicit AndroidJavaObject(std::string className);

    // Calls an instance method that returns nothing.
    void Call(const std::string& methodName, std::vector<std::string> args = {});
    template <typename... Args>
    void Call(const std::string& methodName, const std::string& first, const Args&... rest) {
        Call(methodName, std::vector<std::string>{first, rest...});
    }

    const std::string& ClassName() const { return className; }
    int Id() const { return id; }

private:
    std::string className;
    int id;
};

class AndroidBridge {
public:
    static std::vector<AndroidCall> Calls();
    static void ClearCalls();
};

}  // namespace Platform
