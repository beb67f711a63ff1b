// The mistakes a content engineer makes, through the real executables: each
// broken release (or command line) gets its one named line and a non-zero
// exit from build, check or diff; a sound one passes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "archive/Zip.h"
#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/TempFolder.h"
#include "support/ZipOutcome.h"

namespace {

namespace fs = std::filesystem;
using namespace Framework::Inner;
using ::testing::HasSubstr;
using TestSupport::ReadText;
using TestSupport::WriteFile;

// Goes into the password file given to the tool, and is searched for in the error output of each
// refused build, where it must not appear.
const std::string kPassword = "kq204857";
// The --cdn value of every build, unless a case brings its own.
const std::string kOrigin = "https://127.0.0.1:4443";

using Unpacked = TestSupport::UnzipOutcome;

using Packed = TestSupport::ZipOutcome;

// The result of one run of a tool. An empty code means Wait gave no exit code in its time; it
// equals no number, so a comparison with 0, 1 or 2 fails.
struct Ran {
    std::optional<int> code;
    std::string out;
    std::string err;
};

// Gives each test its own folder with a private copy of the demo content and a password file, plus
// helpers that run the tools there. temp is declared first because root and content are
// initialised from it, in the order of declaration.
struct BrokenReleaseTest : ::testing::Test {
    TestSupport::TempFolder temp{"launcher_pack_broken"};
    fs::path root = temp.Path();
    fs::path content = root / "content";
    // Shared by Run and Description, which both raise it before naming a file, so no two outputs
    // or descriptions in a test get the same name.
    int runs = 0;

    void SetUp() override {
        // The tests change and add files in the content, so they work on a copy and leave the demo
        // folder alone.
        fs::copy(DEMO_CONTENT_DIR, content, fs::copy_options::recursive);
        WriteFile(root / "password", kPassword + "\n");
    }

    // Runs one executable, whose path is the first argument, to its end. Standard output and
    // standard error go to separate files, since some tests parse the first as JSON and look for
    // messages in the second.
    Ran Run(std::vector<std::string> arguments) {
        ++runs;
        fs::path out = root / ("run-" + std::to_string(runs) + ".out");
        fs::path err = root / ("run-" + std::to_string(runs) + ".err");
        TestSupport::ChildProcess tool({.arguments = std::move(arguments),
                                        .output = TestSupport::Stream::ToFile(out),
                                        .error = TestSupport::Stream::ToFile(err)});
        Ran ran;
        // The files are read after the wait, since a tool still running may not have written
        // everything yet.
        ran.code = tool.Wait(120);
        ran.out = ReadText(out);
        ran.err = ReadText(err);
        return ran;
    }

    // The options that a plain build needs. The table of refused builds looks up --cdn in this
    // list and replaces the element after it, so the value must stay a separate argument right
    // behind the option.
    std::vector<std::string> BuildArguments(const fs::path& description, const fs::path& out) {
        return {LAUNCHER_PACK_BIN, "build",          "--description",   description.string(),
                "--content",       content.string(), "--out",           out.string(),
                "--cdn",           kOrigin,          "--password-file", (root / "password").string()};
    }

    // A description from one of the demo's, with the case's change.
    fs::path Description(const std::string& demo, const std::function<void(nlohmann::ordered_json&)>& change = {}) {
        // ordered_json keeps the keys in the order of the demo's file, and dump(2) puts each on
        // its own line, indented by two spaces per level. The line and column numbers that the
        // cases expect rest on both.
        auto description = nlohmann::ordered_json::parse(ReadText(content / demo));
        if (change) change(description);
        fs::path path = root / ("description-" + std::to_string(++runs) + ".json");
        WriteFile(path, description.dump(2));
        return path;
    }

    // Builds a release that is meant to be sound. A helper that returns a value cannot use ASSERT,
    // so a failed build is recorded here and the test goes on with the folder's path.
    fs::path Built(const std::string& name, const fs::path& description) {
        fs::path out = root / name;
        Ran ran = Run(BuildArguments(description, out));
        EXPECT_EQ(ran.code, 0) << ran.err;
        return out;
    }

    // With --json the report is on standard output; callers parse it there or look just at the
    // exit code.
    Ran Check(const fs::path& release) {
        return Run(
            {LAUNCHER_PACK_BIN, "check", release.string(), "--password-file", (root / "password").string(), "--json"});
    }
};

// Finds a pack's entry in the list under key and returns a reference into the document, so that an
// assignment through it changes the document itself. An unknown name throws, so a case cannot pass
// by changing nothing.
nlohmann::ordered_json& Pack(nlohmann::ordered_json& document, const std::string& key, const std::string& name) {
    for (auto& pack : document[key])
        if (pack["AssetName"] == name) return pack;
    throw std::runtime_error("no pack " + name);
}

// Unpacks the package, lets the case change its files, and zips it again as
// build does.
void RepackPackage(const fs::path& release, const std::function<void(const fs::path& assets)>& change) {
    // The package is unpacked inside the release folder, so that folder has to be gone again
    // before check looks at the release. The ASSERTs leave only this function: after a failure the
    // calling case still runs on.
    fs::path folder = release / "unpacked-package";
    Unpacked unpacked;
    Zip::DecompressFile((release / "package.apk").string(), folder.string(), &unpacked);
    ASSERT_TRUE(unpacked.ok);
    change(folder / "assets");
    Packed packed;
    // Only the assets folder goes back into the package; anything else that was unpacked beside it
    // is dropped.
    Zip::Compress(std::vector<std::string>{(folder / "assets").string()}, (release / "package.apk").string(), &packed);
    ASSERT_TRUE(packed.ok);
    fs::remove_all(folder);
}

TEST_F(BrokenReleaseTest, BuildRefusesEachMistakeWithANamedLineAndWritesNothing) {
    // One mistake and the line it must produce. prepare returns the description's path and may
    // fill extra with further options.
    struct Case {
        const char* what;
        // Changes the content or gives the description; may add options.
        std::function<fs::path(BrokenReleaseTest&, std::vector<std::string>& extra)> prepare;
        std::string line;
    };
    // Not static, since several expected lines are built from this test's own temporary folder.
    const Case cases[] = {
        {"a symbolic link in a pack",
         [](BrokenReleaseTest& t, std::vector<std::string>&) {
             // The link is planted in a folder that the description takes in as a pack. The
             // expected line names the link, not its target.
             fs::create_symlink("/etc/passwd", t.content / "v1" / "Music" / "link.txt");
             return t.Description("release-v1.json");
         },
         "pack \"Music\": " + (root / "content" / "v1" / "Music" / "link.txt").string() +
             " is a symbolic link: a release holds no links"},
        {"a symbolic link to a folder",
         [](BrokenReleaseTest& t, std::vector<std::string>&) {
             // The same rule for a link to a folder: it must be refused as a link, not followed
             // into the files behind it.
             fs::create_directory_symlink("/etc", t.content / "v1" / "Maps" / "etc");
             return t.Description("release-v1.json");
         },
         "pack \"Maps\": " + (root / "content" / "v1" / "Maps" / "etc").string() +
             " is a symbolic link: a release holds no links"},
        {"a name the launcher's unpacking refuses",
         [](BrokenReleaseTest& t, std::vector<std::string>&) {
             // An ordinary file name on Linux, but the letter and colon at its start read as a
             // drive letter, so build must refuse what the launcher would not unpack.
             WriteFile(t.content / "v1" / "Music" / "a:b.txt", "x");
             return t.Description("release-v1.json");
         },
         "the file name \"a:b.txt\" is refused by the launcher: an absolute path (a drive letter)"},
        {"a pack named twice",
         [](BrokenReleaseTest& t, std::vector<std::string>&) {
             // The second entry has another AssetVer, so the name alone makes it a duplicate.
             // Column 5 is the entry's opening brace: two levels of two spaces come before it.
             return t.Description("release-v1.json", [](nlohmann::ordered_json& d) {
                 d["Packs"].push_back({{"AssetName", "Music"}, {"AssetVer", "2"}, {"Folder", "v1/Music"}});
             });
         },
         ".json:35:5: pack \"Music\" is listed twice"},
        {"a misspelt key",
         [](BrokenReleaseTest& t, std::vector<std::string>&) {
             // The key is renamed by erasing it and adding the misspelt one, which ordered_json
             // puts at the end of the entry. Column 7 is a key inside an entry of Packs, after
             // three levels of two spaces.
             return t.Description("release-v1.json", [](nlohmann::ordered_json& d) {
                 d["Packs"][3].erase("InPackage");
                 d["Packs"][3]["InPakage"] = true;
             });
         },
         ".json:33:7: unknown key InPakage; did you mean InPackage?"},
        {"a value of the wrong type",
         [](BrokenReleaseTest& t, std::vector<std::string>&) {
             // Assigning to a key that exists keeps its place, and only the type of the value
             // changes. Column 3 is a key of the outermost object.
             return t.Description("release-v1.json", [](nlohmann::ordered_json& d) { d["ShopVer"] = "1"; });
         },
         ".json:4:3: ShopVer must be an integer, not a string"},
        {"a description that is not JSON",
         [](BrokenReleaseTest& t, std::vector<std::string>&) {
             WriteFile(t.root / "broken.json", "{\n  \"GameVer\": \"1.0.0\",\n  \"Packs\": [\n}\n");
             return t.root / "broken.json";
         },
         "broken.json:4:1: syntax error while parsing value"},
        {"an origin without a scheme",
         [](BrokenReleaseTest& t, std::vector<std::string>& extra) {
             // Exactly two elements beginning with --cdn tell the loop below to replace the usual
             // origin rather than give the option twice.
             extra = {"--cdn", "cdn.example.com"};
             return t.Description("release-v1.json");
         },
         "--cdn \"cdn.example.com\": not an http:// or https:// origin"},
        {"an origin with a trailing slash",
         [](BrokenReleaseTest& t, std::vector<std::string>& extra) {
             extra = {"--cdn", "https://cdn.example.com/"};
             return t.Description("release-v1.json");
         },
         "--cdn \"https://cdn.example.com/\": ends in \"/\", which gives addresses such as "
         "https://cdn.example.com//{0}.zip"},
        {"an --out holding an earlier release",
         [](BrokenReleaseTest& t, std::vector<std::string>&) {
             // A single file left in the output folder is enough for a refusal without --force.
             WriteFile(t.root / "out" / "cdn" / "Textures_1.zip", "old");
             return t.Description("release-v1.json");
         },
         "--out " + (root / "out").string() + " already holds files (an earlier release?): give --force"},
        {"--force on a folder that is no release",
         [](BrokenReleaseTest& t, std::vector<std::string>& extra) {
             // --force is given here and must still not delete a file that does not belong to a
             // release.
             WriteFile(t.root / "out" / "notes.txt", "mine");
             extra = {"--force"};
             return t.Description("release-v1.json");
         },
         "holds \"notes.txt\", which is not part of a release: --force empties only a release folder"},
        {"content changed under the previous release's AssetVer",
         [](BrokenReleaseTest& t, std::vector<std::string>& extra) {
             // The order matters: the previous release is built from the untouched content, and
             // only then is the file changed. Both descriptions give Music the same AssetVer.
             fs::path previous = t.Built("previous", t.Description("release-v1.json"));
             WriteFile(t.content / "v1" / "Music" / "theme.txt", "a new theme");
             extra = {"--previous", previous.string()};
             return t.Description("release-v1.json");
         },
         "pack \"Music\": AssetVer 1 is unchanged but its files changed (devices that have it never fetch them): "
         "\"theme.txt\" changed"},
        {"an AssetVer that goes down",
         [](BrokenReleaseTest& t, std::vector<std::string>& extra) {
             // The previous release has NormalAsset at 2, and the new description sets it back to
             // 1.
             fs::path previous = t.Built("previous", t.Description("release-v2.json"));
             extra = {"--previous", previous.string()};
             return t.Description("release-v2.json",
                                  [](nlohmann::ordered_json& d) { Pack(d, "Packs", "NormalAsset")["AssetVer"] = "1"; });
         },
         "pack \"NormalAsset\": AssetVer goes down from 2 to 1"},
    };
    // The cases share one root, so output, previous release and content are put back before each
    // prepare. Otherwise a planted link or changed file would also break the cases after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root / "out");
        fs::remove_all(root / "previous");
        fs::remove_all(content);
        fs::copy(DEMO_CONTENT_DIR, content, fs::copy_options::recursive);
        std::vector<std::string> extra;
        fs::path description = c.prepare(*this, extra);
        std::vector<std::string> arguments = BuildArguments(description, root / "out");
        // A case's "--cdn X" takes the place of the usual one.
        if (extra.size() == 2 && extra[0] == "--cdn") {
            *(std::find(arguments.begin(), arguments.end(), "--cdn") + 1) = extra[1];
            extra.clear();
        }
        // Options other than --cdn, such as --force or --previous with its folder, are simply
        // added at the end.
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        Ran ran = Run(arguments);
        // 1 stands for a refused release; the test of the command lines below expects 2 for those.
        EXPECT_EQ(ran.code, 1) << ran.err;
        EXPECT_THAT(ran.err, HasSubstr(c.line));
        // The configuration must be absent even where the case itself put files into the output
        // folder.
        EXPECT_FALSE(fs::exists(root / "out" / "HotUpdateConfig.json"));
        EXPECT_EQ(ran.err.find(kPassword), std::string::npos);
    }
}

TEST_F(BrokenReleaseTest, ForceEmptiesAnEarlierReleaseFirst) {
    // The folder first holds a real release, then gets two extra files, so --force has to clear
    // more than the new build would overwrite.
    fs::path out = Built("out", Description("release-v1.json"));
    WriteFile(out / "cdn" / "Textures_1.zip", "left behind");
    WriteFile(out / "md5" / "Textures.md5", "left behind");
    std::vector<std::string> arguments = BuildArguments(Description("release-v2.json"), out);
    arguments.push_back("--force");
    Ran ran = Run(arguments);
    ASSERT_EQ(ran.code, 0) << ran.err;
    EXPECT_FALSE(fs::exists(out / "cdn" / "Textures_1.zip"));
    EXPECT_FALSE(fs::exists(out / "md5" / "Textures.md5"));
    EXPECT_FALSE(fs::exists(out / "cdn" / "Maps_1.zip"));
    // Deleting too much would show here: what is left must still pass check as a whole release.
    EXPECT_EQ(Check(out).code, 0);
}

// Each case builds a sound release, breaks one thing in the finished files, and compares the
// problems that check reports with the expected ones.
TEST_F(BrokenReleaseTest, CheckNamesEachFaultOfAShippedRelease) {
    struct Case {
        const char* what;
        const char* demo;
        std::function<void(const fs::path& release)> breakIt;
        std::vector<std::string> lines;  // in order; one per problem
    };
    const Case cases[] = {
        {"a package listing packs it does not hold",
         "release-v2.json",
         [](const fs::path& release) {
             // Only the pack's files go. The configuration inside the package still lists Voices,
             // and that mismatch is the fault.
             RepackPackage(release, [&](const fs::path& assets) { fs::remove_all(assets / "Voices"); });
         },
         {"package.apk!/assets/HotUpdateConfig.json: pack \"Voices\" is listed, but the package does not hold it "
          "(no assets/Voices/): a new device counts it as installed and never downloads it"}},
        {"a file edited inside the package",
         "release-v1.json",
         [](const fs::path& release) {
             RepackPackage(release,
                           [](const fs::path& assets) { WriteFile(assets / "Music" / "theme.txt", "edited"); });
         },
         {"pack \"Music\": package.apk!/assets/Music/: file \"theme.txt\" has MD5 "}},
        {"a file added inside the package",
         "release-v1.json",
         [](const fs::path& release) {
             RepackPackage(release, [](const fs::path& assets) { WriteFile(assets / "Maps" / "planted.txt", "x"); });
         },
         {"pack \"Maps\": package.apk!/assets/Maps/: file \"planted.txt\" is not listed"}},
        {"a misspelt key in the configuration",
         "release-v1.json",
         [](const fs::path& release) {
             // The value moves to a misspelt key, which causes two problems: the unknown key, and
             // a size that counts as 0 because AssetSize is now absent. The first problem is given
             // as two strings, its start and its end, so the position between them is left open.
             auto config = nlohmann::ordered_json::parse(ReadText(release / "HotUpdateConfig.json"));
             auto& music = Pack(config, "AllNormalAssets", "Music");
             music["AssetSzie"] = music["AssetSize"];
             music.erase("AssetSize");
             WriteFile(release / "HotUpdateConfig.json", config.dump(4));
         },
         {"HotUpdateConfig.json:", ": unknown key AssetSzie; did you mean AssetSize?",
          "pack \"Music\": AssetSize 0 but cdn/Music_1.zip has "}},
        {"a configuration that is not JSON",
         "release-v1.json",
         [](const fs::path& release) {
             // A bare word before the key makes the parser fail where it expects a key. The file
             // is edited as text, since a JSON library could not write it.
             std::string text = ReadText(release / "HotUpdateConfig.json");
             text.insert(text.find("\"ShopVer\""), "oops ");
             WriteFile(release / "HotUpdateConfig.json", text);
         },
         {"HotUpdateConfig.json:4:5: syntax error while parsing object key"}},
    };
    // Only the release is made anew for each case; the content stays unchanged throughout this
    // test.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root / "release");
        fs::path release = Built("release", Description(c.demo));
        c.breakIt(release);
        Ran ran = Check(release);
        EXPECT_EQ(ran.code, 1) << ran.out << ran.err;
        std::vector<std::string> lines;
        // Output that is not JSON throws here, and the test fails.
        nlohmann::json report = nlohmann::json::parse(ran.out);
        for (const auto& problem : report["problems"]) lines.push_back(problem["text"]);
        // A case with two expectations for one line gives them as "start", "end".
        if (std::string(c.lines[0]).back() == ':' && c.lines.size() > 1 && c.lines[1].front() == ':') {
            // Two of the expected strings describe one problem, so there is one problem fewer than
            // strings: three strings need at least two problems.
            ASSERT_GE(lines.size(), c.lines.size() - 1) << ran.out;
            EXPECT_THAT(lines[0], ::testing::StartsWith(c.lines[0]));
            EXPECT_THAT(lines[0], HasSubstr(c.lines[1]));
            // The index is shifted by one because strings 0 and 1 both belong to problem 0; string
            // 2 is therefore compared with problem 1.
            for (size_t i = 2; i < c.lines.size(); ++i) EXPECT_THAT(lines[i - 1], HasSubstr(c.lines[i]));
            continue;
        }
        // The exact number matters: one fault must not bring further problems in its wake. ASSERT
        // also keeps the loop below within both lists, and ends the whole test on a mismatch.
        ASSERT_EQ(lines.size(), c.lines.size()) << ran.out;
        for (size_t i = 0; i < lines.size(); ++i) EXPECT_THAT(lines[i], HasSubstr(c.lines[i]));
    }
}

TEST_F(BrokenReleaseTest, DiffNamesContentChangedUnderTheSameVersionAndAVersionGoingDown) {
    fs::path v1 = Built("v1", Description("release-v1.json"));
    fs::path v2 = Built("v2", Description("release-v2.json"));
    // The older release comes first. The sound pair is compared before anything is changed, to
    // show that diff does not complain about a regular update.
    Ran sound = Run({LAUNCHER_PACK_BIN, "diff", v1.string(), v2.string()});
    EXPECT_EQ(sound.code, 0) << sound.out << sound.err;
    EXPECT_THAT(sound.out, HasSubstr("problems (0)"));

    // Changes the content after v1 and v2 were built, so only the next build picks it up. It uses
    // the same description as v2, and so the same AssetVer for Music.
    WriteFile(content / "v1" / "Music" / "theme.txt", "a new theme");
    fs::path changed = Built("changed", Description("release-v2.json"));
    Ran ran = Run({LAUNCHER_PACK_BIN, "diff", v2.string(), changed.string()});
    EXPECT_EQ(ran.code, 1);
    EXPECT_THAT(ran.out, HasSubstr("problems (1):\n  pack \"Music\": AssetVer 1 is unchanged but its files changed"));
    EXPECT_THAT(ran.err, HasSubstr("\"theme.txt\" changed"));

    // The two releases in reverse order, so that versions which rose from 1 to 2 now seem to fall.
    Ran down = Run({LAUNCHER_PACK_BIN, "diff", v2.string(), v1.string(), "--json"});
    EXPECT_EQ(down.code, 1);
    auto json = nlohmann::json::parse(down.out);
    // dump() writes the problems as JSON text again, in which quotes inside a string carry a
    // backslash. The expected text therefore has the backslashes too.
    EXPECT_THAT(json["problems"].dump(), HasSubstr("pack \\\"HotUpdateDlls\\\": AssetVer goes down from 2 to 1"));
    EXPECT_THAT(json["problems"].dump(), HasSubstr("pack \\\"NormalAsset\\\": AssetVer goes down from 2 to 1"));
}

TEST_F(BrokenReleaseTest, EveryExecutableExitsWithTwoOnABadCommandLineAndNamesItsVersion) {
    const std::string pack = LAUNCHER_PACK_BIN;
    const std::string devserver = (fs::path(LAUNCHER_BIN_DIR) / "launcher-devserver").string();
    const std::string launcher = (fs::path(LAUNCHER_BIN_DIR) / "launcher").string();
    WriteFile(root / "settings-ca.json", "{\n  \"caFile\": \"" + (root / "missing-ca.pem").string() + "\"\n}\n");
    // All on one line: the first key with its value and comma ends at column 24, a space follows,
    // and the misspelt key's opening quote is at column 26.
    WriteFile(root / "settings-typo.json", R"({"archivePassword": "x", "targetFramerate": 30})");
    WriteFile(root / "profile.json", "{\n  \"guidePage\": ask\n}\n");
    struct Case {
        std::vector<std::string> arguments;
        std::string line;  // on standard error
    };
    // Both options that are wrong in themselves and files named by an option that cannot be used
    // count as a bad command line. launcher-pack without any argument prints its description on
    // standard error and exits with 2 as well.
    const Case cases[] = {
        {{pack, "check"}, "RELEASE is required"},
        {{pack, "check", root.string(), "--bogus"}, "--bogus"},
        {{pack, "bogus"}, "unknown command bogus"},
        {{pack}, "launcher-pack: builds, checks, compares"},
        {{pack, "diff", root.string()}, "NEW is required"},
        {{pack, "build", "--out", root.string()}, "is required"},
        {{devserver, "--port", "abc"}, "--port"},
        {{devserver, "--bogus"}, "--bogus"},
        {{launcher, "--bogus"}, "--bogus"},
        {{launcher, "--package", "p.apk", "--settings", (root / "settings-ca.json").string()},
         (root / "settings-ca.json").string() + ":2:3: caFile names " + (root / "missing-ca.pem").string() +
             ", which cannot be read: No such file or directory"},
        {{launcher, "--package", "p.apk", "--settings", (root / "settings-typo.json").string()},
         (root / "settings-typo.json").string() + ":1:26: unknown key targetFramerate; did you mean targetFrameRate?"},
        {{launcher, "--package", "p.apk", "--sdk-profile", (root / "profile.json").string()},
         (root / "profile.json").string() + ":2:16: the SDK profile is not a JSON object (syntax error"},
        {{pack, "check", root.string(), "--settings", (root / "settings-typo.json").string()},
         "unknown key targetFramerate; did you mean targetFrameRate?"},
    };
    for (const Case& c : cases) {
        // The last argument labels the case; for launcher-pack alone that is the program's path.
        SCOPED_TRACE(c.arguments.back());
        Ran ran = Run(c.arguments);
        EXPECT_EQ(ran.code, 2) << ran.err;
        EXPECT_THAT(ran.err, HasSubstr(c.line));
    }
    // launcher-pack must answer --version after a subcommand too, although check otherwise
    // requires a release. The other two have no such form here, so their second entry repeats the
    // first.
    for (const std::string& program : {pack, devserver, launcher}) {
        std::string name = fs::path(program).filename().string();
        for (std::vector<std::string> arguments : std::vector<std::vector<std::string>>{
                 {program, "--version"},
                 name == "launcher-pack" ? std::vector<std::string>{program, "check", "--version"}
                                         : std::vector<std::string>{program, "--version"}}) {
            Ran ran = Run(arguments);
            // Asking for the version is no error: the exit code is 0 and the text goes to standard
            // output, unlike the cases above.
            EXPECT_EQ(ran.code, 0) << name;
            EXPECT_THAT(ran.out, ::testing::MatchesRegex(name + " [0-9]+\\.[0-9]+\\.[0-9]+ \\(revision [^)]+\\)\n"));
        }
    }
}

}  // namespace
