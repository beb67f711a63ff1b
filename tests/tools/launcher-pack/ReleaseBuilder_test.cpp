/*
 * Runs LauncherPack::BuildRelease on a small content tree in a temporary folder and inspects what
 * it leaves on disk: the configuration, the MD5 lists, the pack archives and package.apk. The
 * fixture writes the inputs and fills in a complete set of options before each test, so a test
 * builds first and then reads below the output folder. Archives are unpacked again with Zip to
 * compare their content. The refusal cases change the description or the password of otherwise
 * good options, and the last test runs the tool itself as a child process.
 */
#include "ReleaseBuilder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/MD5.h"
#include "archive/Zip.h"
#include "hot_update/HotUpdateConfig.h"
#include "platform/os/fs/FileSystem.h"
#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/TempFolder.h"
#include "support/ZipOutcome.h"

namespace {

namespace fs = std::filesystem;
using namespace Framework::Inner;
using TestSupport::WriteFile;

using UnzipResult = TestSupport::UnzipOutcome;

// A file that cannot be read gives empty text, so a missing output shows up as a failed comparison
// with the expected text and not as an exception.
std::string Read(const fs::path& path) { return Platform::FileSystem::ReadAllText(path.string()).value_or(""); }

struct ReleaseBuilderTest : ::testing::Test {
    // Must stay the first member: root, content and out are initialized from it in the order of
    // declaration.
    TestSupport::TempFolder temp{"launcher_pack_test"};
    fs::path root = temp.Path();
    fs::path content = root / "content";
    fs::path out = root / "out";
    LauncherPack::ReleaseOptions options;

    void SetUp() override {
        WriteFile(content / "code" / "HotUpdate.dll", "module bytes");
        WriteFile(content / "entry" / "gameentry_assets.unity3d", "{}");
        WriteFile(content / "maps" / "a.txt", "map a");
        WriteFile(content / "maps" / "deep" / "b.txt", "map b");
        // The build has to skip this .meta file: it is absent from the expected MD5 list and from
        // the unpacked archive.
        WriteFile(content / "maps" / "deep" / "b.txt.meta", "left out");
        WriteFile(root / "release.json", R"({
          "GameVer": "2.0.0", "GameVerInnerCode": 200, "ShopVer": 7, "VersionAccumulate": 3, "HotUpdateVersion": 4,
          "DownloadUrl": "${CDN}/packs/{0}.zip", "DownloadUrl_Backup": "${CDN_BACKUP}/packs/{0}.zip",
          "Packs": [
            {"AssetName": "HotUpdateDlls", "AssetVer": "1", "Folder": "code", "InPackage": true},
            {"AssetName": "NormalAsset", "AssetVer": "3", "Folder": "entry", "InPackage": true},
            {"AssetName": "Maps", "AssetVer": "2", "Folder": "maps"}
          ]})");
        options.descriptionPath = (root / "release.json").string();
        options.contentRoot = content.string();
        options.outputFolder = out.string();
        options.cdnOrigin = "http://127.0.0.1:1000";
        options.backupCdnOrigin = "http://127.0.0.1:2000";
        // The tests repeat this password as a literal when they unpack, write settings or search
        // messages for it, so a change here must be made there too.
        options.archivePassword = "ab123456";
    }
};

TEST_F(ReleaseBuilderTest, WritesTheConfigurationWithVersionsAddressesSizesAndDigests) {
    auto result = LauncherPack::BuildRelease(options);
    ASSERT_TRUE(result.status) << result.status.Error();
    auto config = HotUpdateConfig::FromJsonText(Read(out / "HotUpdateConfig.json"));
    ASSERT_TRUE(config);
    EXPECT_EQ(config->GameVer, "2.0.0");
    EXPECT_EQ(config->GameVerInnerCode, 200);
    EXPECT_EQ(config->ShopVer, 7);
    // Fatal, because the next line indexes the third pack; the packs keep the order of the
    // description.
    ASSERT_EQ(config->AllNormalAssets.size(), 3u);
    const AssetHotUpdateData& maps = config->AllNormalAssets[2];
    EXPECT_EQ(maps.AssetName, "Maps");
    EXPECT_EQ(maps.AssetVer, "2");
    // AssetName and AssetVer joined by an underscore, "Maps" and "2"; the archive below cdn
    // carries the same name.
    EXPECT_EQ(maps.FolderName, "Maps_2");
    EXPECT_EQ(maps.DownloadUrl, "http://127.0.0.1:1000/packs/{0}.zip");
    EXPECT_EQ(maps.DownloadUrl_Backup, "http://127.0.0.1:2000/packs/{0}.zip");
    // The size is that of the finished archive, not of the files packed into it.
    EXPECT_EQ(maps.AssetSize, static_cast<int64_t>(fs::file_size(out / "cdn" / "Maps_2.zip")));
    // Paths are relative to the pack's folder and use forward slashes. The vectors are compared
    // element by element, so the order counts as well.
    std::vector<File2MD5Code> expected = {
        {"a.txt", MD5::GetMD5HashFromFile((content / "maps" / "a.txt").string())},
        {"deep/b.txt", MD5::GetMD5HashFromFile((content / "maps" / "deep" / "b.txt").string())},
    };
    EXPECT_EQ(maps.MD5Codes, expected);
    // One line for each file: digest, two spaces, path. The list is named after the pack without
    // its version.
    EXPECT_EQ(Read(out / "md5" / "Maps.md5"),
              expected[0].md5Code + "  a.txt\n" + expected[1].md5Code + "  deep/b.txt\n");
}

TEST_F(ReleaseBuilderTest, PackArchivesUnpackIntoThePackFolderOnlyWithThePassword) {
    ASSERT_TRUE(LauncherPack::BuildRelease(options).status);
    fs::path unpacked = root / "unpacked";
    UnzipResult withPassword;
    Zip::DecompressFile((out / "cdn" / "Maps_2.zip").string(), unpacked.string(), &withPassword, "ab123456");
    EXPECT_TRUE(withPassword.ok);
    // The archive holds the folder's content without a leading "maps" or "Maps_2", so a.txt lands
    // directly in the target.
    EXPECT_EQ(Read(unpacked / "a.txt"), "map a");
    EXPECT_EQ(Read(unpacked / "deep" / "b.txt"), "map b");
    EXPECT_FALSE(fs::exists(unpacked / "deep" / "b.txt.meta"));

    UnzipResult wrongPassword;
    // Unpacks into a folder of its own with a fresh outcome, so nothing from the successful run
    // above can affect the result.
    Zip::DecompressFile((out / "cdn" / "Maps_2.zip").string(), (root / "wrong").string(), &wrongPassword, "zz000000");
    EXPECT_FALSE(wrongPassword.ok);
}

TEST_F(ReleaseBuilderTest, ThePackageHoldsThePacksMarkedForItAndAConfigurationListingThemAlone) {
    ASSERT_TRUE(LauncherPack::BuildRelease(options).status);
    fs::path unpacked = root / "package";
    UnzipResult result;
    // No password is passed here: the package opens without one, unlike the pack archives.
    Zip::DecompressFile((out / "package.apk").string(), unpacked.string(), &result);
    ASSERT_TRUE(result.ok);
    // A device counts every pack its package's configuration lists as
    // installed: Maps, not in the package, must be downloaded.
    auto server = HotUpdateConfig::FromJsonText(Read(out / "HotUpdateConfig.json"));
    auto package = HotUpdateConfig::FromJsonText(Read(unpacked / "assets" / "HotUpdateConfig.json"));
    ASSERT_TRUE(server && package);
    // Taking Maps out of a copy of the server's configuration gives the expected package
    // configuration, so a difference in the remaining data fails the comparison too.
    HotUpdateConfig expected = *server;
    ASSERT_TRUE(expected.RemoveAsset("Maps"));
    EXPECT_EQ(*package, expected);
    // Inside the package a pack's folder is its AssetName without the version:
    // assets/HotUpdateDlls, not HotUpdateDlls_1.
    EXPECT_EQ(Read(unpacked / "assets" / "HotUpdateDlls" / "HotUpdate.dll"), "module bytes");
    EXPECT_TRUE(fs::exists(unpacked / "assets" / "NormalAsset" / "gameentry_assets.unity3d"));
    EXPECT_FALSE(fs::exists(unpacked / "assets" / "Maps"));
    EXPECT_FALSE(fs::exists(out / ".package"));
}

TEST_F(ReleaseBuilderTest, UnusableDescriptionsAreRefusedWithAReason) {
    struct Case {
        const char* what;
        std::string description;
        std::string password = "ab123456";
    };
    // Descriptions that name "maps" point to a folder that exists, so missing content is not what
    // refuses them. In "pack twice" the versions differ, 1 and 2: the repeated AssetName alone has
    // to be enough.
    std::vector<Case> cases = {
        {"no password", R"({"Packs":[{"AssetName":"A","AssetVer":"1","Folder":"maps"}]})", ""},
        {"not JSON", "Packs: A"},
        {"no packs", R"({"GameVer":"1"})"},
        {"unsafe name", R"({"Packs":[{"AssetName":"../A","AssetVer":"1","Folder":"maps"}]})"},
        {"missing folder", R"({"Packs":[{"AssetName":"A","AssetVer":"1","Folder":"nowhere"}]})"},
        {"pack twice", R"({"Packs":[{"AssetName":"A","AssetVer":"1","Folder":"maps"},
                                    {"AssetName":"A","AssetVer":"2","Folder":"maps"}]})"},
        {"no version", R"({"Packs":[{"AssetName":"A","Folder":"maps"}]})"},
        {"wrong type", R"({"ShopVer":"seven","Packs":[{"AssetName":"A","AssetVer":"1","Folder":"maps"}]})"},
    };
    for (auto& c : cases) {
        WriteFile(root / "bad.json", c.description);
        // A copy for each case keeps the fixture's options good, so one case cannot influence the
        // next.
        auto bad = options;
        bad.descriptionPath = (root / "bad.json").string();
        bad.archivePassword = c.password;
        auto result = LauncherPack::BuildRelease(bad);
        EXPECT_FALSE(result.status) << c.what;
        EXPECT_FALSE(result.status.Error().empty()) << c.what;
        // An error message must not repeat the password, since it may end up in a build log.
        EXPECT_EQ(result.status.Error().find("ab123456"), std::string::npos) << c.what;
    }
}

TEST_F(ReleaseBuilderTest, TheToolRunsFromTheCommandLineWithASettingsFile) {
    WriteFile(root / "settings.json", R"({"archivePassword": "ab123456"})");
    std::vector<std::string> arguments = {LAUNCHER_PACK_BIN,      "--description", options.descriptionPath, "--content",
                                          options.contentRoot,    "--out",         options.outputFolder,    "--cdn",
                                          "http://127.0.0.1:1000"};
    // The list without --settings is kept for the second run, which has to fail for lack of a
    // password. Neither list names a backup origin, yet the first run must succeed although the
    // description uses ${CDN_BACKUP}.
    std::vector<std::string> withSettings = arguments;
    withSettings.insert(withSettings.end(), {"--settings", (root / "settings.json").string()});
    // Both streams go to one file, so the search for the password below covers errors as well as
    // normal output.
    TestSupport::ChildProcess tool({.arguments = withSettings,
                                    .output = TestSupport::Stream::ToFile(root / "stdout.txt"),
                                    .error = TestSupport::Stream::SameAsOutput()});
    EXPECT_EQ(tool.Wait(60), 0) << tool.Error() << Read(root / "stdout.txt");
    EXPECT_TRUE(fs::exists(out / "package.apk"));
    EXPECT_EQ(Read(root / "stdout.txt").find("ab123456"), std::string::npos);

    TestSupport::ChildProcess noPassword(
        {.arguments = arguments, .output = TestSupport::Stream::Null(), .error = TestSupport::Stream::Null()});
    EXPECT_NE(noPassword.Wait(60), 0);
}

}  // namespace
