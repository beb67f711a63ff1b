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

#include "platform/base/Result.h"
#include "platform/engine/Engine.h"

struct sqlite3;

namespace Platform {

// Failures are a Status with a readable reason ("cannot open
// /x/prefs.sqlite: unable to open database file") and, where the system gave
// one, its errno.
class PreferenceStore {
public:
    // Opens the database file, creating it (not its folder) when missing.
    // A store that cannot open keeps the reason in OpenStatus(): its getters
    // find nothing and its setters fail, until OpenAgain succeeds.
    explicit PreferenceStore(std::string path);
    ~PreferenceStore();
    PreferenceStore(const PreferenceStore&) = delete;
    PreferenceStore& operator=(const PreferenceStore&) = delete;

    const std::string& Path() const { return path; }
    const Status& OpenStatus() const { return openStatus; }
    bool IsOpen() const { return db != nullptr; }

    // For a store that could not open: tries again, at this path (the folder
    // may have been made or set since). An open store keeps its file and
    // succeeds at once.
    Status OpenAgain(std::string newPath);

    // Durable when they return ok.
    Status SetInt(const std::string& key, int32_t value);
    Status SetFloat(const std::string& key, float value);
    Status SetString(const std::string& key, std::string_view value);
    Status DeleteKey(const std::string& key);

    // None when the key is missing or holds another type.
    std::optional<int32_t> GetInt(const std::string& key) const;
    std::optional<float> GetFloat(const std::string& key) const;
    std::optional<std::string> GetString(const std::string& key) const;
    // Whether any value is stored under the key.
    bool HasKey(const std::string& key) const;

private:
    enum class ValueType : int { Integer = 0, Float = 1, Text = 2 };
    struct Statement;

    // Opens path, keeping the outcome in openStatus; leaves nothing open on
    // failure.
    void Open();
    Status TryOpen();
    template <typename Bind>
    Status Write(const std::string& key, ValueType type, Bind bindValue);
    // Runs the lookup and hands the row's value column to read when the key
    // holds a value of this type.
    template <typename Read>
    bool Lookup(const std::string& key, std::optional<ValueType> type, Read read) const;

    std::string path;
    Status openStatus;
    sqlite3* db = nullptr;
};

// The engine's preference store: the file "prefs.sqlite" in the app's
// persistent data folder, opened on first use (so the folder may be set
// after the engine is made) and closed with the engine. Main thread only.
class Preferences : public EngineExtension {
public:
    static constexpr std::string_view FileName = "prefs.sqlite";

    explicit Preferences(Engine& engine);

    // The store, always the same object. The first call opens it in the
    // persistent data folder (creating the folder). While it cannot open,
    // it finds nothing and stores nothing, and each later call tries the
    // opening again with the folder as it is then. A failure is logged as an
    // error once for each new reason.
    PreferenceStore& Store();

private:
    std::string FilePath() const;

    Engine& engine;
    std::unique_ptr<PreferenceStore> store;
    std::string loggedReason;
};

}  // namespace Platform
