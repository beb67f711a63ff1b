#pragma once

#include <string>
#include <vector>

namespace Platform {

// Android runtime permissions. The stand-in keeps the granted set in the
// process: every permission counts as granted until a test or the launcher
// says otherwise, and a request is answered at once from the configured
// answer (grant by default). Thread-safe.
class AndroidPermission {
public:
    static constexpr const char* ExternalStorageWrite = "android.permission.WRITE_EXTERNAL_STORAGE";

    static bool HasUserAuthorizedPermission(const std::string& permission);
    // Shows the system's request; the answer updates the granted set.
    static void RequestUserPermission(const std::string& permission);

    // Configuration of the stand-in.
    enum class Answer { Grant, Deny };
    static void SetGranted(const std::string& permission, bool granted);
    static void SetRequestAnswer(Answer answer);
    // Every request made, in order.
    static std::vector<std::string> Requests();
    // All granted, answer Grant, no requests recorded.
    static void Reset();
};

}  // namespace Platform
