/*
 * Checks that values written through GlobalPrefersAdapter can be read back, survive a new launch
 * and fall back to defaults when absent or of another type. The adapter's functions are static and
 * take no engine, so they work on whichever Engine is alive and store below its
 * persistentDataPath. The fixture imitates a relaunch by replacing the engine while keeping the
 * folder.
 */
#include "sdk_adapter/GlobalPrefersAdapter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/base/Log.h"
#include "platform/engine/Engine.h"

namespace {

using namespace Platform;
namespace fs = std::filesystem;

struct PrefersAdapterTest : ::testing::Test {
    fs::path folder;
    std::unique_ptr<Engine> engine;

    void SetUp() override {
        // Process id and test name together make the folder unique, so tests running in parallel
        // do not share a store.
        folder = fs::temp_directory_path() / ("prefers_adapter_" + std::to_string(::getpid()) + "_" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Removes leftovers of an earlier run that had the same process id, so the test starts
        // with nothing stored.
        fs::remove_all(folder);
        StartEngine();
    }
    void TearDown() override {
        // The engine goes first so that the store is no longer in use when its folder is deleted.
        engine.reset();
        fs::remove_all(folder);
    }
    // A new launch of the app on the same device.
    void StartEngine() {
        // Without this reset the old engine would still exist while the new one is constructed,
        // since make_unique runs before the assignment.
        engine.reset();
        engine = std::make_unique<Engine>(std::make_unique<ManualClock>(0.1));
        engine->App().persistentDataPath = folder.string();
    }
};

TEST_F(PrefersAdapterTest, NeverStoredKeysReadAsDefaults) {
    EXPECT_EQ(GlobalPrefersAdapter::GetPrefers_Int("none"), 0);
    EXPECT_EQ(GlobalPrefersAdapter::GetPrefers_Float("none"), 0.0f);
    EXPECT_EQ(GlobalPrefersAdapter::GetPrefers_String("none"), "");
    // A default looks the same as a stored zero or empty string; only Prefers_HasKey tells them
    // apart.
    EXPECT_FALSE(GlobalPrefersAdapter::Prefers_HasKey("none"));
}

TEST_F(PrefersAdapterTest, ValuesAreKeptAcrossLaunches) {
    GlobalPrefersAdapter::SetPrefers_Int("level", -42);
    GlobalPrefersAdapter::SavePrefers_Float("volume", 0.3f);
    GlobalPrefersAdapter::SetPrefers_String("nick", "灯笼苔");
    GlobalPrefersAdapter::SetPrefers_String("empty", "");
    // From here on the values can only come from disk, not from anything the first engine held.
    StartEngine();
    EXPECT_EQ(GlobalPrefersAdapter::GetPrefers_Int("level"), -42);
    // The comparison is exact, so the float must come back with the same bits and not as rounded
    // text.
    EXPECT_EQ(GlobalPrefersAdapter::GetPrefers_Float("volume"), 0.3f);
    EXPECT_EQ(GlobalPrefersAdapter::GetPrefers_String("nick"), "灯笼苔");
    for (const char* key : {"level", "volume", "nick", "empty"}) EXPECT_TRUE(GlobalPrefersAdapter::Prefers_HasKey(key));
    EXPECT_TRUE(fs::is_regular_file(folder / "prefs.sqlite"));
}

TEST_F(PrefersAdapterTest, KeyHoldingAnotherTypeReadsAsTheDefault) {
    GlobalPrefersAdapter::SetPrefers_String("k", "12");
    // The stored text 12 is not parsed into a number: a read of another type gives that type's
    // default.
    EXPECT_EQ(GlobalPrefersAdapter::GetPrefers_Int("k"), 0);
    EXPECT_EQ(GlobalPrefersAdapter::GetPrefers_Float("k"), 0.0f);
    // A key holds one value of one type, so this write replaces the string, which then reads as
    // empty.
    GlobalPrefersAdapter::SetPrefers_Int("k", 12);
    EXPECT_EQ(GlobalPrefersAdapter::GetPrefers_Int("k"), 12);
    EXPECT_EQ(GlobalPrefersAdapter::GetPrefers_String("k"), "");
    EXPECT_TRUE(GlobalPrefersAdapter::Prefers_HasKey("k"));
}

TEST_F(PrefersAdapterTest, LatestValueWins) {
    GlobalPrefersAdapter::SetPrefers_Int("coins", 1);
    GlobalPrefersAdapter::SetPrefers_Int("coins", 2);
    StartEngine();
    EXPECT_EQ(GlobalPrefersAdapter::GetPrefers_Int("coins"), 2);
}

TEST_F(PrefersAdapterTest, FailedWriteIsLoggedWithoutTheValue) {
    // An empty data path leaves the store without a place to write, which makes the next write
    // fail.
    engine->App().persistentDataPath = "";
    LogCapture log;
    GlobalPrefersAdapter::SetPrefers_String("token", "s3cr3t-value");
    EXPECT_EQ(GlobalPrefersAdapter::GetPrefers_String("token"), "");
    // The log names the key so the failure can be traced, but leaves out the value, which may be
    // private.
    EXPECT_TRUE(log.Contains("[Prefs] cannot store \"token\""));
    EXPECT_FALSE(log.Contains("s3cr3t-value"));
}

TEST_F(PrefersAdapterTest, WithoutAnEngineNothingIsStored) {
    // Calls before start-up or after shutdown have no engine to use; they must do nothing and
    // return defaults rather than crash.
    engine.reset();
    GlobalPrefersAdapter::SetPrefers_Int("k", 5);
    EXPECT_EQ(GlobalPrefersAdapter::GetPrefers_Int("k"), 0);
    EXPECT_FALSE(GlobalPrefersAdapter::Prefers_HasKey("k"));
}

}  // namespace
