// launcher-pack sign: a release signed again, through the executable on the
// demo's content.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using TestSupport::ReadText;
using TestSupport::WriteFile;

// Every file of a folder, whole.
std::map<std::string, std::string> FilesOf(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = ReadText(entry.path());
    return files;
}

struct SignTest : ::testing::Test {
    TestSupport::TempFolder temp{"launcher_pack_sign"};
    fs::path root = temp.Path();
    std::string output;

    void SetUp() override {
        WriteFile(root / "password.txt", std::string("kq204857\n"));
        ASSERT_EQ(Pack({"keygen", "--out", (root / "keys").string()}), 0) << output;
        ASSERT_EQ(Pack({"keygen", "--out", (root / "other").string()}), 0) << output;
    }

    int Pack(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), LAUNCHER_PACK_BIN);
        TestSupport::ChildProcess tool({.arguments = arguments, .error = TestSupport::Stream::SameAsOutput()});
        int code = tool.Wait(120).value_or(-1);
        output = tool.Output();
        return code;
    }
    fs::path Release(const std::string& name) const { return root / name; }
    std::string Key(const std::string& pair = "keys") const { return (root / pair / "release-signing.key").string(); }
    std::string PublicKey(const std::string& pair = "keys") const {
        return (root / pair / "release-signing.pub").string();
    }
    // The demo's version built and signed with the number.
    void Build(const std::string& name, const std::string& version, int number) {
        ASSERT_EQ(
            Pack({"build", "--description", (fs::path(DEMO_CONTENT_DIR) / ("release-" + version + ".json")).string(),
                  "--content", DEMO_CONTENT_DIR, "--out", Release(name).string(), "--cdn", "https://127.0.0.1:4443",
                  "--password-file", (root / "password.txt").string(), "--signing-key", Key(), "--release-number",
                  std::to_string(number)}),
            0)
            << output;
    }
    int Sign(const std::string& name, std::vector<std::string> extra, const std::string& pair = "keys") {
        std::vector<std::string> arguments = {"sign", Release(name).string(), "--signing-key", Key(pair)};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return Pack(arguments);
    }
    int Check(const std::string& name, const std::string& pair = "keys") {
        return Pack({"check", Release(name).string(), "--password-file", (root / "password.txt").string(),
                     "--public-key", PublicKey(pair)});
    }
    nlohmann::json Statement(const std::string& name) const {
        return nlohmann::json::parse(ReadText(Release(name) / "HotUpdateConfig.statement.json"));
    }
};

TEST_F(SignTest, SigningAgainChangesTheNumberTheExpiryAndTheSignatureOnly) {
    Build("v1", "v1", 1);
    auto before = FilesOf(Release("v1"));
    nlohmann::json old = Statement("v1");
    ASSERT_EQ(Sign("v1", {"--expires", "60d", "--release-number", "3"}), 0) << output;
    EXPECT_NE(output.find("signed again: release 1 → 3"), std::string::npos) << output;
    nlohmann::json now = Statement("v1");
    EXPECT_EQ(now["releaseNumber"], 3);
    EXPECT_NE(now["expires"], old["expires"]);
    EXPECT_EQ(now["configSha256"], old["configSha256"]);
    EXPECT_EQ(now["archives"], old["archives"]);  // entries included
    // Nothing else of the folder changed.
    auto after = FilesOf(Release("v1"));
    for (const char* signature : {"HotUpdateConfig.statement.json", "HotUpdateConfig.statement.sig"}) {
        EXPECT_NE(after[signature], before[signature]) << signature;
        before.erase(signature);
        after.erase(signature);
    }
    EXPECT_EQ(after, before);
    EXPECT_EQ(Check("v1"), 0) << output;

    // Another key: the release is the same, its signature another's.
    ASSERT_EQ(Sign("v1", {}, "other"), 0) << output;
    EXPECT_EQ(Statement("v1")["releaseNumber"], 3);
    EXPECT_EQ(Check("v1", "other"), 0) << output;
    EXPECT_EQ(Check("v1"), 1) << output;
}

TEST_F(SignTest, AnUnsignedReleaseIsSignedForTheFirstTime) {
    ASSERT_EQ(Pack({"build", "--description", (fs::path(DEMO_CONTENT_DIR) / "release-v1.json").string(), "--content",
                    DEMO_CONTENT_DIR, "--out", Release("v1").string(), "--cdn", "https://127.0.0.1:4443",
                    "--password-file", (root / "password.txt").string()}),
              0)
        << output;
    EXPECT_EQ(Sign("v1", {}), 1) << output;
    EXPECT_NE(output.find("give --release-number N or --previous RELEASE"), std::string::npos) << output;
    ASSERT_EQ(Sign("v1", {"--release-number", "4"}), 0) << output;
    EXPECT_EQ(Statement("v1")["releaseNumber"], 4);
    EXPECT_EQ(Check("v1"), 0) << output;
}

struct RefusalCase {
    const char* name;
    // Makes what the case needs beside release "v2" (signed as 2) and
    // returns sign's extra arguments.
    std::function<std::vector<std::string>(SignTest&)> prepare;
    int exitCode;
    const char* says;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

const RefusalCase kCases[] = {
    {"ANumberBelowItsOwn",
     [](SignTest&) {
         return std::vector<std::string>{"--release-number", "1"};
     },
     1, "release number 1 is below the release's own 2"},
    {"AnExpiryInThePast",
     [](SignTest&) {
         return std::vector<std::string>{"--expires", "2026-01-01T00:00:00Z"};
     },
     1, "--expires 2026-01-01T00:00:00Z is in the past"},
    {"AnExpiryBeyondTheLaunchersLimit",
     [](SignTest&) {
         return std::vector<std::string>{"--expires", "401d"};
     },
     1, "is more than 400 days ahead"},
    {"AnExpiryAtTheLaunchersLimit",
     [](SignTest&) {
         return std::vector<std::string>{"--expires", "400d"};
     },
     0, "signed again: release 2 → 2"},
    {"ANumberThePreviousReleaseCarriesWithOtherContent",
     [](SignTest& test) {
         test.Build("v1", "v1", 2);
         return std::vector<std::string>{"--previous", test.Release("v1").string()};
     },
     1, "is --previous"},
    {"ANumberBelowThePreviousReleases",
     [](SignTest& test) {
         test.Build("v1", "v1", 5);
         return std::vector<std::string>{"--previous", test.Release("v1").string()};
     },
     1, "is below --previous"},
    {"TheSameReleaseAsThePreviousOne",
     [](SignTest& test) {
         fs::copy(test.Release("v2"), test.Release("copy"), fs::copy_options::recursive);
         return std::vector<std::string>{"--previous", test.Release("copy").string(), "--expires", "10d"};
     },
     0, "signed again: release 2 → 2"},
    {"ANumberAPublishedTreeCarriesWithOtherContent",
     [](SignTest& test) {
         test.Build("v1", "v1", 2);
         EXPECT_EQ(test.Pack({"publish", test.Release("v1").string(), "--to", (test.root / "tree").string()}), 0)
             << test.output;
         return std::vector<std::string>{"--published", (test.root / "tree").string()};
     },
     1, "is published in"},
    {"TheReleaseThePublishedTreeHolds",
     [](SignTest& test) {
         EXPECT_EQ(test.Pack({"publish", test.Release("v2").string(), "--to", (test.root / "tree").string()}), 0)
             << test.output;
         return std::vector<std::string>{"--published", (test.root / "tree").string()};
     },
     0, "signed again: release 2 → 2"},
    {"AStatementTheArchivesNoLongerFit",
     [](SignTest& test) {
         fs::path archive = test.Release("v2") / "cdn" / "Voices_1.zip";
         WriteFile(archive, ReadText(archive) + "x");
         return std::vector<std::string>{};
     },
     1, "cdn/Voices_1.zip is not the archive the statement lists"},
};

struct SignRefusals : SignTest, ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SignRefusals, SignRefusesWhatDevicesWouldRefuseAndWritesNothingThen) {
    const RefusalCase& c = GetParam();
    Build("v2", "v2", 2);
    std::vector<std::string> extra = c.prepare(*this);
    std::string statement = ReadText(Release("v2") / "HotUpdateConfig.statement.json");
    std::string signature = ReadText(Release("v2") / "HotUpdateConfig.statement.sig");
    EXPECT_EQ(Sign("v2", extra), c.exitCode) << output;
    EXPECT_NE(output.find(c.says), std::string::npos) << output;
    if (c.exitCode != 0) {
        EXPECT_EQ(ReadText(Release("v2") / "HotUpdateConfig.statement.json"), statement);
        EXPECT_EQ(ReadText(Release("v2") / "HotUpdateConfig.statement.sig"), signature);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SignRefusals, ::testing::ValuesIn(kCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
