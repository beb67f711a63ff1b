#pragma once

// The downloaded game code's stored preferences: a static class without
// state of its own over the engine's preference store (Platform::
// Preferences), which keeps one typed value per key across launches. Each
// operation is one direct call of the store, on the main thread. A missing
// key, or one holding another type, reads as 0, 0 or the empty text. While
// no engine exists the getters read the same defaults and the setters store
// nothing.

#include <cstdint>
#include <string>

class GlobalPrefersAdapter {
public:
    GlobalPrefersAdapter() = delete;

    static void SetPrefers_Int(const std::string& key, int32_t value);
    static int32_t GetPrefers_Int(const std::string& key);
    static void SavePrefers_Float(const std::string& key, float value);
    static float GetPrefers_Float(const std::string& key);
    static void SetPrefers_String(const std::string& key, const std::string& value);
    static std::string GetPrefers_String(const std::string& key);
    static bool Prefers_HasKey(const std::string& key);
};
