#pragma once

// Stored preferences: one typed value (32-bit integer, 32-bit float or text)
// per key, kept in an SQLite database file across launches.
//
// Every write is one SQLite transaction on a database in WAL mode with full
// synchronisation, so a crash or power loss at any moment leaves each key
// with either its old value or its new one, never a torn one, and a write
// that returned has reached the disk. Keys and values only ever travel as
// bound statement parameters.
//
// A key holds one value of one type: storing a value of another type under
// it replaces the old value and its type. A getter of one type finds nothing
// for a key that holds another type.
//
// Not thread-safe: a store belongs to the thread that uses it (the main
// thread, for the engine's store).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/engine/Engine.h"

struct sqlite3;

namespace Platform {

// Ok, or a readable reason ("cannot open /x/prefs.sqlite: unable to open
// database file").
struct PreferenceStatus {
    bool ok = true;
    std::string error;

    static PreferenceStatus Ok() { return {}; }
    static PreferenceStatus Fail(std::string reason) { return {false, std::move(reason)}; }
    explicit operator bool() const { return ok; }
};

class PreferenceStore {
public:
    // Opens the database file, creating it (not its folder) when missing.
    // A store that cannot open keeps the reason in OpenStatus(): its getters
    // find nothing and its setters fail.
    explicit PreferenceStore(std::string path);
    ~PreferenceStore();
    PreferenceStore(const PreferenceStore&) = delete;
    PreferenceStore& operator=(const PreferenceStore&) = delete;

    const std::string& Path() const { return path; }
    const PreferenceStatus& OpenStatus() const { return openStatus; }
    bool IsOpen() const { return db != nullptr; }

    // Durable when they return ok.
    PreferenceStatus SetInt(const std::string& key, int32_t value);
    PreferenceStatus SetFloat(const std::string& key, float value);
    PreferenceStatus SetString(const std::string& key, std::string_view value);
    PreferenceStatus DeleteKey(const std::string& key);

    // None when the key is missing or holds another type.
    std::optional<int32_t> GetInt(const std::string& key) const;
    std::optional<float> GetFloat(const std::string& key) const;
    std::optional<std::string> GetString(const std::string& key) const;
    // Whether any value is stored under the key.
    bool HasKey(const std::string& key) const;

private:
    enum class ValueType : int { Integer = 0, Float = 1, Text = 2 };
    struct Statement;

    PreferenceStatus Open();
    template <typename Bind>
    PreferenceStatus Write(const std::string& key, ValueType type, Bind bindValue);
    // Runs the lookup and hands the row's value column to read when the key
    // holds a value of this type.
    template <typename Read>
    bool Lookup(const std::string& key, std::optional<ValueType> type, Read read) const;

    std::string path;
    PreferenceStatus openStatus;
    sqlite3* db = nullptr;
};

// The engine's preference store: the file "prefs.sqlite" in the app's
// persistent data folder, opened on first use (so the folder may be set
// after the engine is made) and closed with the engine. Main thread only.
class Preferences : public EngineExtension {
public:
    static constexpr std::string_view FileName = "prefs.sqlite";

    explicit Preferences(Engine& engine);

    // The open store. The first call opens it in the persistent data folder
    // (creating the folder); a store that cannot open is logged once as an
    // error and then finds nothing and stores nothing.
    PreferenceStore& Store();

private:
    Engine& engine;
    std::unique_ptr<PreferenceStore> store;
};

}  // namespace Platform
