/*
 * Keeps typed values in one SQLite table, a row per key with a type tag beside the value. The
 * setters share Write and the getters share Lookup; each passes a small callback that binds or
 * reads the value column. A null db is the one sign of a closed store, and Open puts it back to
 * null after a failure. Preferences makes the store on first use and tries the opening again on
 * later calls until it succeeds.
 */
#include "platform/engine/prefs/PreferenceStore.h"

#include <sqlite3.h>

#include <bit>
#include <cerrno>
#include <utility>

#include "platform/base/Log.h"
#include "platform/os/fs/FileSystem.h"

namespace Platform {

// One prepared statement, finalised when it goes out of scope.
struct PreferenceStore::Statement {
    sqlite3_stmt* handle = nullptr;
    // Finalising null does nothing, so a statement whose prepare failed needs no special case.
    ~Statement() { sqlite3_finalize(handle); }
};

namespace {

// Reads the connection's latest error, so it must run before another call on db replaces it. In a
// return statement it does: the result is built before the local Statement is finalised. A null db
// means SQLite could not allocate the connection at all.
Failure Reason(sqlite3* db, const std::string& what) {
    return Fail(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"), db ? sqlite3_system_errno(db) : ENOMEM);
}

}  // namespace

PreferenceStore::PreferenceStore(std::string databasePath) : path(std::move(databasePath)) { Open(); }

PreferenceStore::~PreferenceStore() {
    // sqlite3_close refuses while statements are open; none are, since each Statement ends with
    // the call that made it.
    if (db) sqlite3_close(db);
}

Status PreferenceStore::OpenAgain(std::string newPath) {
    if (db) return {};
    path = std::move(newPath);
    Open();
    return openStatus;
}

void PreferenceStore::Open() {
    openStatus = TryOpen();
    // sqlite3_open_v2 usually hands out a connection even when it fails, and the setup can fail on
    // an opened one; both need closing. The error text was copied into openStatus before that.
    if (!openStatus && db) {
        sqlite3_close(db);
        db = nullptr;
    }
}

Status PreferenceStore::TryOpen() {
    // An empty name would give SQLite's private temporary database, which
    // is not kept.
    if (path.empty()) return Fail("no database path");
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        return Reason(db, "cannot open " + path);
    }
    // Waits up to 5000 ms for another connection's lock before giving up. Set before the setup,
    // which may itself need the lock.
    sqlite3_busy_timeout(db, 5000);
    // WAL keeps the database whole through a crash at any point of a write;
    // FULL makes a committed write durable before it returns.
    const char* setup =
        "PRAGMA journal_mode=WAL;"
        "PRAGMA synchronous=FULL;"
        "CREATE TABLE IF NOT EXISTS preferences ("
        "  key TEXT PRIMARY KEY NOT NULL,"
        "  type INTEGER NOT NULL,"
        "  value"
        ");";
    // The statements run in order and stop at the first error. An existing table keeps its rows.
    // The value column has no declared type, so SQLite stores what is bound without converting it:
    // the text "12" stays text.
    if (sqlite3_exec(db, setup, nullptr, nullptr, nullptr) != SQLITE_OK) return Reason(db, "cannot open " + path);
    return {};
}

// bindValue receives the statement and the index of the value parameter, 3. Since key is the
// primary key, INSERT OR REPLACE drops the key's old row, so type and value change together.
template <typename Bind>
Status PreferenceStore::Write(const std::string& key, ValueType type, Bind bindValue) {
    if (!db) return Fail("store not open: " + openStatus.Error());
    // One statement outside any explicit transaction: SQLite commits it as
    // its own transaction.
    Statement statement;
    if (sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO preferences (key, type, value) VALUES (?1, ?2, ?3)", -1,
                           &statement.handle, nullptr) != SQLITE_OK) {
        return Reason(db, "cannot store a preference");
    }
    // SQLITE_TRANSIENT makes SQLite take its own copy, and the explicit size means the text needs
    // no terminating zero.
    sqlite3_bind_text(statement.handle, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(statement.handle, 2, static_cast<int>(type));
    bindValue(statement.handle, 3);
    if (sqlite3_step(statement.handle) != SQLITE_DONE) {
        return Reason(db, "cannot store a preference");
    }
    return {};
}

Status PreferenceStore::SetInt(const std::string& key, int32_t value) {
    return Write(key, ValueType::Integer, [value](sqlite3_stmt* s, int index) { sqlite3_bind_int(s, index, value); });
}

Status PreferenceStore::SetFloat(const std::string& key, float value) {
    // Kept as its bit pattern: SQLite turns a NaN into NULL, and the bits
    // read back exactly, infinities and negative zero included.
    return Write(key, ValueType::Float,
                 [value](sqlite3_stmt* s, int index) { sqlite3_bind_int(s, index, std::bit_cast<int32_t>(value)); });
}

Status PreferenceStore::SetString(const std::string& key, std::string_view value) {
    return Write(key, ValueType::Text, [value](sqlite3_stmt* s, int index) {
        sqlite3_bind_text(s, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    });
}

// A missing key matches no row, and the step still ends in SQLITE_DONE, so deleting it succeeds.
Status PreferenceStore::DeleteKey(const std::string& key) {
    if (!db) return Fail("store not open: " + openStatus.Error());
    Statement statement;
    if (sqlite3_prepare_v2(db, "DELETE FROM preferences WHERE key = ?1", -1, &statement.handle, nullptr) != SQLITE_OK) {
        return Reason(db, "cannot delete a preference");
    }
    sqlite3_bind_text(statement.handle, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(statement.handle) != SQLITE_DONE) {
        return Reason(db, "cannot delete a preference");
    }
    return {};
}

// True only when a row was found and its type fits; without a type, as from HasKey, any row will
// do. A database error is logged and then looks like a missing key to the caller.
template <typename Read>
bool PreferenceStore::Lookup(const std::string& key, std::optional<ValueType> type, Read read) const {
    if (!db) return false;
    Statement statement;
    if (sqlite3_prepare_v2(db, "SELECT type, value FROM preferences WHERE key = ?1", -1, &statement.handle, nullptr) !=
        SQLITE_OK) {
        Log::Error(Reason(db, "[Prefs] cannot read a preference").text);
        return false;
    }
    sqlite3_bind_text(statement.handle, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    int step = sqlite3_step(statement.handle);
    // The key is unique, so one step tells everything: done means no row, a row is the only one.
    if (step == SQLITE_DONE) return false;
    if (step != SQLITE_ROW) {
        Log::Error(Reason(db, "[Prefs] cannot read a preference").text);
        return false;
    }
    if (type && sqlite3_column_int(statement.handle, 0) != static_cast<int>(*type)) return false;
    // Column data lives no longer than the statement, so read must copy what it keeps.
    read(statement.handle, 1);
    return true;
}

// found stays empty unless the callback ran, so Lookup's own result is not needed here.
std::optional<int32_t> PreferenceStore::GetInt(const std::string& key) const {
    std::optional<int32_t> found;
    Lookup(key, ValueType::Integer, [&](sqlite3_stmt* s, int column) { found = sqlite3_column_int(s, column); });
    return found;
}

std::optional<float> PreferenceStore::GetFloat(const std::string& key) const {
    std::optional<float> found;
    // Turns the stored bits back into a float: 1.0f was kept as the integer 1065353216.
    Lookup(key, ValueType::Float,
           [&](sqlite3_stmt* s, int column) { found = std::bit_cast<float>(sqlite3_column_int(s, column)); });
    return found;
}

std::optional<std::string> PreferenceStore::GetString(const std::string& key) const {
    std::optional<std::string> found;
    Lookup(key, ValueType::Text, [&](sqlite3_stmt* s, int column) {
        const unsigned char* text = sqlite3_column_text(s, column);
        // Asked after sqlite3_column_text, so that it counts the bytes of that same text form.
        int size = sqlite3_column_bytes(s, column);
        // An empty view may carry a null pointer, which SQLite stores as NULL. It comes back as
        // null text and is read as an empty string, not as a missing key.
        found = text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size)) : std::string();
    });
    return found;
}

bool PreferenceStore::HasKey(const std::string& key) const {
    return Lookup(key, std::nullopt, [](sqlite3_stmt*, int) {});
}

Preferences::Preferences(Engine& owner) : engine(owner) {}

std::string Preferences::FilePath() const {
    const std::string& folder = engine.App().persistentDataPath;
    // TryOpen refuses the empty path, so the store stays closed until a folder is set.
    if (folder.empty()) return {};
    // A folder that cannot be made shows in the opening's own reason.
    (void)FileSystem::CreateDirectories(folder);
    return FileSystem::Join(folder, FileName);
}

PreferenceStore& Preferences::Store() {
    if (store && store->IsOpen()) return *store;
    // The same object throughout: a caller may hold on to it while the
    // opening is tried again.
    if (!store) {
        store = std::make_unique<PreferenceStore>(FilePath());
    } else if (store->OpenAgain(FilePath())) {
        return *store;
    }
    // Only the last reason is remembered: the same failure on every call is logged once, but
    // reasons A, B, A are logged three times.
    if (!store->IsOpen() && store->OpenStatus().Error() != loggedReason) {
        loggedReason = store->OpenStatus().Error();
        Log::Error("[Prefs] cannot open the preference store: " + loggedReason);
    }
    return *store;
}

}  // namespace Platform
