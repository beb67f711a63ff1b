// launcher-pack keygen, build --signing-key, check --public-key and diff's
// release numbers, through the executable on the demo's content.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/os/crypto/Sha256.h"
#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using TestSupport::ReadText;
using TestSupport::WriteFile;

struct ReleaseSigningTest : ::testing::Test {
    TestSupport::TempFolder temp{"launcher_pack_signing"};
    fs::path root = temp.Path();
    std::string output;

    void SetUp() override { WriteFile(root / "password.txt", std::string("kq204857\n")); }

    // The tool's exit code; its standard output and error are kept in output.
    int Pack(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), LAUNCHER_PACK_BIN);
        TestSupport::ChildProcess tool({.arguments = arguments, .error = TestSupport::Stream::SameAsOutput()});
        int code = tool.Wait(120).value_or(-1);
        output = tool.Output();
        return code;
    }
    int Build(const std::string& name, const std::string& version, std::vector<std::string> signing) {
        std::vector<std::string> arguments = {"build",
                                              "--description",
                                              (fs::path(DEMO_CONTENT_DIR) / ("release-" + version + ".json")).string(),
                                              "--content",
                                              DEMO_CONTENT_DIR,
                                              "--out",
                                              (root / name).string(),
                                              "--cdn",
                                              "https://127.0.0.1:4443",
                                              "--password-file",
                                              (root / "password.txt").string()};
        arguments.insert(arguments.end(), signing.begin(), signing.end());
        return Pack(arguments);
    }
    int Check(const std::string& name, const std::string& publicKey) {
        return Pack({"check", (root / name).string(), "--password-file", (root / "password.txt").string(),
                     "--public-key", publicKey});
    }
};

TEST_F(ReleaseSigningTest, KeygenWritesAPrivateKeyForItsOwnerAndNeverOverwritesIt) {
    ASSERT_EQ(Pack({"keygen", "--out", (root / "keys").string()}), 0) << output;
    fs::path privateKey = root / "keys" / "release-signing.key";
    std::string pem = ReadText(privateKey);
    EXPECT_TRUE(pem.starts_with("-----BEGIN PRIVATE KEY-----")) << pem;
    EXPECT_EQ(fs::status(privateKey).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    std::string publicKey = ReadText(root / "keys" / "release-signing.pub");
    EXPECT_EQ(publicKey.size(), 45u);  // 32 bytes in base64, and the line's end
    EXPECT_NE(output.find(publicKey.substr(0, 44)), std::string::npos) << output;
    // The private key's body is in no line the tool printed.
    std::string body = pem.substr(pem.find('\n') + 1, 40);
    EXPECT_EQ(output.find(body), std::string::npos) << output;

    EXPECT_EQ(Pack({"keygen", "--out", (root / "keys").string()}), 1);
    EXPECT_NE(output.find("never overwritten"), std::string::npos) << output;
    EXPECT_EQ(ReadText(privateKey), pem);
}

TEST_F(ReleaseSigningTest, ASignedReleasePassesItsCheckAndEachChangeIsNamed) {
    ASSERT_EQ(Pack({"keygen", "--out", (root / "keys").string()}), 0) << output;
    ASSERT_EQ(Pack({"keygen", "--out", (root / "other").string()}), 0) << output;
    std::string key = (root / "keys" / "release-signing.key").string();
    std::string publicKey = (root / "keys" / "release-signing.pub").string();
    // A signed release needs its number.
    EXPECT_EQ(Build("v1", "v1", {"--signing-key", key}), 1);
    EXPECT_NE(output.find("--release-number"), std::string::npos) << output;

    ASSERT_EQ(Build("v1", "v1", {"--signing-key", key, "--release-number", "3"}), 0) << output;
    EXPECT_EQ(output.find(ReadText(key).substr(30, 30)), std::string::npos) << "the private key was printed";
    auto statement = nlohmann::json::parse(ReadText(root / "v1" / "HotUpdateConfig.statement.json"));
    EXPECT_EQ(statement["releaseNumber"], 3);
    EXPECT_EQ(statement["archives"].size(), 4u);
    for (auto& entry : fs::recursive_directory_iterator(root / "v1"))
        if (entry.is_regular_file()) {
            EXPECT_EQ(ReadText(entry.path()).find("PRIVATE KEY"), std::string::npos) << entry.path();
        }
    EXPECT_EQ(Check("v1", publicKey), 0) << output;

    EXPECT_EQ(Check("v1", (root / "other" / "release-signing.pub").string()), 1);
    EXPECT_NE(output.find("statement: unknown key"), std::string::npos) << output;

    fs::path archive = root / "v1" / "cdn" / "Music_1.zip";
    std::string original = ReadText(archive);
    std::string changed = original;
    changed[changed.size() / 2] ^= 0x01;
    WriteFile(archive, changed);
    EXPECT_EQ(Check("v1", publicKey), 1);
    EXPECT_NE(output.find("Music_1.zip has another SHA-256 than the statement says"), std::string::npos) << output;
    WriteFile(archive, original);

    std::string config = ReadText(root / "v1" / "HotUpdateConfig.json");
    WriteFile(root / "v1" / "HotUpdateConfig.json", config + " ");
    EXPECT_EQ(Check("v1", publicKey), 1);
    EXPECT_NE(output.find("statement: digest mismatch"), std::string::npos) << output;
}

// The statement lists every entry of every archive, as the bytes from its
// local header to the next entry's (or the directory), with their SHA-256;
// check names each entry whose bytes differ, and a list that disagrees with
// the archive's directory.
TEST_F(ReleaseSigningTest, TheStatementListsEachEntrysBytesAndCheckNamesEachThatDiffers) {
    ASSERT_EQ(Pack({"keygen", "--out", (root / "keys").string()}), 0) << output;
    std::string key = (root / "keys" / "release-signing.key").string();
    std::string publicKey = (root / "keys" / "release-signing.pub").string();
    ASSERT_EQ(Build("v1", "v1", {"--signing-key", key, "--release-number", "1"}), 0) << output;
    fs::path statementPath = root / "v1" / "HotUpdateConfig.statement.json";
    auto statement = nlohmann::json::parse(ReadText(statementPath));
    for (auto& archive : statement["archives"]) {
        SCOPED_TRACE(archive["file"].get<std::string>());
        std::string bytes = ReadText(root / "v1" / "cdn" / archive["file"].get<std::string>());
        ASSERT_TRUE(archive.contains("entries"));
        ASSERT_FALSE(archive["entries"].empty());
        // The entries tile the archive up to its central directory, each
        // starting with its own local header.
        int64_t next = 0;
        for (auto& entry : archive["entries"]) {
            int64_t offset = entry["offset"], size = entry["size"];
            std::string name = entry["name"];
            EXPECT_EQ(offset, next) << name;
            EXPECT_EQ(bytes.compare(offset, 4, "PK\x03\x04"), 0) << name;
            EXPECT_EQ(bytes.compare(offset + 30, name.size(), name), 0) << name;
            EXPECT_EQ(entry["sha256"], *Platform::Sha256::HexOf(bytes.substr(offset, size))) << name;
            next = offset + size;
        }
        EXPECT_EQ(bytes.compare(next, 4, "PK\x01\x02"), 0);
    }

    // One entry's bytes changed: the archive and that entry are named.
    nlohmann::json music;
    for (auto& archive : statement["archives"])
        if (archive["file"] == "Music_1.zip") music = archive;
    ASSERT_GE(music["entries"].size(), 1u);
    nlohmann::json changedEntry = music["entries"].back();
    fs::path archivePath = root / "v1" / "cdn" / "Music_1.zip";
    std::string original = ReadText(archivePath);
    std::string changed = original;
    size_t at = changedEntry["offset"].get<size_t>() + changedEntry["size"].get<size_t>() / 2;
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    WriteFile(archivePath, changed);
    EXPECT_EQ(Check("v1", publicKey), 1);
    EXPECT_NE(output.find("Music_1.zip: entry \"" + changedEntry["name"].get<std::string>() +
                          "\" has another SHA-256 than the statement says"),
              std::string::npos)
        << output;
    size_t entryLines = 0;
    for (size_t found = output.find("\" has another SHA-256"); found != std::string::npos;
         found = output.find("\" has another SHA-256", found + 1))
        ++entryLines;
    EXPECT_EQ(entryLines, 1u) << "one line per changed entry: " << output;
    WriteFile(archivePath, original);

    // A statement (unsigned here: check reads it without keys too) whose
    // entries lie about a place.
    nlohmann::json lying = statement;
    for (auto& archive : lying["archives"])
        if (archive["file"] == "Music_1.zip")
            archive["entries"][0]["size"] = archive["entries"][0]["size"].get<int>() + 1;
    WriteFile(statementPath, lying.dump(4));
    EXPECT_EQ(Pack({"check", (root / "v1").string(), "--password-file", (root / "password.txt").string()}), 1);
    EXPECT_NE(output.find("Music_1.zip: the statement's entries disagree with the archive's central directory"),
              std::string::npos)
        << output;
}

TEST_F(ReleaseSigningTest, DiffShowsBothReleaseNumbersAndFailsWhenTheyDoNotGrow) {
    ASSERT_EQ(Pack({"keygen", "--out", (root / "keys").string()}), 0) << output;
    std::string key = (root / "keys" / "release-signing.key").string();
    ASSERT_EQ(Build("v1", "v1", {"--signing-key", key, "--release-number", "3"}), 0) << output;
    ASSERT_EQ(Build("v2-same", "v2", {"--signing-key", key, "--release-number", "3"}), 0) << output;
    // --previous numbers the next release, and refuses one that does not grow.
    EXPECT_EQ(
        Build("v2-bad", "v2", {"--signing-key", key, "--previous", (root / "v1").string(), "--release-number", "2"}),
        1);
    ASSERT_EQ(Build("v2", "v2", {"--signing-key", key, "--previous", (root / "v1").string()}), 0) << output;

    EXPECT_EQ(Pack({"diff", (root / "v1").string(), (root / "v2").string()}), 0) << output;
    EXPECT_NE(output.find("release number: OLD 3, NEW 4"), std::string::npos) << output;
    EXPECT_EQ(Pack({"diff", (root / "v1").string(), (root / "v2-same").string()}), 1) << output;
    EXPECT_NE(output.find("does not grow"), std::string::npos) << output;
    EXPECT_EQ(Pack({"diff", (root / "v1").string(), (root / "v2").string(), "--json"}), 0) << output;
    auto json = nlohmann::json::parse(output);
    EXPECT_EQ(json["old"]["releaseNumber"], 3);
    EXPECT_EQ(json["new"]["releaseNumber"], 4);
}

}  // namespace
