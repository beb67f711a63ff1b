/*
 * Keeps one process-wide log, guarded by a mutex, to which each new object and each method call
 * appends an entry and from which callers take a copy.
 */
#include "platform/stand_ins/android/AndroidJavaObject.h"

namespace Platform {
namespace {

struct BridgeState {
    std::mutex mutex;  // guards calls and nextId
    std::vector<AndroidCall> calls;
    int nextId = 1;
};

BridgeState& State() {
    static BridgeState state;
    return state;
}

}  // namespace

AndroidJavaObject::AndroidJavaObject(std::string name) : className(std::move(name)) {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    // Taking the id and logging "<init>" under one lock keeps creations in id order.
    id = state.nextId++;
    state.calls.push_back({id, className, "<init>", {}});
}

void AndroidJavaObject::Call(const std::string& methodName, std::vector<std::string> args) {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    state.calls.push_back({id, className, methodName, std::move(args)});
}

std::vector<AndroidCall> AndroidBridge::Calls() {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    return state.calls;
}

void AndroidBridge::ClearCalls() {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    // nextId keeps counting, so later objects do not reuse ids from before the clear.
    state.calls.clear();
}

}  // namespace Platform
