// The fault matrix of the data folder a launch finds: leftovers of a killed
// write, files tampered with after an install, things standing where the
// launcher's own entries go, and a partial file of an older pack version.
// Each launch must end in a verified install or a named outcome, and a
// launch after a named one, with nothing in the way any more, installs.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "BlackBox.h"

namespace {

using namespace BlackBox;
using namespace std::chrono_literals;

const std::vector<std::string> kAcceptUpdateOnly = {"确定"};
const Expect kInstall{.installAllowed = true, .namedAllowed = false};
const Expect kEither{};

TEST(BlackBoxDataFolder, LeftoversOfAKilledAtomicWriteAreRemoved) {
    World world;
    ASSERT_TRUE(world.Start());
    ExpectSound(world, "Leftovers/FirstInstall", world.Launch(), kInstall);
    std::vector<fs::path> leftovers = {world.Data() / "HotUpdateConfig.json.tmp-99999-1",
                                       world.Data() / "AllPackData.txt.tmp-99999-7"};
    for (const fs::path& leftover : leftovers) WriteText(leftover, "half a write");
    ExpectSound(world, "LeftoversOfAKilledWrite", world.Launch(), kInstall);
    for (const fs::path& leftover : leftovers) EXPECT_FALSE(fs::exists(leftover)) << leftover;
}

struct TamperCase {
    const char* name;
    const char* file;  // under the data folder, after an install of version 2
};

void PrintTo(const TamperCase& c, std::ostream* out) { *out << c.name; }

const TamperCase kTamperCases[] = {
    {"TheGameModule", "HotUpdateDlls/HotUpdate.dll"},
    {"AMetadataModule", "HotUpdateDlls/mscorlib.dll"},
    {"AnAsset", "Voices/greeting.txt"},
};

struct TamperedInstall : ::testing::TestWithParam<TamperCase> {};

// A file changed after the install is found and repaired before the game
// runs: the launch ends in a verified install (every file with its MD5).
TEST_P(TamperedInstall, IsRepairedByTheNextLaunch) {
    const TamperCase& c = GetParam();
    World world;
    ASSERT_TRUE(world.Start());
    ExpectSound(world, std::string("Tampered") + c.name + "/FirstInstall", world.Launch(), kInstall);
    ASSERT_TRUE(fs::exists(world.Data() / c.file));
    WriteText(world.Data() / c.file, "tampered with");
    ExpectSound(world, std::string("Tampered") + c.name, world.Launch(), kInstall);
}

INSTANTIATE_TEST_SUITE_P(BlackBox, TamperedInstall, ::testing::ValuesIn(kTamperCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

struct InAFilesPlaceCase {
    const char* name;
    // Puts something where the installed file was, given the file and the
    // world's folder.
    void (*put)(const fs::path& file, const fs::path& root);
};

void PrintTo(const InAFilesPlaceCase& c, std::ostream* out) { *out << c.name; }

const InAFilesPlaceCase kInAFilesPlaceCases[] = {
    {"AFolderWithContent",
     [](const fs::path& file, const fs::path&) {
         fs::create_directories(file / "inside");
         WriteText(file / "inside" / "file.txt", "in the way");
     }},
    // The link's target lies outside the data folder and must survive.
    {"ALinkToAFileOutside",
     [](const fs::path& file, const fs::path& root) {
         WriteText(root / "outside.txt", "outside");
         fs::create_symlink(root / "outside.txt", file);
     }},
    {"ALinkToNothing", [](const fs::path& file, const fs::path& root) { fs::create_symlink(root / "nothing", file); }},
};

struct InAnInstalledFilesPlace : ::testing::TestWithParam<InAFilesPlaceCase> {};

// Something other than the file stands where an installed file goes: the
// pack is queued again, what is in the way is removed (and logged), and the
// same launch ends in a verified install.
TEST_P(InAnInstalledFilesPlace, IsRemovedAndThePackInstallsInTheSameLaunch) {
    const InAFilesPlaceCase& c = GetParam();
    World world;
    ASSERT_TRUE(world.Start());
    ExpectSound(world, std::string("InAFilesPlace") + c.name + "/FirstInstall", world.Launch(), kInstall);
    fs::path file = world.Data() / "Voices" / "greeting.txt";
    ASSERT_TRUE(fs::exists(file));
    fs::remove(file);
    c.put(file, world.Root());
    RunResult run = world.Launch();
    ExpectSound(world, std::string("InAFilesPlace") + c.name, run, kInstall);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << file;
    EXPECT_NE(run.log.find("资源文件的位置被占用，删除：" + file.string()), std::string::npos) << run.log;
    if (fs::exists(world.Root() / "outside.txt")) {
        EXPECT_EQ(ReadText(world.Root() / "outside.txt"), "outside");
    }
}

INSTANTIATE_TEST_SUITE_P(BlackBox, InAnInstalledFilesPlace, ::testing::ValuesIn(kInAFilesPlaceCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

struct InTheWayCase {
    const char* name;
    const char* path;  // under the data folder, before the first launch
    bool folder;       // a folder stands there, else a file
};

void PrintTo(const InTheWayCase& c, std::ostream* out) { *out << c.name; }

const InTheWayCase kInTheWayCases[] = {
    {"AFileWhereANewPacksFolderGoes", "Voices", false},
    {"AFileWhereAChangedPacksFolderGoes", "HotUpdateDlls", false},
    {"AFolderWhereTheConfigurationGoes", "HotUpdateConfig.json", true},
    {"AFolderWhereThePackListGoes", "AllPackData.txt", true},
    {"AFileWhereThePartialFilesGo", "Temp", false},
};

struct SomethingInTheWay : ::testing::TestWithParam<InTheWayCase> {};

TEST_P(SomethingInTheWay, EndsSoundAndANextLaunchInstalls) {
    const InTheWayCase& c = GetParam();
    World world;
    ASSERT_TRUE(world.Start());
    fs::path inTheWay = world.Data() / c.path;
    if (c.folder) {
        fs::create_directories(inTheWay / "inside");
        WriteText(inTheWay / "inside" / "file.txt", "in the way");
    } else {
        WriteText(inTheWay, "in the way");
    }
    RunResult first = world.Launch({.answers = kAcceptUpdateOnly});
    Verdict verdict = ExpectSound(world, c.name, first, kEither);
    if (verdict.ending == Ending::NamedOutcome) {
        // The user clears the way; the next launch must not take the failed
        // one for an install.
        fs::remove_all(inTheWay);
        ExpectSound(world, std::string(c.name) + "/AfterClearing", world.Launch(), kInstall);
    } else {
        ExpectSound(world, std::string(c.name) + "/NextLaunch", world.Launch(), kInstall);
    }
}

INSTANTIATE_TEST_SUITE_P(BlackBox, SomethingInTheWay, ::testing::ValuesIn(kInTheWayCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A download of version 2 is killed with part of the archive on disk; the
// server then offers version 3 of the same pack. The relaunch must not join
// the old prefix with the new version's tail.
TEST(BlackBoxDataFolder, APartialFileOfAnOlderPackVersionIsNotResumed) {
    World world;
    ASSERT_TRUE(world.Start({"--bytes-per-second", "50000"}));
    nlohmann::json description = nlohmann::json::parse(ReadText(world.Demo().Content() / "release-v2.json"));
    description["GameVer"] = "1.0.2";
    description["GameVerInnerCode"] = 102;
    description["VersionAccumulate"] = 3;
    description["HotUpdateVersion"] = 3;
    for (nlohmann::json& pack : description["Packs"])
        if (pack["AssetName"] == "HotUpdateDlls") {
            // Other content: the code of version 1, under version 3.
            pack["AssetVer"] = "3";
            pack["Folder"] = "HotUpdateDlls";
        }
    fs::path v3 = world.Root() / "release-v3.json";
    WriteText(v3, description.dump(2));
    ASSERT_TRUE(world.Demo().MakeRelease("v3", v3));
    {
        auto child = world.StartLaunch();
        fs::path partial = world.Data() / "Temp" / "HotUpdateDlls.temp";
        for (int i = 0; i < 2000 && !(fs::exists(partial) && fs::file_size(partial) >= 50000); ++i)
            std::this_thread::sleep_for(10ms);
        child->Kill();
        RunResult killed = world.Finish(*child);
        EXPECT_EQ(killed.strayWrites, std::vector<std::string>{});
    }
    std::error_code error;
    std::cout << "[matrix] OlderPartialFile: " << fs::file_size(world.Data() / "Temp" / "HotUpdateDlls.temp", error)
              << " bytes of version 2 kept" << std::endl;
    world.Demo().Serve("v3");
    ASSERT_TRUE(world.Restart());
    ExpectSound(world, "OlderPartialFile/Relaunch", world.Launch(), kInstall);
}

}  // namespace
