// The fault matrix of writes the data folder refuses for its permissions: a
// tree made read-only (as after a run with sudo), installed files of mode
// 0444, a pack folder, the partial files' folder and the data folder itself
// that the launcher may not write. Each refused launch must stop at once at
// the dialog that says the data folder cannot be written, never take the
// refusal for a bad network or a damaged pack, and never download a pack
// again for it; once the permissions are mended, the next launch installs.
//
// The refused launches run where permission bits bind: as another user's
// launcher would, or, when the tests run as root, as root without any
// capability (setpriv), which the bits bind like anyone else.

#include <gtest/gtest.h>

#include <map>

#include "BlackBox.h"
#include "Zips.h"

namespace {

using namespace BlackBox;

const Expect kInstall{.installAllowed = true, .namedAllowed = false};
const char* const kNotWritable = "游戏数据文件夹无法写入";
const Expect kNotWritableDialog{.installAllowed = false, .namedAllowed = true, .namedTexts = {kNotWritable}};

constexpr fs::perms kReadOnlyFile = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
constexpr fs::perms kReadOnlyFolder =
    kReadOnlyFile | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
constexpr fs::perms kWritableFile = kReadOnlyFile | fs::perms::owner_write;
constexpr fs::perms kWritableFolder = kReadOnlyFolder | fs::perms::owner_write;

// Sets the mode of the folder and of every file and folder below it.
void SetModes(const fs::path& root, fs::perms files, fs::perms folders) {
    std::vector<fs::path> all = {root};
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) all.push_back(entry.path());
    for (const fs::path& path : all)
        fs::permissions(path, fs::is_directory(fs::symlink_status(path)) ? folders : files);
}

// Gives the data folder back its write permissions when the test ends, so
// that the world can be removed whoever runs the tests.
struct Writable {
    fs::path data;
    ~Writable() {
        std::error_code error;
        if (fs::exists(data, error)) SetModes(data, kWritableFile, kWritableFolder);
    }
};

// A pack whose files all lie in a subfolder: emptying the pack's folder
// before a download removes none of them, and the unpacking must replace
// them.
std::vector<Entry> VoicesInASubfolder(const std::string& content) {
    return {{"sub/", ""}, {"sub/greeting.txt", content}};
}

struct RefusedCase {
    const char* name;
    // Leaves the data folder as the refused launch finds it; the server
    // serves what that launch must install.
    void (*prepare)(World& world);
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

void InstallV1ThenServeV2(World& world) {
    world.Demo().Serve("v1");
    ExpectSound(world, "RefusedWrites/InstallV1", world.Launch(), kInstall);
    world.Demo().Serve("v2");
}

const RefusedCase kRefusedCases[] = {
    // Every file and folder read-only: the partial files cannot be made.
    {"AReadOnlyTree",
     [](World& world) {
         InstallV1ThenServeV2(world);
         SetModes(world.Data(), kReadOnlyFile, kReadOnlyFolder);
     }},
    // The folders writable, the installed files 0444: a new version of a
    // pack cannot replace the files in its subfolder.
    {"ReadOnlyInstalledFiles",
     [](World& world) {
         ASSERT_TRUE(ServeEntries(world, "Voices", VoicesInASubfolder("hello\n")));
         ExpectSound(world, "RefusedWrites/InstallASubfolder", world.Launch(), kInstall);
         SetModes(world.Data(), kReadOnlyFile, kWritableFolder);
         // A new version of the pack, whose file replaces the installed one.
         nlohmann::json config = world.ServedConfig();
         World::Pack(config, "Voices")["AssetVer"] = "2";
         World::Pack(config, "Voices")["FolderName"] = "Voices_2";
         world.WriteServedConfig(config);
         ASSERT_TRUE(ServeEntries(world, "Voices", VoicesInASubfolder("hello again\n")));
     }},
    // A changed pack's folder whose old files cannot be removed.
    {"AReadOnlyPackFolder",
     [](World& world) {
         InstallV1ThenServeV2(world);
         fs::create_directories(world.Data() / "HotUpdateDlls");
         WriteText(world.Data() / "HotUpdateDlls" / "old.bin", "left from before");
         SetModes(world.Data() / "HotUpdateDlls", kReadOnlyFile, kReadOnlyFolder);
     }},
    // The partial files' folder alone.
    {"AReadOnlyPartialFilesFolder",
     [](World& world) {
         InstallV1ThenServeV2(world);
         SetModes(world.Data() / "Temp", kReadOnlyFile, kReadOnlyFolder);
     }},
    // Everything installs but the configuration, whose folder is read-only.
    {"AnInstalledConfigurationThatCannotBeReplaced",
     [](World& world) {
         ExpectSound(world, "RefusedWrites/InstallV2", world.Launch(), kInstall);
         WriteText(world.Data() / "Voices" / "greeting.txt", "damaged\n");
         fs::permissions(world.Data(), kReadOnlyFolder);
     }},
};

struct RefusedWrite : ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedWrite, StopsAtOnceAtTheDialogForTheDataFolderAndAnInstallFollowsOnceWritable) {
    const RefusedCase& c = GetParam();
    std::string why;
    if (!PermissionsBind(why)) GTEST_SKIP() << why;
    World world;
    ASSERT_TRUE(world.Start());
    Writable restore{world.Data()};
    c.prepare(world);
    if (::testing::Test::HasFatalFailure()) return;

    RunResult refused = world.Launch({.withoutPrivileges = true});
    ExpectSound(world, c.name, refused, kNotWritableDialog);
    for (const std::string& dialog : refused.dialogs) {
        EXPECT_EQ(dialog.find("网络"), std::string::npos) << "taken for a network failure: " << dialog;
        EXPECT_EQ(dialog.find("多次校验失败"), std::string::npos) << "taken for a damaged pack: " << dialog;
        EXPECT_EQ(dialog.find("磁盘空间"), std::string::npos) << "taken for a lack of space: " << dialog;
    }
    // The refused write is logged with its path and the system's error.
    EXPECT_NE(refused.log.find("Permission denied"), std::string::npos) << refused.log;
    EXPECT_NE(refused.log.find(world.Data().string()), std::string::npos) << refused.log;
    // No pack was downloaded again for it.
    std::map<std::string, int> downloads;
    for (const nlohmann::json& stage : E2e::Stages(refused.report, "download")) {
        EXPECT_EQ(stage.value("attempts", 0), 1) << stage.dump();
        EXPECT_EQ(++downloads[stage.value("pack", "")], 1) << stage.dump();
    }

    SetModes(world.Data(), kWritableFile, kWritableFolder);
    ExpectSound(world, std::string(c.name) + "/Writable", world.Launch(), kInstall);
}

INSTANTIATE_TEST_SUITE_P(BlackBox, RefusedWrite, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A pack's folder that nothing reads any more is removed (the server no
// longer lists the pack, or a new package replaces the installed packs);
// what cannot be removed of it (a subfolder this user may not empty, as one
// another user made) stays, logged, and the launch installs: no dialog.
struct UnremovableCase {
    const char* name;
    // Makes the next launch remove the Voices folder.
    void (*change)(World& world);
};

void PrintTo(const UnremovableCase& c, std::ostream* out) { *out << c.name; }

const UnremovableCase kUnremovableCases[] = {
    {"DroppedByTheServer",
     [](World& world) {
         nlohmann::json config = world.ServedConfig();
         nlohmann::json kept = nlohmann::json::array();
         for (const nlohmann::json& pack : config["AllNormalAssets"])
             if (pack["AssetName"] != "Voices") kept.push_back(pack);
         config["AllNormalAssets"] = kept;
         world.WriteServedConfig(config);
     }},
    {"ReplacedByANewPackage",
     [](World& world) {
         E2e::DemoWorld& demo = world.Demo();
         ASSERT_TRUE(demo.MakeRelease("v3", demo.EditDescription("release-v1.json", "v3", R"({"ShopVer": 2})")));
         demo.InstallPackage("v3");
         demo.Serve("v3");
     }},
};

struct UnremovableOldPack : ::testing::TestWithParam<UnremovableCase> {};

TEST_P(UnremovableOldPack, IsLoggedAndTheLaunchInstalls) {
    const UnremovableCase& c = GetParam();
    std::string why;
    if (!PermissionsBind(why)) GTEST_SKIP() << why;
    World world;
    ASSERT_TRUE(world.Start());
    Writable restore{world.Data()};
    ExpectSound(world, std::string("UnremovableOldPack/") + c.name + "/Install", world.Launch(), kInstall);
    ASSERT_TRUE(fs::is_directory(world.Data() / "Voices"));
    fs::create_directories(world.Data() / "Voices" / "locked");
    WriteText(world.Data() / "Voices" / "locked" / "left.bin", "not this user's to remove\n");
    fs::permissions(world.Data() / "Voices" / "locked", kReadOnlyFolder);
    c.change(world);
    if (::testing::Test::HasFatalFailure()) return;

    RunResult run = world.Launch({.withoutPrivileges = true});
    ExpectSound(world, std::string("UnremovableOldPack/") + c.name, run, kInstall);
    EXPECT_TRUE(run.dialogs.empty()) << run.output;
    EXPECT_NE(run.log.find("未能完全删除"), std::string::npos) << run.log;
    EXPECT_TRUE(fs::exists(world.Data() / "Voices" / "locked" / "left.bin"));
}

INSTANTIATE_TEST_SUITE_P(BlackBox, UnremovableOldPack, ::testing::ValuesIn(kUnremovableCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
