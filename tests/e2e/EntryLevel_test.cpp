// End-to-end: the launcher executable with the setting entryLevelUpdates,
// killed with SIGKILL at seeded moments of an entry-level update and
// launched again, ends with the new content verified and the game started.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <random>
#include <thread>

#include "DemoWorld.h"
#include "hot_update/HotUpdateConfig.h"
#include "support/Files.h"

namespace {

using namespace E2e;
using Framework::Inner::HotUpdateConfig;

size_t CountLines(const std::string& text, const std::string& fragment) {
    size_t count = 0;
    for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++count;
    return count;
}

using TestSupport::FilesBelow;

std::string Noise(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string text(size, '\0');
    for (char& c : text) c = static_cast<char>(random());
    return text;
}

struct EntryLevelLaunch : ::testing::Test {
    DemoWorld world;

    // Starts the server and turns the setting on in the settings it writes.
    bool StartServer(const std::vector<std::string>& faults = {}) {
        if (!world.StartServer(faults)) return false;
        nlohmann::json settings = nlohmann::json::parse(ReadText(world.Root() / "settings.json"));
        settings["entryLevelUpdates"] = true;
        TestSupport::WriteFile(world.Root() / "settings.json", settings.dump(2));
        return true;
    }

    void SetUp() override {
        ASSERT_TRUE(StartServer());
        // "Sounds" is downloaded, so the device holds it in a folder: version
        // 2 changes three of its files, adds one and drops one.
        for (int i = 0; i < 30; ++i) {
            std::string name = "s" + std::to_string(i) + ".bin";
            TestSupport::WriteFile(world.Content() / "v1" / "Sounds" / name, Noise(40000 + 101 * i, i));
            if (i == 9) continue;  // dropped
            TestSupport::WriteFile(world.Content() / "v2" / "Sounds" / name,
                                   i % 10 == 3 ? Noise(42000, 500 + i) : Noise(40000 + 101 * i, i));
        }
        TestSupport::WriteFile(world.Content() / "v2" / "Sounds" / "added.bin", Noise(30000, 999));
        fs::path r1 = world.EditDescription("release-v1.json", "r1", "{}",
                                            R"([{"AssetName": "Sounds", "AssetVer": "1", "Folder": "v1/Sounds"}])");
        fs::path r2 = world.EditDescription("release-v2.json", "r2", "{}",
                                            R"([{"AssetName": "Sounds", "AssetVer": "2", "Folder": "v2/Sounds"}])");
        ASSERT_TRUE(world.MakeRelease("r1", r1));
        ASSERT_TRUE(world.MakeRelease("r2", r2));
        world.InstallPackage("r1");
    }

    HotUpdateConfig Config(const fs::path& file) {
        return HotUpdateConfig::FromJsonText(ReadText(file)).value_or(HotUpdateConfig{});
    }
};

TEST_F(EntryLevelLaunch, AnUpdateKilledAtSeededMomentsEndsVerifiedAfterARelaunch) {
    std::mt19937 seeded(20261225);
    for (int round = 0; round < 3; ++round) {
        // Version 1 installed, with Sounds in its folder.
        fs::remove_all(world.Data());
        world.Serve("r1");
        ASSERT_TRUE(StartServer());
        LaunchResult installed = world.Launch(120);
        ASSERT_EQ(installed.exitCode, 0) << installed.log;
        ASSERT_EQ(FilesBelow(world.Data() / "Sounds"), FilesBelow(world.Content() / "v1" / "Sounds"));

        // Version 2 on a slow server; the launch is killed a seeded time
        // after it began to fetch Sounds entry by entry.
        world.Serve("r2");
        ASSERT_TRUE(StartServer({"--bytes-per-second", "100000"}));
        int delayMs = std::uniform_int_distribution<int>(0, 1800)(seeded);
        SCOPED_TRACE("killed " + std::to_string(delayMs) + " ms into the entries");
        {
            auto launch = world.StartLaunch(120);
            bool planned = false;
            for (int i = 0; i < 1200 && !planned; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
                planned = CountLines(world.LastLog(), "[GameEntry]: 按条目下载Sounds") > 0;
            }
            ASSERT_TRUE(planned) << world.LastLog();
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            launch->Signal(SIGKILL);
            launch->Wait(10);
        }
        // No file stands half-written under its name.
        for (const auto& item : fs::recursive_directory_iterator(world.Data() / "Sounds")) {
            std::string name = item.path().filename().string();
            if (name.find(".tmp-") != std::string::npos) continue;  // the next launch deletes these
            std::string source = ReadText(world.Content() / "v2" / "Sounds" / name);
            std::string old = ReadText(world.Content() / "v1" / "Sounds" / name);
            std::string held = ReadText(item.path());
            EXPECT_TRUE(held == source || held == old) << name;
        }

        ASSERT_TRUE(StartServer());
        LaunchResult relaunched = world.Launch(120);
        EXPECT_EQ(relaunched.exitCode, 0) << relaunched.log;
        EXPECT_EQ(FilesBelow(world.Data() / "Sounds"), FilesBelow(world.Content() / "v2" / "Sounds"));
        EXPECT_EQ(Config(world.Data() / "HotUpdateConfig.json"), Config(world.Release("r2") / "HotUpdateConfig.json"));
        EXPECT_EQ(CountLines(relaunched.log, "MD5码检验不通过"), 0u) << relaunched.log;
    }
}

}  // namespace
