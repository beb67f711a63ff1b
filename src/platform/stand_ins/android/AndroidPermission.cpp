/*
 * Answers permission checks from a process-wide set of denied names, which requests and the
 * configuration calls change under one mutex. A name missing from the set counts as granted, so a
 * fresh or reset state grants everything. A request is settled before it returns, and its result
 * stays in the set for later checks.
 */
#include "platform/stand_ins/android/AndroidPermission.h"

#include <mutex>
#include <set>

namespace Platform {
namespace {

struct PermissionState {
    std::mutex mutex;  // guards every field below: tests and the game call from any thread
    std::set<std::string> denied;
    AndroidPermission::Answer answer = AndroidPermission::Answer::Grant;
    std::vector<std::string> requests;
};

PermissionState& State() {
    static PermissionState state;
    return state;
}

}  // namespace

bool AndroidPermission::HasUserAuthorizedPermission(const std::string& permission) {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    return !state.denied.contains(permission);
}

void AndroidPermission::RequestUserPermission(const std::string& permission) {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    state.requests.push_back(permission);
    // The configured answer overrides the current state: under Deny, a request for a permission
    // that was granted takes it away.
    if (state.answer == Answer::Grant)
        state.denied.erase(permission);
    else
        state.denied.insert(permission);
}

void AndroidPermission::SetGranted(const std::string& permission, bool granted) {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    if (granted)
        state.denied.erase(permission);
    else
        state.denied.insert(permission);
}

void AndroidPermission::SetRequestAnswer(Answer answer) {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    // Affects later requests only; names already in denied stay there.
    state.answer = answer;
}

std::vector<std::string> AndroidPermission::Requests() {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    return state.requests;
}

void AndroidPermission::Reset() {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    state.denied.clear();
    state.answer = Answer::Grant;
    state.requests.clear();
}

}  // namespace Platform
