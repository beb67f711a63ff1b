/*
 * Checks a typed key and value store kept in an SQLite file, and the engine extension that opens
 * it in the persistent folder. The first tests use the store directly and often reopen the file,
 * so that values are read from disk and not from memory. Two tests fork a writer that ends without
 * closing its store, one of them killed in the middle of its work. The last ones go through the
 * engine and cover a store that cannot open at first and is opened by a later use.
 */
#include "platform/engine/prefs/PreferenceStore.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "platform/base/Log.h"

namespace {

using namespace Platform;
namespace fs = std::filesystem;

struct PreferenceStoreTest : ::testing::Test {
    fs::path folder;
    std::string file;

    void SetUp() override {
        // Process id and test name together give each test its own folder, even when several runs
        // overlap. Process ids are used again, so leftovers under the same name are removed first.
        folder = fs::temp_directory_path() / ("prefs_test_" + std::to_string(::getpid()) + "_" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
        file = (folder / "prefs.sqlite").string();
    }
    void TearDown() override { fs::remove_all(folder); }

    // Reads one pragma's answer straight from the file.
    std::string Pragma(const std::string& pragma) {
        sqlite3* db = nullptr;
        std::string answer;
        // Opened without the create flag, so a missing file gives an empty answer and is not
        // brought into being by the check.
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
            sqlite3_stmt* s = nullptr;
            if (sqlite3_prepare_v2(db, ("PRAGMA " + pragma).c_str(), -1, &s, nullptr) == SQLITE_OK &&
                sqlite3_step(s) == SQLITE_ROW) {
                // Copied into the string here, because the column text is no longer valid once the
                // statement is finalized.
                answer = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
            }
            sqlite3_finalize(s);
        }
        // SQLite may hand out a handle even when opening fails, so the close stands outside the
        // condition.
        sqlite3_close(db);
        return answer;
    }
};

// Used both as values and as keys. The text with a NUL gives its length, 4 + 1 + 3 = 8, since a
// plain literal would end at "with".
const std::string awkwardTexts[] = {
    "",
    "plain",
    "中文 ✓ and emoji 🎮",
    "it's \"quoted\"; DROP TABLE preferences; --",
    std::string("with\0nul", 8),
    std::string(300000, 'x'),
};

TEST_F(PreferenceStoreTest, ValuesSurviveReopening) {
    // The extremes would show a value narrowed or sign-changed on its way through the database.
    const int32_t ints[] = {0, 1, -1, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()};
    const float floats[] = {0.0f,
                            -0.0f,
                            1.5f,
                            0.1f,
                            -3.25e-38f,
                            std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::denorm_min(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()};
    {
        // The inner block closes this store before the next one opens the file, so the values
        // below have to come from disk.
        PreferenceStore store(file);
        ASSERT_TRUE(store.IsOpen()) << store.OpenStatus().Error();
        for (size_t i = 0; i < std::size(ints); ++i) ASSERT_TRUE(store.SetInt("int" + std::to_string(i), ints[i]));
        for (size_t i = 0; i < std::size(floats); ++i)
            ASSERT_TRUE(store.SetFloat("float" + std::to_string(i), floats[i]));
        for (size_t i = 0; i < std::size(awkwardTexts); ++i)
            ASSERT_TRUE(store.SetString("text" + std::to_string(i), awkwardTexts[i]));
    }
    PreferenceStore store(file);
    ASSERT_TRUE(store.IsOpen());
    for (size_t i = 0; i < std::size(ints); ++i) EXPECT_EQ(store.GetInt("int" + std::to_string(i)), ints[i]);
    // Equality would not do here: it takes -0 for 0 and finds NaN unequal to itself. Comparing the
    // bytes settles both.
    for (size_t i = 0; i < std::size(floats); ++i) {
        std::optional<float> got = store.GetFloat("float" + std::to_string(i));
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(std::memcmp(&*got, &floats[i], sizeof(float)), 0) << i;  // bit for bit, -0 and NaN included
    }
    for (size_t i = 0; i < std::size(awkwardTexts); ++i)
        EXPECT_EQ(store.GetString("text" + std::to_string(i)), awkwardTexts[i]) << i;
    // Write-ahead logging is recorded in the database file itself, so a separate connection can
    // see it.
    EXPECT_EQ(Pragma("journal_mode"), "wal");
}

TEST_F(PreferenceStoreTest, KeysAreTakenLiterally) {
    PreferenceStore store(file);
    // Each key gets its own number, 10, 11, 12 and so on, so two keys taken for one another would
    // show as a wrong value.
    for (size_t i = 0; i < std::size(awkwardTexts); ++i) ASSERT_TRUE(store.SetInt(awkwardTexts[i], int32_t(i) + 10));
    for (size_t i = 0; i < std::size(awkwardTexts); ++i) EXPECT_EQ(store.GetInt(awkwardTexts[i]), int32_t(i) + 10);
    EXPECT_FALSE(store.HasKey("with"));  // the key with a NUL is not cut short
    // A percent sign matches anything in an SQL pattern, so it would be found here if keys were
    // compared with LIKE.
    EXPECT_FALSE(store.HasKey("%"));
    EXPECT_EQ(Pragma("integrity_check"), "ok");
}

TEST_F(PreferenceStoreTest, MissingKeyFindsNothing) {
    PreferenceStore store(file);
    EXPECT_FALSE(store.HasKey("never"));
    EXPECT_EQ(store.GetInt("never"), std::nullopt);
    EXPECT_EQ(store.GetFloat("never"), std::nullopt);
    EXPECT_EQ(store.GetString("never"), std::nullopt);
}

TEST_F(PreferenceStoreTest, OneTypedValuePerKey) {
    PreferenceStore store(file);
    ASSERT_TRUE(store.SetInt("k", 7));
    EXPECT_EQ(store.GetInt("k"), 7);
    // Reading under another type finds nothing: the stored 7 is not converted to 7.0 or to "7".
    EXPECT_EQ(store.GetFloat("k"), std::nullopt);
    EXPECT_EQ(store.GetString("k"), std::nullopt);

    // A write of another type replaces the old value, so the integer is gone and does not linger
    // beside the text.
    ASSERT_TRUE(store.SetString("k", "seven"));
    EXPECT_EQ(store.GetInt("k"), std::nullopt);
    EXPECT_EQ(store.GetString("k"), "seven");

    ASSERT_TRUE(store.SetFloat("k", 7.5f));
    EXPECT_EQ(store.GetFloat("k"), 7.5f);
    EXPECT_EQ(store.GetString("k"), std::nullopt);
    EXPECT_TRUE(store.HasKey("k"));

    ASSERT_TRUE(store.SetInt("k", 8));
    EXPECT_EQ(store.GetInt("k"), 8);
    ASSERT_TRUE(store.DeleteKey("k"));
    EXPECT_FALSE(store.HasKey("k"));
    EXPECT_TRUE(store.DeleteKey("k"));  // deleting nothing is fine
}

TEST_F(PreferenceStoreTest, StoreThatCannotOpenFindsNothingAndStoresNothing) {
    // 8192 bytes of one letter cannot be a database, because an SQLite file begins with a fixed
    // header.
    std::ofstream(folder / "garbage.sqlite") << std::string(8192, 'G');
    const std::string paths[] = {(folder / "no_such_folder" / "prefs.sqlite").string(),
                                 (folder / "garbage.sqlite").string(), ""};
    for (const std::string& path : paths) {
        PreferenceStore store(path);
        EXPECT_FALSE(store.IsOpen()) << path;
        EXPECT_FALSE(store.OpenStatus()) << path;
        EXPECT_FALSE(store.OpenStatus().Error().empty()) << path;
        Status status = store.SetInt("k", 1);
        EXPECT_FALSE(status) << path;
        // A failed write carries its own reason, so a caller need not ask for the opening status
        // to learn it.
        EXPECT_FALSE(status.Error().empty());
        EXPECT_FALSE(store.SetFloat("k", 1));
        EXPECT_FALSE(store.SetString("k", "v"));
        EXPECT_FALSE(store.HasKey("k"));
        EXPECT_EQ(store.GetInt("k"), std::nullopt);
    }
    // The store does not make missing parent folders when it fails to open.
    EXPECT_FALSE(fs::exists(folder / "no_such_folder"));
}

// A writer killed at an arbitrary moment leaves every key whole: the count
// is at least the last write the writer saw return, and the large text
// written just before it is one of the complete texts.
TEST_F(PreferenceStoreTest, WriterKilledMidWriteLeavesWholeValues) {
    // The child reports only its first 40 rounds and then writes on in silence, so it never blocks
    // on a pipe that nobody reads.
    constexpr int reported = 40;
    constexpr size_t textSize = 64 * 1024;
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    // The child opens the store itself, after the fork, because an SQLite connection must not be
    // carried across one.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeEnds[0]);
        PreferenceStore store(file);
        for (int32_t i = 1;; ++i) {
            // The text comes before the count, so a stored count of n means that text n was stored
            // too. The letter follows the round: round 40 gives 40 % 26 = 14, the letter 'o'.
            // Using _exit leaves without running the test program's own cleanup in the child.
            if (!store.SetString("blob", std::string(textSize, char('a' + i % 26)))) ::_exit(2);
            if (!store.SetInt("count", i)) ::_exit(2);
            char done = 1;
            if (i <= reported && ::write(pipeEnds[1], &done, 1) != 1) ::_exit(3);
        }
    }
    ::close(pipeEnds[1]);
    // The parent has closed its copy of the write end, so if the child dies early the read returns
    // 0 and the loop stops instead of waiting forever.
    char byte;
    int seen = 0;
    while (seen < reported && ::read(pipeEnds[0], &byte, 1) == 1) ++seen;
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pipeEnds[0]);
    ASSERT_EQ(seen, reported);
    // The writer has to be ended by the signal. An exit code of 2 would mean a failed store write,
    // and 3 a failed report.
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself with " << WEXITSTATUS(status);

    EXPECT_EQ(Pragma("integrity_check"), "ok");
    PreferenceStore store(file);
    ASSERT_TRUE(store.IsOpen()) << store.OpenStatus().Error();
    std::optional<int32_t> count = store.GetInt("count");
    ASSERT_TRUE(count.has_value());
    // It may be higher than 40, as the child keeps writing until the signal arrives.
    EXPECT_GE(*count, reported);
    std::optional<std::string> blob = store.GetString("blob");
    ASSERT_TRUE(blob.has_value());
    ASSERT_EQ(blob->size(), textSize);
    // One letter throughout: a mix of two would mean that parts of two writes were joined.
    EXPECT_EQ(blob->find_first_not_of((*blob)[0]), std::string::npos);
    // The text is the one of the last counted write or of the write after it.
    char last = char('a' + *count % 26), next = char('a' + (*count + 1) % 26);
    // With a count of 40 the text is 'o', or 'p' if the child was killed after storing text 41 but
    // before count 41.
    EXPECT_TRUE((*blob)[0] == last || (*blob)[0] == next) << (*blob)[0];
}

// A process that ends without closing its store keeps every write that
// returned.
TEST_F(PreferenceStoreTest, ReturnedWritesOutliveAnUncleanExit) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto* store = new PreferenceStore(file);  // never closed
        // Stops at the first write that fails, and the exit code carries the outcome to the
        // parent, where the test can check it.
        bool ok = store->SetInt("coins", 1234) && store->SetFloat("volume", 0.75f) && store->SetString("name", "玩家");
        ::_exit(ok ? 0 : 2);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    PreferenceStore store(file);
    EXPECT_EQ(store.GetInt("coins"), 1234);
    EXPECT_EQ(store.GetFloat("volume"), 0.75f);
    EXPECT_EQ(store.GetString("name"), "玩家");
}

// Shares the folder handling but gives the engine tests a suite name of their own.
struct PreferencesTest : PreferenceStoreTest {};

TEST_F(PreferencesTest, EngineStoreLivesInThePersistentFolderAcrossEngines) {
    const std::string persistent = (folder / "persistent" / "data").string();
    {
        Engine engine(std::make_unique<ManualClock>(0.1));
        // Set before the first call to Store, which is when the file is opened.
        engine.App().persistentDataPath = persistent;
        PreferenceStore& store = engine.Extension<Preferences>().Store();
        ASSERT_TRUE(store.IsOpen()) << store.OpenStatus().Error();
        EXPECT_EQ(store.Path(), persistent + "/prefs.sqlite");
        ASSERT_TRUE(store.SetString("greeting", "你好"));
        // Each call returns the same store, so callers may keep the reference while the engine
        // lives.
        EXPECT_EQ(&engine.Extension<Preferences>().Store(), &store);
    }
    EXPECT_TRUE(fs::is_regular_file(persistent + "/prefs.sqlite"));
    // The first engine is gone by now, so the greeting can only come from the file it left.
    Engine engine(std::make_unique<ManualClock>(0.1));
    engine.App().persistentDataPath = persistent;
    EXPECT_EQ(engine.Extension<Preferences>().Store().GetString("greeting"), "你好");
}

TEST_F(PreferencesTest, EngineWithoutAPersistentFolderLogsOnceAndStoresNothing) {
    LogCapture log;
    Engine engine(std::make_unique<ManualClock>(0.1));
    engine.App().persistentDataPath = "";
    PreferenceStore& store = engine.Extension<Preferences>().Store();
    // A second use of the store that cannot open, so that the check below can tell one log entry
    // from one per use.
    engine.Extension<Preferences>().Store();
    EXPECT_FALSE(store.IsOpen());
    EXPECT_FALSE(store.SetInt("k", 1));
    EXPECT_EQ(log.Texts(LogLevel::Error),
              std::vector<std::string>{"[Prefs] cannot open the preference store: no database path"});
}

}  // namespace

// The store cannot open at its first use; the fault is then mended and the
// next use opens it, in the same store object.
struct FirstOpeningFault {
    const char* name;
    // Sets the engine up so that the opening fails; returns the folder.
    std::string (*Break)(Engine& engine, const fs::path& folder);
    // Mends it.
    void (*Mend)(Engine& engine, const fs::path& folder);
};

// The lambdas capture nothing, as they must to convert to plain function pointers. What they need
// comes in as arguments.
const FirstOpeningFault firstOpeningFaults[] = {
    {"the persistent folder is set only after the first use",
     [](Engine& engine, const fs::path& folder) {
         engine.App().persistentDataPath = "";
         // Names the folder used after mending, while the engine still has no path at all.
         return (folder / "later").string();
     },
     [](Engine& engine, const fs::path& folder) { engine.App().persistentDataPath = (folder / "later").string(); }},
    {"a file stands where the persistent folder is to be made",
     [](Engine& engine, const fs::path& folder) {
         // An ordinary file cannot have anything beneath it, so the folder "blocked/data" cannot
         // be made until it is removed.
         std::ofstream(folder / "blocked") << "in the way";
         engine.App().persistentDataPath = (folder / "blocked" / "data").string();
         return (folder / "blocked" / "data").string();
     },
     [](Engine&, const fs::path& folder) { fs::remove(folder / "blocked"); }},
    {"the database file is damaged",
     [](Engine& engine, const fs::path& folder) {
         // The folder is sound here, which leaves the content of the file as the only fault.
         // Mending deletes that file, so a new database takes its place.
         fs::create_directories(folder / "damaged");
         std::ofstream(folder / "damaged" / "prefs.sqlite") << std::string(8192, 'G');
         engine.App().persistentDataPath = (folder / "damaged").string();
         return (folder / "damaged").string();
     },
     [](Engine&, const fs::path& folder) { fs::remove(folder / "damaged" / "prefs.sqlite"); }},
};

TEST_F(PreferencesTest, AStoreThatCouldNotOpenOpensAtTheNextUseOnceTheFaultIsMended) {
    for (const FirstOpeningFault& fault : firstOpeningFaults) {
        SCOPED_TRACE(fault.name);
        LogCapture log;
        // A new engine and a new log for each fault, so that neither an opened store nor an
        // earlier error carries over.
        Engine engine(std::make_unique<ManualClock>(0.1));
        std::string persistent = fault.Break(engine, folder);
        PreferenceStore& store = engine.Extension<Preferences>().Store();
        ASSERT_FALSE(store.IsOpen());
        EXPECT_FALSE(store.SetInt("coins", 1));
        // Using the store while the fault remains tries again without success.
        EXPECT_FALSE(engine.Extension<Preferences>().Store().IsOpen());

        fault.Mend(engine, folder);
        // The reference taken before the mending must stay good: the store opens in place and is
        // not replaced by another object.
        ASSERT_EQ(&engine.Extension<Preferences>().Store(), &store);
        ASSERT_TRUE(store.IsOpen()) << store.OpenStatus().Error();
        EXPECT_EQ(store.Path(), persistent + "/prefs.sqlite");
        ASSERT_TRUE(store.SetInt("coins", 7));
        // Failed uses before the mending add up to one error, and the opening that succeeds adds
        // none.
        EXPECT_EQ(log.Texts(LogLevel::Error).size(), 1u);
        // A second store on the same path reads the value while the first is still open, which
        // shows that the write reached the file in the expected folder.
        EXPECT_EQ(PreferenceStore(persistent + "/prefs.sqlite").GetInt("coins"), 7);
    }
}
