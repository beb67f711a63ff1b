// launcher-pack check on the demo's releases and on a table of broken ones:
// each fault is found and named, a sound release passes.

#include "ReleaseCheck.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "KeyChain.h"
#include "ReleaseBuilder.h"
#include "ReleaseSigning.h"
#include "archive/MD5.h"
#include "archive/Zip.h"
#include "platform/engine/assets/AssetBundle.h"
#include "platform/os/zip/ZipWriter.h"
#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/TempFolder.h"
#include "support/ZipOutcome.h"

namespace {

namespace fs = std::filesystem;
using namespace Framework::Inner;
using ::testing::Contains;
using ::testing::HasSubstr;
using TestSupport::ReadText;
using TestSupport::WriteFile;

// Both the builds and the default checks use this one password. The command test also searches the
// tool's output for it, so it must be a string that could not appear there by chance.
const std::string kPassword = "kq204857";

using Unpacked = TestSupport::UnzipOutcome;

using Packed = TestSupport::ZipOutcome;

// Adds no overrides, so the checks run with whatever Progress does by default. It compiles only
// while Progress has no pure virtual method.
class NoProgress : public LauncherPack::Progress {};

// googletest builds a new fixture for each test, so each one starts with its own folder. The
// declaration order matters: temp must come before root, because root is initialized from
// temp.Path().
struct ReleaseCheckTest : ::testing::Test {
    TestSupport::TempFolder temp{"launcher_pack_check"};
    fs::path root = temp.Path();

    // Builds one of the demo's releases from the staged demo content.
    fs::path MakeDemoRelease(const std::string& version) {
        LauncherPack::ReleaseOptions options;
        options.descriptionPath = (fs::path(DEMO_CONTENT_DIR) / ("release-" + version + ".json")).string();
        options.contentRoot = DEMO_CONTENT_DIR;
        // The version names the output folder, so two versions can stand side by side in one test,
        // while a second build of the same version goes to the same path.
        options.outputFolder = (root / version).string();
        options.cdnOrigin = "https://127.0.0.1:4443";
        options.archivePassword = kPassword;
        auto result = LauncherPack::BuildRelease(options);
        // EXPECT and not ASSERT, because ASSERT's bare return does not compile in a function that
        // returns a value. After a failed build the path still comes back, and the checks that
        // follow fail too.
        EXPECT_TRUE(result.status) << result.status.Error();
        return root / version;
    }

    // Hands back the whole report with its kinds, packs and warnings. No launcher keys are set
    // here, so the tests about trust use their own helper.
    LauncherPack::CheckReport Report(const fs::path& release, const std::string& password = kPassword,
                                     unsigned jobs = 0) {
        LauncherPack::CheckOptions options;
        options.release.folder = release;
        options.archivePassword = password;
        options.jobs = jobs;
        NoProgress progress;
        return LauncherPack::CheckRelease(options, progress);
    }

    // The problems' lines.
    std::vector<std::string> Check(const fs::path& release, const std::string& password = kPassword) {
        // Keeps only the text of the problems and drops warnings, so a release that merely warns
        // gives an empty list here.
        std::vector<std::string> lines;
        for (const auto& problem : Report(release, password).problems) lines.push_back(problem.text);
        return lines;
    }
};

// ---- breaking a release ----

nlohmann::ordered_json ReadConfig(const fs::path& release) {
    // ordered_json keeps the keys in the order of the file. With plain json, writing the
    // configuration back would sort them and move the positions that one of the expected messages
    // names.
    return nlohmann::ordered_json::parse(ReadText(release / "HotUpdateConfig.json"));
}
void WriteConfig(const fs::path& release, const nlohmann::ordered_json& config) {
    // The indent of 4 is part of what the cases expect. A pack's object sits 8 spaces in and its
    // keys 12, so "AssetName" starts at column 13, as in the expected
    // "HotUpdateConfig.json:94:13".
    WriteFile(release / "HotUpdateConfig.json", config.dump(4));
}
// Returns a reference into config, so an assignment through it edits the document in place. It
// reaches the release only with WriteConfig, and the reference must not outlive config.
nlohmann::ordered_json& Pack(nlohmann::ordered_json& config, const std::string& name) {
    for (auto& pack : config["AllNormalAssets"])
        if (pack["AssetName"] == name) return pack;
    // A name that is not there stops the test at once, so a misspelled pack cannot turn a case
    // into one that changes nothing.
    throw std::runtime_error("no pack " + name);
}
// Takes the archive's name from the pack's FolderName, so "Maps" at version 1 gives
// cdn/Maps_1.zip. It reads the configuration from disk, so the pack must still be listed there
// under this name.
fs::path Archive(const fs::path& release, const std::string& pack) {
    auto config = ReadConfig(release);
    return release / "cdn" / (Pack(config, pack)["FolderName"].get<std::string>() + ".zip");
}

// Sets the pack's AssetSize to its archive's size, so that a case shows only
// its own fault.
void MatchAssetSize(const fs::path& release, const std::string& pack) {
    auto config = ReadConfig(release);
    // Measures the file on disk, so the archive must be completely written before this runs.
    Pack(config, pack)["AssetSize"] = fs::file_size(Archive(release, pack));
    WriteConfig(release, config);
}

// Unpacks a pack's archive, lets the case change the files, and packs it
// again as launcher-pack does (the folder's content, with the password).
void Repack(const fs::path& release, const std::string& pack, const std::function<void(const fs::path&)>& change) {
    // The listed MD5 codes are left as they were. That is what makes a changed or added file show
    // up as a fault, while the size is brought into line at the end.
    fs::path archive = Archive(release, pack);
    fs::path folder = release / ("unpacked-" + pack);
    Unpacked unpacked;
    Zip::DecompressFile(archive.string(), folder.string(), &unpacked, kPassword);
    // ASSERT leaves only the function it stands in. A failed unpacking ends Repack and marks the
    // test as failed, but the case that called it goes on.
    ASSERT_TRUE(unpacked.ok);
    change(folder);
    std::vector<std::string> entries;
    // The iterator does not descend: a subfolder such as "extra" is handed over as one entry, and
    // its files come along with it.
    for (auto& entry : fs::directory_iterator(folder)) entries.push_back(entry.path().string());
    // Directory iteration has no specified order. Sorting gives the packing the same order of
    // entries on each machine.
    std::sort(entries.begin(), entries.end());
    Packed packed;
    Zip::Compress(entries, archive.string(), &packed, kPassword);
    ASSERT_TRUE(packed.ok);
    // The unpacked copy lies inside the release, so it goes away before the release is checked.
    fs::remove_all(folder);
    MatchAssetSize(release, pack);
}

// Edits only HotUpdateConfig.json, the server's side. The package's configuration keeps the old
// digest, so a case that uses this also meets the problem of an unchanged AssetVer with changed
// files. A file name that is not listed changes nothing.
void SetListedMd5(const fs::path& release, const std::string& pack, const std::string& file, const std::string& md5) {
    auto config = ReadConfig(release);
    for (auto& listed : Pack(config, pack)["MD5Codes"])
        if (listed["fileName"] == file) listed["md5Code"] = md5;
    WriteConfig(release, config);
}

// Guards against false alarms: the faults below mean something only if the untouched releases give
// no problem at all.
TEST_F(ReleaseCheckTest, TheDemosReleasesPass) {
    for (const char* version : {"v1", "v2"}) {
        SCOPED_TRACE(version);
        EXPECT_THAT(Check(MakeDemoRelease(version)), ::testing::IsEmpty());
    }
}

// Each case breaks a new copy of one sound release, so faults never add up from case to case. The
// number of problems must match too, so a side effect that brings one more line fails the case.
TEST_F(ReleaseCheckTest, FindsEachFaultOfABrokenRelease) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> breakIt;
        // Each text is a part of the problem's line, not the whole of it. That is why some stop
        // early, as at "has MD5 ", where the digests would follow.
        std::vector<std::string> expected;  // one problem line each, in order
        // Only the first case sets this; the others leave it out and are checked with the password
        // the release was built with.
        std::string password = kPassword;
    };
    const Case cases[] = {
        {"a wrong password",
         [](const fs::path&) {},
         {"pack \"HotUpdateDlls\": cdn/HotUpdateDlls_1.zip does not open with the archive password",
          "pack \"NormalAsset\": cdn/NormalAsset_1.zip does not open with the archive password",
          "pack \"Maps\": cdn/Maps_1.zip does not open with the archive password",
          "pack \"Music\": cdn/Music_1.zip does not open with the archive password"},
         "not-the-password"},
        {"a changed file",
         [](const fs::path& release) {
             // Repack corrects AssetSize but not the listed digest, so the one problem left is the
             // MD5 of harbour.txt.
             Repack(release, "Maps", [](const fs::path& folder) { WriteFile(folder / "harbour.txt", "changed"); });
         },
         {"pack \"Maps\": cdn/Maps_1.zip: file \"harbour.txt\" has MD5 "}},
        {"an extra file",
         [](const fs::path& release) {
             // The file goes into a subfolder, so the case also shows that names are compared with
             // their path, as "extra/planted.txt".
             Repack(release, "Maps", [](const fs::path& folder) { WriteFile(folder / "extra" / "planted.txt", "x"); });
         },
         {"pack \"Maps\": cdn/Maps_1.zip: file \"extra/planted.txt\" is not listed"}},
        {"a wrong AssetSize",
         [](const fs::path& release) {
             auto config = ReadConfig(release);
             // The archive is untouched and only the stated number is one too high, so opening,
             // names and digests all still agree.
             Pack(config, "Music")["AssetSize"] = Pack(config, "Music")["AssetSize"].get<int64_t>() + 1;
             WriteConfig(release, config);
         },
         {"pack \"Music\": AssetSize "}},
        {"a missing archive",
         [](const fs::path& release) { fs::remove(release / "cdn" / "Music_1.zip"); },
         {"pack \"Music\": DownloadUrl https://127.0.0.1:4443/Music_1.zip: no file cdn/Music_1.zip",
          "pack \"Music\": DownloadUrl_Backup https://127.0.0.1:4443/Music_1.zip: no file cdn/Music_1.zip"}},
        {"a hostile file name",
         [](const fs::path& release) {
             auto config = ReadConfig(release);
             // One edit gives four lines: the name is refused, the archive lacks it, the archive's
             // theme.txt is now listed nowhere, and the file list no longer agrees with the
             // package's under the same AssetVer.
             Pack(config, "Music")["MD5Codes"][0]["fileName"] = "../../theme.txt";
             WriteConfig(release, config);
         },
         {"pack \"Music\": file name \"../../theme.txt\" is refused by the launcher: a path outside its pack's folder",
          "pack \"Music\": cdn/Music_1.zip: listed file \"../../theme.txt\" is not in the archive",
          "pack \"Music\": cdn/Music_1.zip: file \"theme.txt\" is not listed",
          "the package's and the server's configuration: pack \"Music\": AssetVer 1 is unchanged but its files "
          "changed"}},
        {"a file listed twice",
         [](const fs::path& release) {
             auto config = ReadConfig(release);
             // A reference into config, so the entry pushed below is part of what WriteConfig
             // saves. The copy has the same name and digest, yet it still counts as a change
             // against the package's configuration.
             auto& maps = Pack(config, "Maps")["MD5Codes"];
             maps.push_back(maps[0]);
             WriteConfig(release, config);
         },
         {"pack \"Maps\": file \"extra/lighthouse.txt\" is listed twice",
          "the package's and the server's configuration: pack \"Maps\": AssetVer 1 is unchanged but its files "
          "changed"}},
        {"a hostile pack name",
         [](const fs::path& release) {
             auto config = ReadConfig(release);
             // This is refused while the configuration is read, so the single expected line gives
             // a position in the file and no other problem follows it.
             Pack(config, "Music")["AssetName"] = "..";
             WriteConfig(release, config);
         },
         {"HotUpdateConfig.json:94:13: pack name \"..\" is refused by the launcher: not a folder's name"}},
        {"a hostile entry in an archive",
         [](const fs::path& release) {
             // Written entry by entry because Repack can only pack files found inside a folder,
             // and those never give an entry name that begins with "../".
             auto created = Platform::ZipWriter::Create((release / "cdn" / "Music_1.zip").string(), 6);
             ASSERT_TRUE(created) << created.Error();
             auto& writer = *created;
             writer->SetPassword(kPassword);
             ZipEntry theme{"theme.txt", std::time(nullptr)};
             // theme.txt keeps the demo's own content, so its listed digest still holds and only
             // the planted entry is reported.
             std::string content = ReadText(fs::path(DEMO_CONTENT_DIR) / "v1" / "Music" / "theme.txt");
             (void)writer->PutFile(theme, std::vector<uint8_t>(content.begin(), content.end()));
             (void)writer->PutFile(ZipEntry{"../planted.txt", std::time(nullptr)}, {'x'});
             // Finish comes before MatchAssetSize, which reads the size of the finished file from
             // disk.
             const Platform::Status finished = writer->Finish();
             ASSERT_TRUE(finished) << finished.Error();
             MatchAssetSize(release, "Music");
         },
         {"pack \"Music\": cdn/Music_1.zip: entry \"../planted.txt\" is refused by the launcher's unpacking"}},
        {"a file before its folder's entry",
         [](const fs::path& release) {
             auto created = Platform::ZipWriter::Create((release / "cdn" / "Maps_1.zip").string(), 6);
             ASSERT_TRUE(created) << created.Error();
             auto& writer = *created;
             writer->SetPassword(kPassword);
             // Both listed files go in with their right content, but no entry for the folder
             // "extra/" is put before the file inside it. Digests and names agree, so only the
             // order is at fault.
             for (const char* name : {"harbour.txt", "extra/lighthouse.txt"}) {
                 std::string content = ReadText(fs::path(DEMO_CONTENT_DIR) / "v1" / "Maps" / name);
                 std::vector<uint8_t> bytes(content.begin(), content.end());
                 (void)writer->PutFile(ZipEntry{name, std::time(nullptr)}, std::move(bytes));
             }
             const Platform::Status finished = writer->Finish();
             ASSERT_TRUE(finished) << finished.Error();
             MatchAssetSize(release, "Maps");
         },
         {"pack \"Maps\": cdn/Maps_1.zip: entry \"extra/lighthouse.txt\" comes before its folder's entry \"extra/\""}},
        {"a bundle without \"GameStart\"",
         [](const fs::path& release) {
             // A well-formed bundle whose one template has another name, so the check gets as far
             // as looking for "GameStart" and fails there, not at reading the bundle.
             std::string bundle = Platform::AssetBundle::Serialize({Platform::ObjectTemplate{"Other"}});
             Repack(release, "NormalAsset",
                    [&](const fs::path& folder) { WriteFile(folder / "gameentry_assets.unity3d", bundle); });
             // The digest function takes a path, so the bundle is also written to a file of its
             // own.
             WriteFile(release / "bundle", bundle);
             // With the digest brought into line no MD5 problem appears, but the list now differs
             // from the package's, hence the second expected line. Repack has already saved the
             // new AssetSize, and this reads the configuration again, so both edits survive.
             SetListedMd5(release, "NormalAsset", "gameentry_assets.unity3d",
                          MD5::GetMD5HashFromFile((release / "bundle").string()));
         },
         {"pack \"NormalAsset\": cdn/NormalAsset_1.zip: gameentry_assets.unity3d: the entry bundle holds no "
          "\"GameStart\"",
          "the package's and the server's configuration: pack \"NormalAsset\": AssetVer 1 is unchanged but its "
          "files changed (devices that have it never fetch them): \"gameentry_assets.unity3d\" changed"}},
        {"a server ShopVer the package does not have",
         [](const fs::path& release) {
             auto config = ReadConfig(release);
             // Only the server's configuration changes; the package's still says 1, and the
             // message names both numbers.
             config["ShopVer"] = 2;
             WriteConfig(release, config);
         },
         {"ShopVer: the package's configuration has 1 and the server's 2"}},
    };
    // Built once and only copied afterwards, which spares a build for each case.
    fs::path sound = MakeDemoRelease("v1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path release = root / "broken";
        // Clears the previous case's release. On the first round the folder does not exist, which
        // remove_all accepts; without this the copy would meet files that are already there.
        fs::remove_all(release);
        fs::copy(sound, release, fs::copy_options::recursive);
        c.breakIt(release);
        std::vector<std::string> problems = Check(release, c.password);
        // Must be an ASSERT: the loop below indexes expected by the position in problems, so
        // unequal counts would read past its end. It also ends the test, so later cases do not run
        // after a mismatch.
        ASSERT_EQ(problems.size(), c.expected.size()) << ::testing::PrintToString(problems);
        for (size_t i = 0; i < problems.size(); ++i) EXPECT_THAT(problems[i], HasSubstr(c.expected[i]));
    }
}

// Runs the real program, so it covers what the library calls above cannot: the exit code, the
// settings file, and all that is printed.
TEST_F(ReleaseCheckTest, TheCommandExitsNonZeroOnAProblemAndNeverPrintsThePassword) {
    fs::path release = MakeDemoRelease("v1");
    WriteFile(root / "settings.json", R"({"archivePassword": ")" + kPassword + R"("})");
    // Both streams go to one file, so the searches for the password cover error messages as well
    // as normal output.
    auto run = [&](const fs::path& folder) {
        TestSupport::ChildProcess tool({.arguments = {LAUNCHER_PACK_BIN, "check", folder.string(), "--settings",
                                                      (root / "settings.json").string()},
                                        .output = TestSupport::Stream::ToFile(root / "out.txt"),
                                        .error = TestSupport::Stream::SameAsOutput()});
        return tool.Wait(120);
    };
    EXPECT_EQ(run(release), 0) << ReadText(root / "out.txt");
    EXPECT_EQ(ReadText(root / "out.txt").find(kPassword), std::string::npos);

    // One fault is enough for a failing exit code, and it makes the tool print problem lines,
    // where a password could slip in.
    fs::remove(release / "cdn" / "Maps_1.zip");
    EXPECT_NE(run(release), 0);
    std::string output = ReadText(root / "out.txt");
    EXPECT_THAT(output, HasSubstr("no file cdn/Maps_1.zip"));
    EXPECT_EQ(output.find(kPassword), std::string::npos);

    // Another password: every archive fails, and still no password shows.
    WriteFile(root / "settings.json", R"({"archivePassword": "another-one"})");
    // The release lost its Maps archive above. It is built anew with the original password, so the
    // only thing wrong now is the password in the settings.
    fs::remove_all(release);
    MakeDemoRelease("v1");
    EXPECT_NE(run(release), 0);
    output = ReadText(root / "out.txt");
    EXPECT_THAT(output, HasSubstr("does not open with the archive password"));
    EXPECT_EQ(output.find("another-one"), std::string::npos);
    EXPECT_EQ(output.find(kPassword), std::string::npos);
}

// ---- findings grouped, as JSON, on any number of threads ----

// The demo's first release with one more pack of 13 files with Chinese
// names, whose listed digests are all wrong, and a wrong AssetSize.
struct GroupedFindingsTest : ReleaseCheckTest {
    fs::path MakeBrokenRelease() {
        fs::path content = root / "content";
        // The demo's content is copied first, so the extra pack's files never land in the shared
        // folder that other tests build from.
        fs::copy(DEMO_CONTENT_DIR, content, fs::copy_options::recursive);
        // Counting from 100 keeps the names equally long, 101 to 113, so sorting by name equals
        // sorting by number. The test of the ten shown lines relies on this.
        for (int i = 1; i <= 13; ++i)
            WriteFile(content / "many" / ("主题" + std::to_string(100 + i) + ".txt"), "内容 " + std::to_string(i));
        auto description = nlohmann::ordered_json::parse(ReadText(content / "release-v1.json"));
        description["Packs"].push_back({{"AssetName", "Many"}, {"AssetVer", "1"}, {"Folder", "many"}});
        WriteFile(root / "many.json", description.dump(2));
        LauncherPack::ReleaseOptions options;
        options.descriptionPath = (root / "many.json").string();
        options.contentRoot = content.string();
        options.outputFolder = (root / "many").string();
        options.cdnOrigin = "https://127.0.0.1:4443";
        options.archivePassword = kPassword;
        auto built = LauncherPack::BuildRelease(options);
        EXPECT_TRUE(built.status) << built.status.Error();
        fs::path release = root / "many";
        auto config = ReadConfig(release);
        // Thirty-two hex digits have the form of an MD5, so each entry is read normally and fails
        // only on comparison.
        for (auto& listed : Pack(config, "Many")["MD5Codes"]) listed["md5Code"] = std::string(32, '0');
        // One more problem, of another kind and in another pack, so that grouping by pack and by
        // kind both have something to separate.
        Pack(config, "Music")["AssetSize"] = Pack(config, "Music")["AssetSize"].get<int64_t>() + 1;
        WriteConfig(release, config);
        return release;
    }
};

TEST_F(GroupedFindingsTest, TheTextStartsWithASummaryAndShowsTenLinesAKind) {
    LauncherPack::CheckReport report = Report(MakeBrokenRelease());
    // Thirteen wrong digests and one wrong size make 14. The full report holds them all; the limit
    // of ten lines applies only to the text.
    ASSERT_EQ(report.problems.size(), 14u) << LauncherPack::CheckText(report);
    std::string text = LauncherPack::CheckText(report);
    EXPECT_EQ(text.substr(0, text.find('\n')), "14 problems in 2 packs: 1 wrong AssetSize, 13 files with another MD5");
    // Under its pack's heading a line drops the prefix "pack \"Music\":" that it has in a
    // problem's own text.
    EXPECT_THAT(text, HasSubstr("pack \"Music\":\n  wrong AssetSize (1):\n    AssetSize "));
    EXPECT_THAT(text,
                HasSubstr("pack \"Many\":\n  files with another MD5 (13):\n    cdn/Many_1.zip: file \"主题101.txt\" "
                          "has MD5 "));
    EXPECT_THAT(text, HasSubstr("\"主题110.txt\" has MD5"));
    // Ten of the 13 are shown, 101 to 110. So 111 is the first left out, and the rest is counted
    // as "and 3 more".
    EXPECT_EQ(text.find("\"主题111.txt\""), std::string::npos) << text;
    EXPECT_THAT(text, HasSubstr("\n    and 3 more\n"));
    // Each problem carries its pack and kind as fields, so a reader of the report need not take
    // them from the text.
    for (const auto& problem : report.problems) EXPECT_EQ(problem.pack, problem.kind == "size" ? "Music" : "Many");
}

TEST_F(GroupedFindingsTest, TheJsonParsesAndKeepsChineseAsItIs) {
    fs::path release = MakeBrokenRelease();
    std::string json = LauncherPack::CheckJson(Report(release), release.string());
    EXPECT_THAT(json, HasSubstr("主题101.txt"));
    // Looks for a backslash followed by u, the JSON escape. Parsing alone would not notice it,
    // since escaped and plain characters give the same string.
    EXPECT_EQ(json.find("\\u"), std::string::npos) << json;
    auto document = nlohmann::json::parse(json);
    EXPECT_EQ(document["summary"], "14 problems in 2 packs: 1 wrong AssetSize, 13 files with another MD5");
    // The demo's four packs and "Many". This counts the packs checked, while the summary's "2
    // packs" counts those with problems.
    EXPECT_EQ(document["packs"], 5);
    ASSERT_EQ(document["problems"].size(), 14u);
    EXPECT_EQ(document["problems"][0]["pack"], "Music");
    EXPECT_EQ(document["problems"][0]["kind"], "size");
    EXPECT_EQ(document["warnings"].size(), 0u);
}

TEST_F(GroupedFindingsTest, OneThreadAndManyFindTheSameInTheSameOrder) {
    fs::path release = MakeBrokenRelease();
    // Faults the reading itself meets: an entry that fails its CRC, and an
    // archive that is not one.
    fs::path maps = Archive(release, "Maps");
    std::string bytes = ReadText(maps);
    // PK\1\2 marks a header of the zip's central directory, so the byte 30 before it lies in what
    // was written for an entry. XOR with 0x55 is sure to change it, and the archive keeps its
    // length, so its AssetSize still fits.
    bytes[bytes.find("PK\1\2") - 30] ^= 0x55;
    WriteFile(maps, bytes);
    WriteFile(Archive(release, "Music"), "not an archive");
    // The run on one thread is the reference. Whole texts are compared, so the order, the counts
    // and the wording must all agree.
    std::string one = LauncherPack::CheckText(Report(release, kPassword, 1));
    EXPECT_THAT(one, HasSubstr("cdn/Music_1.zip is not a readable zip archive"));
    // Fewer threads than the five packs, and with 8 more than there are packs, so some have no
    // pack of their own.
    for (unsigned jobs : {2u, 3u, 8u}) {
        SCOPED_TRACE(jobs);
        EXPECT_EQ(LauncherPack::CheckText(Report(release, kPassword, jobs)), one);
    }
}

// ---- the statement: the launcher's keys and the expiry ----

struct StatementCheckTest : ReleaseCheckTest {
    std::string Key(const std::string& name) {
        std::vector<std::string> lines;
        EXPECT_TRUE(LauncherPack::GenerateKeyPair(root / name, lines));
        // Takes the first 44 characters, the base64 key, and cuts off whatever follows. Eleven
        // groups of four characters are enough for 32 bytes.
        return TestSupport::ReadText(root / name / "release-signing.pub").substr(0, 44);
    }
    // keyFolder must name a pair that Key has already made in this test. A release can be signed
    // again with a new expiry, as the expiry test does.
    void Sign(const fs::path& release, const std::string& keyFolder, const std::string& expires) {
        LauncherPack::SigningOptions signing;
        signing.signingKeyPath = (root / keyFolder / "release-signing.key").string();
        signing.releaseNumber = 1;
        signing.expires = expires;
        std::vector<std::string> lines;
        Platform::Status signedRelease = LauncherPack::SignRelease({release}, signing, lines);
        ASSERT_TRUE(signedRelease) << signedRelease.Error();
    }
    // Hides the fixture's Check and returns the whole report, since these tests also look at kinds
    // and warnings. No launcherKeys and an empty list are different inputs, and both are tested.
    LauncherPack::CheckReport Check(const fs::path& release, std::optional<std::vector<std::string>> launcherKeys,
                                    int64_t now = 0) {
        LauncherPack::CheckOptions options;
        options.release.folder = release;
        options.archivePassword = kPassword;
        if (launcherKeys) {
            // Creates the list even when there is nothing to put in it, so that an empty list
            // arrives as empty and not as unset.
            options.launcherKeys.emplace();
            for (const std::string& key : *launcherKeys)
                options.launcherKeys->push_back(*Settings::PublicKey::FromBase64(key));
        }
        // 0 stands for the present: with it, a statement signed for 10 days is reported as ending
        // in 10 days. Other values let a test look ahead without waiting.
        options.now = now;
        NoProgress progress;
        return LauncherPack::CheckRelease(options, progress);
    }
};

TEST_F(StatementCheckTest, AKeyTheLauncherDoesNotTrustIsAProblem) {
    std::string ours = Key("ours");
    std::string other = Key("other");
    fs::path release = MakeDemoRelease("v1");
    // Unsigned while the launcher trusts keys: every device refuses it.
    auto unsignedReport = Check(release, std::vector<std::string>{ours});
    ASSERT_EQ(unsignedReport.problems.size(), 1u) << LauncherPack::CheckText(unsignedReport);
    EXPECT_EQ(unsignedReport.problems[0].kind, "trust");
    EXPECT_THAT(unsignedReport.problems[0].text, HasSubstr("the release is not signed"));
    // The same unsigned release passes when no launcher keys are given, so the problem comes from
    // the comparison with the keys and not from the missing signature alone.
    EXPECT_TRUE(Check(release, std::nullopt).problems.empty());

    Sign(release, "ours", "30d");
    // One matching key is enough, wherever it stands in the list; here it is the second.
    EXPECT_TRUE(Check(release, std::vector<std::string>{other, ours}).problems.empty());
    // A launcher with an empty list trusts no particular key, so a signature by any of them is no
    // problem.
    EXPECT_TRUE(Check(release, std::vector<std::string>{}).problems.empty());
    auto report = Check(release, std::vector<std::string>{other});
    ASSERT_EQ(report.problems.size(), 1u) << LauncherPack::CheckText(report);
    EXPECT_THAT(report.problems[0].text, HasSubstr("signed by a key the launcher does not trust: " + ours));
    EXPECT_THAT(LauncherPack::CheckText(report),
                ::testing::StartsWith("1 problem in the release: 1 untrusted signature\n"));
}

// A key the settings do not list, added by a key list the release carries,
// is trusted as the launcher trusts it.
TEST_F(StatementCheckTest, AKeyAddedByTheReleasesKeyListsIsTrusted) {
    std::string ours = Key("ours");
    std::string added = Key("added");
    std::vector<std::string> lines;
    fs::path chain = root / "chain";
    ASSERT_TRUE(LauncherPack::InitKeyChain(chain, {ours}, lines));
    LauncherPack::Rotation rotation;
    rotation.add = {added};
    // The rotation is signed by the key already in the chain and by the one being added, so both
    // private keys must exist by now.
    rotation.signingKeyPaths = {(root / "ours" / "release-signing.key").string(),
                                (root / "added" / "release-signing.key").string()};
    Platform::Status rotated = LauncherPack::RotateKeyChain(chain, rotation, lines);
    ASSERT_TRUE(rotated) << rotated.Error();
    fs::path release = MakeDemoRelease("v1");
    Sign(release, "added", "30d");
    // The counterpart to the last check: same release, same signature, same launcher keys, but no
    // key list in the release yet, so the added key is unknown.
    auto without = Check(release, std::vector<std::string>{ours});
    ASSERT_EQ(without.problems.size(), 1u) << LauncherPack::CheckText(without);
    EXPECT_THAT(without.problems[0].text, HasSubstr("signed by a key the launcher does not trust: " + added));

    // copy_file does not create folders, so the release's keys folder has to be there first.
    fs::create_directories(release / "keys");
    fs::copy_file(chain / "launcher-release-keys-2.json", release / "keys" / "launcher-release-keys-2.json");
    auto with = Check(release, std::vector<std::string>{ours});
    EXPECT_TRUE(with.problems.empty()) << LauncherPack::CheckText(with);
}

TEST_F(StatementCheckTest, AStatementNearItsExpiryWarnsAndAnExpiredOneSaysToResign) {
    // Only the key files on disk are needed; the public key is not used, as these checks pass no
    // launcher keys.
    Key("ours");
    fs::path release = MakeDemoRelease("v1");
    Sign(release, "ours", "10d");
    auto soon = Check(release, std::nullopt);
    EXPECT_TRUE(soon.problems.empty()) << LauncherPack::CheckText(soon);
    // Near its expiry the statement is still valid, so this is a warning and the list of problems
    // stays empty.
    ASSERT_EQ(soon.warnings.size(), 1u);
    EXPECT_THAT(soon.warnings[0].text, HasSubstr("in 10 days: re-sign it before then with launcher-pack sign"));
    EXPECT_THAT(LauncherPack::CheckText(soon), ::testing::StartsWith("no problem in 4 packs; 1 warning\n"));

    // Eleven days on, the statement has run out.
    auto later = Check(release, std::nullopt, std::time(nullptr) + 11 * 86400);
    // The statement lasts 10 days and the check is told it is 11 days later, 950400 seconds on, so
    // the warning has become a problem.
    ASSERT_EQ(later.problems.size(), 1u) << LauncherPack::CheckText(later);
    EXPECT_EQ(later.problems[0].kind, "expiry");
    EXPECT_THAT(later.problems[0].text, HasSubstr("statement: expired at "));
    EXPECT_THAT(later.problems[0].text, HasSubstr("re-sign it with launcher-pack sign " + release.string()));

    // Signing again replaces the statement. Thirty days are far enough away for no warning, while
    // ten were not.
    Sign(release, "ours", "30d");
    auto month = Check(release, std::nullopt);
    EXPECT_TRUE(month.problems.empty() && month.warnings.empty()) << LauncherPack::CheckText(month);
}

// ---- the command: --settings' keys, --previous, --json ----

TEST_F(ReleaseCheckTest, TheCommandChecksAgainstThePreviousReleaseAndTheSettingsKeys) {
    fs::path v1 = MakeDemoRelease("v1");
    // The same AssetVer with another file: devices on v1 never fetch it.
    fs::path v2 = root / "v2";
    fs::copy(v1, v2, fs::copy_options::recursive);
    auto config = ReadConfig(v2);
    // The archives and AssetVer stay as in v1 and only one listed digest differs, in the form of
    // an MD5. Compared with v1 this is a changed file under an unchanged version.
    Pack(config, "Music")["MD5Codes"][0]["md5Code"] = std::string(32, 'a');
    WriteConfig(v2, config);
    std::vector<std::string> keyLines;
    ASSERT_TRUE(LauncherPack::GenerateKeyPair(root / "keys", keyLines));
    // The settings name a key while the release is unsigned, which is what brings the "trust"
    // problem.
    std::string key = ReadText(root / "keys" / "release-signing.pub").substr(0, 44);
    WriteFile(root / "settings.json",
              R"({"archivePassword": ")" + kPassword + R"(", "releasePublicKeys": [")" + key + R"("]})");
    TestSupport::ChildProcess tool(
        {.arguments = {LAUNCHER_PACK_BIN, "check", v2.string(), "--settings", (root / "settings.json").string(),
                       "--previous", v1.string(), "--json", "--jobs", "2"},
         .output = TestSupport::Stream::ToFile(root / "out.json"),
         .error = TestSupport::Stream::ToFile(root / "err.txt")});
    // The streams go to separate files here, so that out.json holds nothing but JSON. The exit
    // code for a release with problems is exactly 1.
    EXPECT_EQ(tool.Wait(120), 1) << ReadText(root / "err.txt");
    auto report = nlohmann::json::parse(ReadText(root / "out.json"));
    std::vector<std::string> kinds;
    for (const auto& problem : report["problems"]) kinds.push_back(problem["kind"]);
    // Contains and not an exact list, because the altered digest also disagrees with the file in
    // the archive and may bring problems of other kinds.
    EXPECT_THAT(kinds, Contains("trust"));
    EXPECT_THAT(kinds, Contains("version"));
    EXPECT_THAT(report["problems"].dump(), HasSubstr("(from --previous " + v1.string()));
    EXPECT_THAT(report["problems"].dump(), HasSubstr("the release is not signed"));
}

}  // namespace
