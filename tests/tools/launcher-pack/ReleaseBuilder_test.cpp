/*
 * Builds small releases from a handful of content files and checks what comes out: the
 * configuration, the digest lists, the pack archives and the package. Some tests call
 * LauncherPack::BuildRelease directly with the options the base fixture fills in; others run the
 * tool as a child process, where the working folder and environment can be varied. The later tests
 * compare whole output folders as maps from name to bytes, which shows exactly which files a
 * change of input reaches. That works as long as the builds compared share what goes into the
 * bytes, such as password, key, release number and expiry.
 */
#include "ReleaseBuilder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive/MD5.h"
#include "archive/Zip.h"
#include "hot_update/HotUpdateConfig.h"
#include "hot_update/ReleaseStatement.h"
#include "platform/os/fs/FileSystem.h"
#include "platform/os/zip/ZipReader.h"
#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/TempFolder.h"
#include "support/ZipOutcome.h"

namespace {

namespace fs = std::filesystem;
using namespace Framework::Inner;
using TestSupport::WriteFile;

using UnzipResult = TestSupport::UnzipOutcome;

// A file that cannot be read gives an empty string, so a missing output shows up as a failed
// comparison with the expected text and not as an exception.
std::string Read(const fs::path& path) { return Platform::FileSystem::ReadAllText(path.string()).value_or(""); }

// Prepares a valid description, its content and matching options, so a test has to change just the
// one thing it is about.
struct ReleaseBuilderTest : ::testing::Test {
    TestSupport::TempFolder temp{"launcher_pack_test"};
    fs::path root = temp.Path();
    fs::path content = root / "content";
    fs::path out = root / "out";
    LauncherPack::ReleaseOptions options;

    // Three packs cover the cases: two are marked for the package and Maps is not. Maps also has a
    // nested folder and a .meta file, which has to stay out of the archive, the digests and the
    // file count.
    void SetUp() override {
        WriteFile(content / "code" / "HotUpdate.dll", "module bytes");
        WriteFile(content / "entry" / "gameentry_assets.unity3d", "{}");
        WriteFile(content / "maps" / "a.txt", "map a");
        WriteFile(content / "maps" / "deep" / "b.txt", "map b");
        WriteFile(content / "maps" / "deep" / "b.txt.meta", "left out");
        WriteFile(root / "release.json", R"({
          "GameVer": "2.0.0", "GameVerInnerCode": 200, "ShopVer": 7, "VersionAccumulate": 3, "HotUpdateVersion": 4,
          "DownloadUrl": "${CDN}/packs/{0}.zip", "DownloadUrl_Backup": "${CDN_BACKUP}/packs/{0}.zip",
          "Packs": [
            {"AssetName": "HotUpdateDlls", "AssetVer": "1", "Folder": "code", "InPackage": true},
            {"AssetName": "NormalAsset", "AssetVer": "3", "Folder": "entry", "InPackage": true},
            {"AssetName": "Maps", "AssetVer": "2", "Folder": "maps"}
          ]})");
        // No signing key is set here, so the tests on this fixture that call BuildRelease work
        // with unsigned releases.
        options.descriptionPath = (root / "release.json").string();
        options.contentRoot = content.string();
        options.outputFolder = out.string();
        // The two origins differ in their port, so a main address mixed up with the backup one
        // would be noticed.
        options.cdnOrigin = "http://127.0.0.1:1000";
        options.backupCdnOrigin = "http://127.0.0.1:2000";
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
    // An ASSERT, because the next line takes the third entry. Packs keep the order of the
    // description, which puts Maps at index 2.
    ASSERT_EQ(config->AllNormalAssets.size(), 3u);
    const AssetHotUpdateData& maps = config->AllNormalAssets[2];
    EXPECT_EQ(maps.AssetName, "Maps");
    EXPECT_EQ(maps.AssetVer, "2");
    // Folder and archive names join AssetName and AssetVer with an underscore: "Maps" and "2" give
    // Maps_2, and thus cdn/Maps_2.zip.
    EXPECT_EQ(maps.FolderName, "Maps_2");
    // Only ${CDN} is filled in by the build; {0} stays in the address as a placeholder.
    EXPECT_EQ(maps.DownloadUrl, "http://127.0.0.1:1000/packs/{0}.zip");
    EXPECT_EQ(maps.DownloadUrl_Backup, "http://127.0.0.1:2000/packs/{0}.zip");
    // The size is that of the finished archive, not the sum of the files in it.
    EXPECT_EQ(maps.AssetSize, static_cast<int64_t>(fs::file_size(out / "cdn" / "Maps_2.zip")));
    // The digests are of the unpacked files, by path below the pack's folder with forward slashes
    // and in sorted order. b.txt.meta has no entry.
    std::vector<File2MD5Code> expected = {
        {"a.txt", MD5::GetMD5HashFromFile((content / "maps" / "a.txt").string())},
        {"deep/b.txt", MD5::GetMD5HashFromFile((content / "maps" / "deep" / "b.txt").string())},
    };
    EXPECT_EQ(maps.MD5Codes, expected);
    // One line per file, with digest, two spaces and path, which is the layout md5sum prints.
    EXPECT_EQ(Read(out / "md5" / "Maps.md5"),
              expected[0].md5Code + "  a.txt\n" + expected[1].md5Code + "  deep/b.txt\n");
}

TEST_F(ReleaseBuilderTest, PackArchivesUnpackIntoThePackFolderOnlyWithThePassword) {
    ASSERT_TRUE(LauncherPack::BuildRelease(options).status);
    fs::path unpacked = root / "unpacked";
    UnzipResult withPassword;
    Zip::DecompressFile((out / "cdn" / "Maps_2.zip").string(), unpacked.string(), &withPassword, "ab123456");
    EXPECT_TRUE(withPassword.ok);
    // The paths inside the archive start below the pack's folder: there is no "maps" or "Maps_2"
    // level in front of a.txt.
    EXPECT_EQ(Read(unpacked / "a.txt"), "map a");
    EXPECT_EQ(Read(unpacked / "deep" / "b.txt"), "map b");
    EXPECT_FALSE(fs::exists(unpacked / "deep" / "b.txt.meta"));

    UnzipResult wrongPassword;
    // Unpacks into another folder, so files from the successful run cannot be mistaken for results
    // of this one.
    Zip::DecompressFile((out / "cdn" / "Maps_2.zip").string(), (root / "wrong").string(), &wrongPassword, "zz000000");
    EXPECT_FALSE(wrongPassword.ok);
}

TEST_F(ReleaseBuilderTest, ThePackageHoldsThePacksMarkedForItAndAConfigurationListingThemAlone) {
    ASSERT_TRUE(LauncherPack::BuildRelease(options).status);
    fs::path unpacked = root / "package";
    UnzipResult result;
    // No password is passed: unlike the pack archives, the package opens without one.
    Zip::DecompressFile((out / "package.apk").string(), unpacked.string(), &result);
    ASSERT_TRUE(result.ok);
    // A device counts every pack its package's configuration lists as
    // installed: Maps, not in the package, must be downloaded.
    auto server = HotUpdateConfig::FromJsonText(Read(out / "HotUpdateConfig.json"));
    auto package = HotUpdateConfig::FromJsonText(Read(unpacked / "assets" / "HotUpdateConfig.json"));
    ASSERT_TRUE(server && package);
    // Taking the server's configuration and removing Maps tests every other field as well, since
    // the two are then compared as a whole.
    HotUpdateConfig expected = *server;
    ASSERT_TRUE(expected.RemoveAsset("Maps"));
    EXPECT_EQ(*package, expected);
    // Inside the package a pack lies under its plain AssetName, without the version that the
    // archive names carry.
    EXPECT_EQ(Read(unpacked / "assets" / "HotUpdateDlls" / "HotUpdate.dll"), "module bytes");
    EXPECT_TRUE(fs::exists(unpacked / "assets" / "NormalAsset" / "gameentry_assets.unity3d"));
    EXPECT_FALSE(fs::exists(unpacked / "assets" / "Maps"));
    // The .package folder must not remain in the finished output.
    EXPECT_FALSE(fs::exists(out / ".package"));
}

TEST_F(ReleaseBuilderTest, UnusableDescriptionsAreRefusedWithAReason) {
    // The password has a default so that just the row about a missing password needs to give one.
    struct Case {
        const char* what;
        std::string description;
        std::string password = "ab123456";
    };
    // Apart from the two rows without a usable pack list, the descriptions are valid but for the
    // thing named, and "maps" does exist. In "pack twice" the versions differ, so the archives
    // would be A_1 and A_2 without clashing; the repeated AssetName alone has to be refused.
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
        // A fresh copy for every row, so one row's password or description cannot carry over into
        // the next.
        auto bad = options;
        bad.descriptionPath = (root / "bad.json").string();
        bad.archivePassword = c.password;
        auto result = LauncherPack::BuildRelease(bad);
        EXPECT_FALSE(result.status) << c.what;
        EXPECT_FALSE(result.status.Error().empty()) << c.what;
        // Error texts end up in terminals and build logs, so they must not repeat the archive
        // password.
        EXPECT_EQ(result.status.Error().find("ab123456"), std::string::npos) << c.what;
    }
}

TEST_F(ReleaseBuilderTest, TheToolRunsFromTheCommandLineWithASettingsFile) {
    WriteFile(root / "settings.json", R"({"archivePassword": "ab123456"})");
    // There is no "build" word in front of the options here; the tool has to accept a build
    // without it. The password is missing on purpose, as the two runs below differ in just that.
    std::vector<std::string> arguments = {LAUNCHER_PACK_BIN,      "--description", options.descriptionPath, "--content",
                                          options.contentRoot,    "--out",         options.outputFolder,    "--cdn",
                                          "http://127.0.0.1:1000"};
    std::vector<std::string> withSettings = arguments;
    withSettings.insert(withSettings.end(), {"--settings", (root / "settings.json").string()});
    // Both streams go into one file, so the search for the password further down covers error
    // messages too.
    TestSupport::ChildProcess tool({.arguments = withSettings,
                                    .output = TestSupport::Stream::ToFile(root / "stdout.txt"),
                                    .error = TestSupport::Stream::SameAsOutput()});
    EXPECT_EQ(tool.Wait(60), 0) << tool.Error() << Read(root / "stdout.txt");
    EXPECT_TRUE(fs::exists(out / "package.apk"));
    EXPECT_EQ(Read(root / "stdout.txt").find("ab123456"), std::string::npos);

    // The same command without the settings file has no source for a password and must fail
    // instead of writing archives that are not protected.
    TestSupport::ChildProcess noPassword(
        {.arguments = arguments, .output = TestSupport::Stream::Null(), .error = TestSupport::Stream::Null()});
    EXPECT_NE(noPassword.Wait(60), 0);
}

using TestSupport::FilesBelow;

// Names the files that two folders do not share byte for byte. With a = {x:1, y:2} and b = {y:3,
// z:4} the result is x, y and z. Returning names instead of a bool lets a failed test print which
// files differ.
std::set<std::string> Differing(const std::map<std::string, std::string>& a,
                                const std::map<std::string, std::string>& b) {
    std::set<std::string> names;
    for (const auto& [name, bytes] : a)
        if (!b.count(name) || b.at(name) != bytes) names.insert(name);
    // The loop above already covered names found in both, so here just the files that b has and a
    // lacks are added.
    for (const auto& [name, bytes] : b)
        if (!a.count(name)) names.insert(name);
    return names;
}

// Adds a signing key, a settings file and a fixed expiry, so that signed builds can be compared
// too. The expiry drops the time of day by integer division: second 1700000000 falls on day 19675,
// and 100 days later is day 19775, which starts at second 1708560000.
struct ReproducibleBuildTest : ReleaseBuilderTest {
    fs::path keys = root / "keys";
    // One expiry for every build of a test: 100 days ahead, at a midnight.
    std::string expires = Framework::Inner::FormatUtcTime(
        (std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() /
             86400 +
         100) *
        86400);

    // The base has to run first, because it creates the content and options that this adds to.
    void SetUp() override {
        ReleaseBuilderTest::SetUp();
        WriteFile(root / "settings.json", R"({"archivePassword": "ab123456"})");
        // A path outside ASCII and a file of 70007 bytes, so that names and sizes beyond the
        // trivial ones take part in the comparison.
        WriteFile(content / "maps" / "城市" / "港口.txt", std::string(70000, 'h') + "harbour");
        // Once .meta files are left out this folder is empty.
        WriteFile(content / "maps" / "empty" / ".keep.meta", "left out");
        TestSupport::ChildProcess keygen({.arguments = {LAUNCHER_PACK_BIN, "keygen", "--out", keys.string()},
                                          .output = TestSupport::Stream::Null(),
                                          .error = TestSupport::Stream::Null()});
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no build runs without
        // its key.
        ASSERT_EQ(keygen.Wait(60), 0);
    }

    // The tool run from a working folder of its own, with relative paths, so
    // that no absolute path can slip into what it writes.
    int Build(const fs::path& folder, const fs::path& contentRoot, const std::string& outName,
              std::vector<std::string> environment, std::vector<std::string> extra = {}) {
        fs::create_directories(folder);
        // The content folder is given relative to the working folder and the output by its bare
        // name. Signing key, release number and expiry are the same for every call, or the
        // statement and its signature would differ between builds.
        std::vector<std::string> arguments = {LAUNCHER_PACK_BIN,
                                              "build",
                                              "--description",
                                              options.descriptionPath,
                                              "--content",
                                              fs::relative(contentRoot, folder).string(),
                                              "--out",
                                              outName,
                                              "--cdn",
                                              "http://127.0.0.1:1000",
                                              "--settings",
                                              (root / "settings.json").string(),
                                              "--signing-key",
                                              (keys / "release-signing.key").string(),
                                              "--release-number",
                                              "4",
                                              "--expires",
                                              expires};
        // Appended last, after the fixed options.
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        // build.out is written anew by each run, so a test has to read it before it builds again.
        TestSupport::ChildProcess tool({.arguments = arguments,
                                        .environment = std::move(environment),
                                        .folder = folder,
                                        .output = TestSupport::Stream::ToFile(root / "build.out"),
                                        .error = TestSupport::Stream::SameAsOutput()});
        return tool.Wait(120).value_or(-1);
    }
};

TEST_F(ReproducibleBuildTest, TheSameInputGivesTheSameBytesInAnotherFolderTimeZoneAndThreadCount) {
    // The second copy of the content is newer, lies elsewhere and is listed
    // in another order by nobody but the file system.
    fs::path copy = root / "elsewhere" / "deeper" / "content";
    // fs::copy creates the target folder itself but not the folders above it.
    fs::create_directories(copy.parent_path());
    fs::copy(content, copy, fs::copy_options::recursive);
    // Thirty hours always reaches another calendar day, so file times that got into an archive
    // would show even if just the date were stored.
    for (auto& entry : fs::recursive_directory_iterator(copy))
        fs::last_write_time(entry.path(), fs::file_time_type::clock::now() + std::chrono::hours(30));
    ASSERT_EQ(Build(root / "a", content, "release", {"SOURCE_DATE_EPOCH=", "TZ=UTC", "LAUNCHER_PACK_JOBS=1"}), 0)
        << Read(root / "build.out");
    // Everything that should not matter differs from the first run: folder depth, output name,
    // time zone and number of threads. SOURCE_DATE_EPOCH is set the same in both, since it is
    // allowed to change the bytes.
    ASSERT_EQ(Build(root / "b" / "c", copy, "out2", {"SOURCE_DATE_EPOCH=", "TZ=Asia/Shanghai", "LAUNCHER_PACK_JOBS=7"}),
              0)
        << Read(root / "build.out");
    auto first = FilesBelow(root / "a" / "release");
    auto second = FilesBelow(root / "b" / "c" / "out2");
    // Two empty maps would also be equal, so this first makes sure that an archive and the
    // signature are really among the files compared.
    EXPECT_TRUE(first.count("cdn/Maps_2.zip") && first.count("HotUpdateConfig.statement.sig"));
    EXPECT_EQ(Differing(first, second), std::set<std::string>{});

    // SOURCE_DATE_EPOCH moves the entries' times, and only them.
    ASSERT_EQ(Build(root / "d", content, "release", {"SOURCE_DATE_EPOCH=1700000000"}), 0) << Read(root / "build.out");
    auto dated = FilesBelow(root / "d" / "release");
    EXPECT_TRUE(Differing(first, dated).count("cdn/Maps_2.zip"));
    // Opens the archive itself to look at its entries; listing them does not need the password.
    auto reader = Platform::ZipReader::OpenFile((root / "d" / "release" / "cdn" / "Maps_2.zip").string());
    ASSERT_TRUE(reader);
    auto entry = (*reader)->Entry(0);
    ASSERT_TRUE(entry);
    // The first entry is the first path in sorted order, so the order comes from the names and not
    // from how the file system lists them.
    EXPECT_EQ(entry->entry.name, "a.txt");
}

TEST_F(ReproducibleBuildTest, OneChangedFileChangesOnlyItsPacksArchiveTheConfigurationAndTheStatement) {
    ASSERT_EQ(Build(root / "a", content, "release", {}), 0) << Read(root / "build.out");
    // The content changes but AssetVer does not, so the archive keeps the name Maps_2.zip and
    // shows up as changed rather than as one file gone and one added.
    WriteFile(content / "maps" / "deep" / "b.txt", "map b, redrawn");
    ASSERT_EQ(Build(root / "b", content, "release", {}), 0) << Read(root / "build.out");
    // The package carries the release's statement, so it changes with it.
    std::set<std::string> expected = {"cdn/Maps_2.zip",
                                      "md5/Maps.md5",
                                      "HotUpdateConfig.json",
                                      "HotUpdateConfig.statement.json",
                                      "HotUpdateConfig.statement.sig",
                                      "package.apk"};
    // Equality works in both directions: the archives and digest lists of the two untouched packs
    // must be absent from the set, and everything listed must really have changed.
    EXPECT_EQ(Differing(FilesBelow(root / "a" / "release"), FilesBelow(root / "b" / "release")), expected);
}

TEST_F(ReproducibleBuildTest, AnExpiryInThePastOrBeyondTheLaunchersLimitIsRefused) {
    // One value lies behind the present and one is a single day beyond the 400 that are accepted.
    for (const char* wrong : {"2026-01-01T00:00:00Z", "401d"}) {
        expires = wrong;
        EXPECT_EQ(Build(root / "a", content, "release", {}), 1) << wrong;
        std::string output = Read(root / "build.out");
        EXPECT_NE(output.find(std::string("--expires ") + wrong), std::string::npos) << output;
        // The refusal has to come before any output, so not even the release folder may exist.
        EXPECT_FALSE(fs::exists(root / "a" / "release")) << wrong;
    }
    // The limit itself is still allowed, and the same folder can be used because the refused runs
    // left nothing in it.
    expires = "400d";
    EXPECT_EQ(Build(root / "a", content, "release", {}), 0) << Read(root / "build.out");
}

TEST_F(ReleaseBuilderTest, ABuildOnOneThreadAndOnManyGivesTheSameArchives) {
    // Forty files spread over seven folders, from 0 to 39000 bytes, so that threads finish in
    // varying order. For i = 8 the file is f1/x8.bin with 8000 times the letter i; for i = 0 it is
    // empty.
    for (int i = 0; i < 40; ++i)
        WriteFile(content / "maps" / ("f" + std::to_string(i % 7)) / ("x" + std::to_string(i) + ".bin"),
                  std::string(static_cast<size_t>(1000 * i), static_cast<char>('a' + i % 26)));
    options.jobs = 1;
    ASSERT_TRUE(LauncherPack::BuildRelease(options).status);
    auto one = FilesBelow(out);
    // The second build gets a folder of its own, and apart from that just the number of threads
    // changes.
    options.outputFolder = (root / "many").string();
    options.jobs = 6;
    ASSERT_TRUE(LauncherPack::BuildRelease(options).status);
    EXPECT_EQ(Differing(one, FilesBelow(root / "many")), std::set<std::string>{});
}

TEST_F(ReleaseBuilderTest, APreviousReleasesUnchangedArchivesAreCarriedOverByteForByte) {
    ASSERT_TRUE(LauncherPack::BuildRelease(options).status);
    // Release 2: the code pack changes, with a new AssetVer; the others stay.
    WriteFile(content / "code" / "HotUpdate.dll", "module bytes, version 2");
    // The new description is made from the first one, so the other two packs keep their versions
    // and with them their archive names.
    std::string description = Read(root / "release.json");
    // The search text includes the folder so that it can match just the code pack. The 15
    // characters replaced are "AssetVer": "1" with its quotes, and the folder after it stays.
    description.replace(description.find(R"("AssetVer": "1", "Folder": "code")"), 15, R"("AssetVer": "2")");
    WriteFile(root / "release2.json", description);
    LauncherPack::ReleaseOptions next = options;
    next.descriptionPath = (root / "release2.json").string();
    next.outputFolder = (root / "two").string();
    // Points at the first build's output folder, from which unchanged archives can be taken.
    next.previousRelease = out.string();
    // Another entry time: a rebuilt archive would differ.
    next.entryTime = 1700000000;
    auto built = LauncherPack::BuildRelease(next);
    ASSERT_TRUE(built.status) << built.status.Error();
    // Together with the changed entry time, equal bytes prove that the archive was copied and not
    // built again.
    EXPECT_EQ(Read(root / "two" / "cdn" / "Maps_2.zip"), Read(out / "cdn" / "Maps_2.zip"));
    EXPECT_EQ(Read(root / "two" / "cdn" / "NormalAsset_3.zip"), Read(out / "cdn" / "NormalAsset_3.zip"));
    EXPECT_TRUE(fs::exists(root / "two" / "cdn" / "HotUpdateDlls_2.zip"));
    // Holds built by reference, so after the second build is assigned to it below, the same
    // function searches the new lines.
    auto said = [&](const std::string& text) {
        return std::any_of(built.lines.begin(), built.lines.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(said("HotUpdateDlls_2.zip (")) << built.lines.front();
    EXPECT_TRUE(said("files, new)"));
    // The two files are a.txt and deep/b.txt; the .meta file is not counted. The size is that of
    // the old archive, as its bytes were taken over.
    EXPECT_TRUE(said("Maps_2.zip (" + std::to_string(fs::file_size(out / "cdn" / "Maps_2.zip")) +
                     " bytes, 2 files, carried over from --previous)"));
    // One pack changed and two did not, so the summary has to add up to the three packs of the
    // description.
    EXPECT_TRUE(said("archives: 1 new ("));
    EXPECT_TRUE(said(", 2 carried over ("));

    // Under another password nothing can be carried over.
    next.outputFolder = (root / "three").string();
    // The previous release is still set, so the password is the reason that its archives cannot be
    // used: carried over, they would not open with the new one.
    next.archivePassword = "other-password";
    built = LauncherPack::BuildRelease(next);
    ASSERT_TRUE(built.status) << built.status.Error();
    EXPECT_TRUE(said("archives: 3 new ("));
    UnzipResult unpacked;
    // Unpacking with the new password shows that the archive was really encrypted again, beyond
    // what the summary line claims.
    Zip::DecompressFile((root / "three" / "cdn" / "Maps_2.zip").string(), (root / "maps").string(), &unpacked,
                        "other-password");
    EXPECT_TRUE(unpacked.ok);
}

}  // namespace
