// launcher-pack publish: the demo's releases into one tree, through the
// executable, and the tree served by the dev server as it is.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/os/crypto/Base64.h"
#include "platform/os/fs/LockedFile.h"
#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using TestSupport::ReadText;
using TestSupport::WriteFile;

// Every file of a tree, whole, for "nothing was written".
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    // Only regular files are recorded, keyed by their path below root, so comparing two snapshots
    // shows added, removed and changed files but says nothing about times or empty folders.
    std::map<std::string, std::string> files;
    // recursive_directory_iterator throws on a folder that does not exist, so a tree that was not
    // yet published counts as an empty one.
    if (!fs::exists(root)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = ReadText(entry.path());
    return files;
}

// directory_iterator gives its entries in no particular order; sorting lets two folders be
// compared with a plain ==. The folder has to exist, or the iterator throws.
std::vector<std::string> ArchivesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Gives a test its own temporary folder holding the built releases, the signing keys and one tree
// to publish into. Member order matters: temp is made first, root takes its path, and tree is
// built from root.
struct PublishTest : ::testing::Test {
    TestSupport::TempFolder temp{"launcher_pack_publish"};
    fs::path root = temp.Path();
    fs::path tree = root / "published";
    // Holds stdout and stderr of the latest Pack call and is overwritten by the next one, so a
    // search in it has to come before another Build, Sign or Publish.
    std::string output;

    // Build hands the tool this file's path, so it has to exist before the first build.
    void SetUp() override { WriteFile(root / "password.txt", std::string("kq204857\n")); }

    // Runs the tool as a child process and leaves what it printed in output. Without an exit code
    // from Wait the result is -1, which matches neither the 0 nor the 1 that the tests expect.
    int Pack(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), LAUNCHER_PACK_BIN);
        // Stderr joins stdout, so the reason for a refusal can be searched for in output whichever
        // stream the tool used.
        TestSupport::ChildProcess tool({.arguments = arguments, .error = TestSupport::Stream::SameAsOutput()});
        int code = tool.Wait(120).value_or(-1);
        output = tool.Output();
        return code;
    }
    // Makes the key pair on first use and then reuses it, so that the releases of one test are
    // signed with the same key. It checks with EXPECT because an ASSERT macro returns without a
    // value and cannot stand in a function that returns one. Sign calls this while putting its
    // arguments together, so the keygen text in output is replaced by that of the signing.
    std::string Key() {
        fs::path key = root / "keys" / "release-signing.key";
        if (!fs::exists(key)) EXPECT_EQ(Pack({"keygen", "--out", (root / "keys").string()}), 0) << output;
        return key.string();
    }
    fs::path Release(const std::string& name) const { return root / name; }
    // An unsigned build of the demo's v1 or v2.
    void Build(const std::string& name, const std::string& version) {
        // A failed ASSERT returns from the function it stands in, here Build, and not from the
        // test that called it.
        ASSERT_EQ(
            Pack({"build", "--description", (fs::path(DEMO_CONTENT_DIR) / ("release-" + version + ".json")).string(),
                  "--content", DEMO_CONTENT_DIR, "--out", Release(name).string(), "--cdn", "https://127.0.0.1:4443",
                  "--password-file", (root / "password.txt").string()}),
            0)
            << output;
    }
    // The demo's two releases as a content team makes them: release 2 holds
    // release 1's Music_1.zip byte for byte (its pack did not change), and
    // each is signed with its number.
    void BuildTwoReleases() {
        Build("v1", "v1");
        Build("v2", "v2");
        // The built v2 has a Music_1.zip of its own, so copy_file needs overwrite_existing or it
        // would fail. The copy has to come before the signing: the statement lists the archives,
        // and a publish refuses an archive that is not the one listed.
        fs::copy_file(Release("v1") / "cdn" / "Music_1.zip", Release("v2") / "cdn" / "Music_1.zip",
                      fs::copy_options::overwrite_existing);
        ASSERT_EQ(Sign("v1", {"--release-number", "1"}), 0) << output;
        ASSERT_EQ(Sign("v2", {"--release-number", "2"}), 0) << output;
    }
    // Signs a built release folder in place. Signing a folder that already holds a statement gives
    // it a new one, which the prune test uses to turn a copy of release 1 into release 3.
    int Sign(const std::string& name, std::vector<std::string> extra) {
        std::vector<std::string> arguments = {"sign", Release(name).string(), "--signing-key", Key()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return Pack(arguments);
    }
    // Every publish of a test goes into the same tree, so the outcome depends on what earlier
    // calls put there.
    int Publish(const std::string& name, std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments = {"publish", Release(name).string(), "--to", tree.string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return Pack(arguments);
    }
    // Read from disk anew at each call, so it shows the tree as the latest publish left it.
    nlohmann::json Answer() const { return nlohmann::json::parse(ReadText(tree / "getBunble.json")); }
    nlohmann::json Index() const { return nlohmann::json::parse(ReadText(tree / "releases" / "index.json")); }
};

TEST_F(PublishTest, ReleasesShareOneTreeAndAnArchiveWithTheSameBytesIsLeftAlone) {
    BuildTwoReleases();
    ASSERT_EQ(Publish("v1"), 0) << output;
    // Equal lists also show that nothing else, such as a temporary file, was left among the
    // archives.
    EXPECT_EQ(ArchivesIn(tree / "cdn"), ArchivesIn(Release("v1") / "cdn"));
    for (const std::string& archive : ArchivesIn(Release("v1") / "cdn"))
        EXPECT_EQ(ReadText(tree / "cdn" / archive), ReadText(Release("v1") / "cdn" / archive)) << archive;
    int64_t v1Bytes = 0;
    for (const auto& entry : fs::directory_iterator(Release("v1") / "cdn")) v1Bytes += entry.file_size();
    // On an empty tree the whole sum counts as new: the four archives HotUpdateDlls_1,
    // NormalAsset_1, Maps_1 and Music_1, with nothing reused.
    EXPECT_NE(output.find(std::to_string(v1Bytes) + " bytes new (4 archives), 0 bytes reused (0 archives)"),
              std::string::npos)
        << output;
    // The answer is the configuration's bytes with its signed statement.
    nlohmann::json answer = Answer();
    EXPECT_EQ(answer["state"]["code"], 0);
    // The configuration is carried as a JSON string and not as a nested object, so parsing the
    // answer gives back its exact text, with spacing and key order kept.
    EXPECT_EQ(answer["data"]["content"], ReadText(Release("v1") / "HotUpdateConfig.json"));
    EXPECT_EQ(answer["data"]["gameVersion"], "1.0.0");
    EXPECT_EQ(answer["data"]["statement"],
              Platform::Base64::Encode(ReadText(Release("v1") / "HotUpdateConfig.statement.json")));

    struct stat music {};
    // Taken before the second publish, because the inode number is what tells a file left alone
    // from one replaced by equal bytes.
    ASSERT_EQ(::stat((tree / "cdn" / "Music_1.zip").c_str(), &music), 0);
    ASSERT_EQ(Publish("v2"), 0) << output;
    // The labels are padded to one width, so "reused" is followed by two spaces and "new" by five;
    // a change to that padding breaks these searches.
    EXPECT_NE(output.find("reused  cdn/Music_1.zip"), std::string::npos) << output;
    EXPECT_NE(output.find("new     cdn/Voices_1.zip"), std::string::npos) << output;
    int64_t musicBytes = static_cast<int64_t>(fs::file_size(Release("v2") / "cdn" / "Music_1.zip"));
    EXPECT_NE(output.find(" reused (1 archive)"), std::string::npos) << output;
    // The leading ", " makes the whole number match: without it, 234 would also be found inside
    // 1234.
    EXPECT_NE(output.find(", " + std::to_string(musicBytes) + " bytes reused"), std::string::npos) << output;
    // Release 1's archives stay for the devices and caches that have its
    // answer; the shared one was not written again.
    for (const char* archive : {"HotUpdateDlls_1.zip", "NormalAsset_1.zip", "Maps_1.zip", "Music_1.zip",
                                "HotUpdateDlls_2.zip", "NormalAsset_2.zip", "Voices_1.zip"})
        EXPECT_TRUE(fs::exists(tree / "cdn" / archive)) << archive;
    struct stat musicAfter {};
    ASSERT_EQ(::stat((tree / "cdn" / "Music_1.zip").c_str(), &musicAfter), 0);
    // Comparing contents could not show a rewrite, since the bytes are the same in both releases.
    // A file written under a temporary name and renamed into place would have another inode.
    EXPECT_EQ(music.st_ino, musicAfter.st_ino);
    // The tree has one live answer, and publishing release 2 replaced that of release 1.
    EXPECT_EQ(Answer()["data"]["content"], ReadText(Release("v2") / "HotUpdateConfig.json"));
    nlohmann::json index = Index();
    // An ASSERT, because the next lines index both entries.
    ASSERT_EQ(index["releases"].size(), 2u) << index.dump(2);
    EXPECT_EQ(index["releases"][0]["releaseNumber"], 1);
    EXPECT_EQ(index["releases"][1]["releaseNumber"], 2);
    // The tree also keeps a copy of the signed statement under the release's number, beside the
    // live answer.
    EXPECT_EQ(ReadText(tree / "releases" / "2" / "HotUpdateConfig.statement.json"),
              ReadText(Release("v2") / "HotUpdateConfig.statement.json"));
}

TEST_F(PublishTest, AnArchivePublishedWithOtherBytesIsRefusedBeforeAnythingIsWritten) {
    BuildTwoReleases();
    ASSERT_EQ(Publish("v1"), 0) << output;
    // The tree holds other bytes under a name release 2 uses, as when
    // another build of the same AssetVer was published before.
    std::string other = ReadText(tree / "cdn" / "Music_1.zip");
    // Flipping one bit of the last byte keeps the size the same, so a comparison of sizes alone
    // would not notice the difference.
    other.back() = static_cast<char>(other.back() ^ 1);
    WriteFile(tree / "cdn" / "Music_1.zip", other);
    // Taken after the byte was changed, so the altered archive belongs to the state that has to
    // survive.
    auto before = Snapshot(tree);
    EXPECT_EQ(Publish("v2"), 1) << output;
    EXPECT_NE(output.find("cdn/Music_1.zip is published already with other bytes"), std::string::npos) << output;
    // Release 2 also brings archives the tree does not have, such as HotUpdateDlls_2.zip. None of
    // them may appear, so the conflict has to be found before the first copy.
    EXPECT_EQ(Snapshot(tree), before);
    EXPECT_EQ(Answer()["data"]["content"], ReadText(Release("v1") / "HotUpdateConfig.json"));
}

TEST_F(PublishTest, ADryRunListsWhatWouldBeWrittenAndWritesNothing) {
    BuildTwoReleases();
    EXPECT_EQ(Publish("v1", {"--dry-run"}), 0) << output;
    // Not even the tree's folder may be made by a dry run.
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_NE(output.find("would write  cdn/Maps_1.zip"), std::string::npos) << output;
    ASSERT_EQ(Publish("v1"), 0) << output;
    auto before = Snapshot(tree);
    // With release 2 counted as published, keeping one release leaves release 1 without
    // protection. Its Maps_1.zip would go, while Music_1.zip stays because release 2 uses it too.
    EXPECT_EQ(Publish("v2", {"--dry-run", "--prune", "1"}), 0) << output;
    EXPECT_EQ(Snapshot(tree), before);
    EXPECT_NE(output.find("would write  cdn/HotUpdateDlls_2.zip"), std::string::npos) << output;
    EXPECT_NE(output.find("would reuse  cdn/Music_1.zip"), std::string::npos) << output;
    EXPECT_NE(output.find("would remove cdn/Maps_1.zip"), std::string::npos) << output;
    EXPECT_EQ(output.find("would remove cdn/Music_1.zip"), std::string::npos) << output;
    EXPECT_NE(output.find("dry run, nothing written: "), std::string::npos) << output;
    EXPECT_NE(output.find(" reused (1 archive)"), std::string::npos) << output;
}

TEST_F(PublishTest, PruneKeepsWhatTheLastReleasesReferenceAndRemovesTheRest) {
    BuildTwoReleases();
    ASSERT_EQ(Publish("v1"), 0) << output;
    ASSERT_EQ(Publish("v2", {"--prune", "2"}), 0) << output;
    // Keeping two releases keeps everything: four archives of release 1 and three new ones of
    // release 2, with Music_1.zip counted once.
    EXPECT_EQ(ArchivesIn(tree / "cdn").size(), 7u) << output;
    // Release 1 again, signed anew: the same content as release 1 under
    // number 3 is a release of its own, and the live one.
    fs::copy(Release("v1"), Release("v3"), fs::copy_options::recursive);
    // The copied folder still carries the statement for number 1, so it has to be signed again
    // before it can be published as release 3.
    ASSERT_EQ(Sign("v3", {"--release-number", "3"}), 0) << output;
    // Just release 3 is kept now. It lists the same archives as release 1, so these stay although
    // release 1 itself is outside the limit, and the three that release 2 alone used are removed.
    ASSERT_EQ(Publish("v3", {"--prune", "1"}), 0) << output;
    EXPECT_EQ(ArchivesIn(tree / "cdn"), ArchivesIn(Release("v1") / "cdn")) << output;
    EXPECT_NE(output.find("removed cdn/Voices_1.zip"), std::string::npos) << output;
    EXPECT_EQ(Answer()["data"]["content"], ReadText(Release("v1") / "HotUpdateConfig.json"));
    // The records stay: release 2's number still carries its content.
    EXPECT_EQ(Index()["releases"].size(), 3u);
}

// One row of the table below: two publishes into an empty tree, and what the second has to return
// and print.
struct NumberCase {
    const char* name;
    // The release published first, then the second: each a demo version and
    // the number it is signed with (0: left unsigned).
    const char* firstVersion;
    int firstNumber;
    const char* secondVersion;
    int secondNumber;
    int exitCode;
    const char* says;  // in the output
};

// Going from 1 to 2 passes, and 1 over 1 passes because the content is the same. With 2 over 2 the
// content differs, and with 2 over 3 the number falls, so both are refused. An unsigned release is
// accepted just as long as the published one is unsigned too.
const NumberCase kNumberCases[] = {
    {"AHigherNumberIsPublished", "v1", 1, "v2", 2, 0, "answer  getBunble.json: release 2"},
    {"TheSameReleaseSignedAgainIsPublishedAgain", "v1", 1, "v1", 1, 0, "answer  getBunble.json: release 1"},
    {"OtherContentUnderAPublishedNumberIsRefused", "v1", 2, "v2", 2, 1,
     "release 2 is published already with other content"},
    {"ALowerNumberIsRefused", "v1", 3, "v2", 2, 1, "release 2 is below release 3, published already"},
    {"AnUnsignedReleaseOverASignedOneIsRefused", "v1", 1, "v2", 0, 1, "the release is not signed"},
    {"AnUnsignedReleaseOverAnUnsignedOneIsPublished", "v1", 0, "v2", 0, 0, "answer  getBunble.json: unsigned"},
};

// GoogleTest finds this function through the argument's namespace and prints the case's name in a
// failure instead of the struct's raw bytes.
void PrintTo(const NumberCase& c, std::ostream* out) { *out << c.name; }

struct PublishNumbers : PublishTest, ::testing::WithParamInterface<NumberCase> {};

TEST_P(PublishNumbers, TheTreeKeepsOneContentPerNumberAndNumbersOnlyGrow) {
    const NumberCase& c = GetParam();
    Build("first", c.firstVersion);
    Build("second", c.secondVersion);
    // The second holds the first's archives where their packs did not
    // change, byte for byte.
    for (const auto& entry : fs::directory_iterator(Release("first") / "cdn"))
        if (fs::exists(Release("second") / "cdn" / entry.path().filename()))
            fs::copy_file(entry.path(), Release("second") / "cdn" / entry.path().filename(),
                          fs::copy_options::overwrite_existing);
    // Signing follows the copying above because the statement lists the archives. The copying
    // itself keeps a second build of the same pack from being refused for its archive's bytes,
    // which would hide the rule about numbers that the case is for.
    if (c.firstNumber > 0) ASSERT_EQ(Sign("first", {"--release-number", std::to_string(c.firstNumber)}), 0) << output;
    if (c.secondNumber > 0)
        ASSERT_EQ(Sign("second", {"--release-number", std::to_string(c.secondNumber), "--expires", "20d"}), 0)
            << output;
    ASSERT_EQ(Publish("first"), 0) << output;
    // The first publish is the starting point; a refused second one has to leave exactly this.
    auto before = Snapshot(tree);
    EXPECT_EQ(Publish("second"), c.exitCode) << output;
    EXPECT_NE(output.find(c.says), std::string::npos) << output;
    if (c.exitCode != 0) EXPECT_EQ(Snapshot(tree), before);
}

// The last argument names the cases. GoogleTest requires such names to be unique and made of
// letters and digits, so a new row's name must not contain spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Cases, PublishNumbers, ::testing::ValuesIn(kNumberCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(PublishTest, AStatementThatNoLongerHoldsIsNotPublished) {
    Build("v1", "v1");
    ASSERT_EQ(Sign("v1", {"--release-number", "1"}), 0) << output;
    // Expired (the signature no longer matters: the dates are refused first).
    fs::path statement = Release("v1") / "HotUpdateConfig.statement.json";
    std::string text = ReadText(statement);
    // Parsed just to learn the expiry's text. The change is made in the raw text, so everything
    // else in the statement stays as the tool wrote it.
    nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(text);
    std::string expires = parsed["expires"];
    std::string past = text;
    past.replace(past.find(expires), expires.size(), "2026-01-01T00:00:00Z");
    WriteFile(statement, past);
    EXPECT_EQ(Publish("v1"), 1) << output;
    EXPECT_NE(output.find("the statement expired at 2026-01-01T00:00:00Z"), std::string::npos) << output;
    // An archive that is not the one signed.
    WriteFile(statement, text);
    // The correct statement is back in place, so the extra byte on the archive is the one thing
    // left to refuse.
    WriteFile(Release("v1") / "cdn" / "Maps_1.zip", ReadText(Release("v1") / "cdn" / "Maps_1.zip") + "x");
    EXPECT_EQ(Publish("v1"), 1) << output;
    EXPECT_NE(output.find("cdn/Maps_1.zip is not the archive the statement lists"), std::string::npos) << output;
    // Neither refused attempt may have put an answer in place.
    EXPECT_FALSE(fs::exists(tree / "getBunble.json"));
}

TEST_F(PublishTest, TwoPublishesNeverRunTogetherAndAKilledOnesLeftoversGo) {
    BuildTwoReleases();
    ASSERT_EQ(Publish("v1"), 0) << output;
    // What a publish killed before its renames leaves.
    WriteFile(tree / "cdn" / "Voices_1.zip.tmp-4242-0", std::string("part of an archive"));
    // The names follow the pattern of target, ".tmp-" and two numbers; one leftover lies among the
    // archives and one beside the answer, so both places have to be cleaned.
    WriteFile(tree / "getBunble.json.tmp-4242-1", std::string("{\"state\""));
    {
        // The test itself holds the tree's lock while the tool runs as another process. The
        // enclosing block matters: held is destroyed at its end, which frees the lock for the
        // publish that follows.
        auto held = Platform::FileSystem::LockedFile::Open((tree / "publish.lock").string());
        ASSERT_TRUE(held) << held.Error();
        // The leftovers are part of this snapshot, so the refused publish must not clean them up
        // either: without the lock it cannot know whether they belong to a publish still running.
        auto before = Snapshot(tree);
        EXPECT_EQ(Publish("v2"), 1) << output;
        EXPECT_NE(output.find("another publish into " + tree.string() + " is under way"), std::string::npos) << output;
        EXPECT_EQ(Snapshot(tree), before);
    }
    ASSERT_EQ(Publish("v2"), 0) << output;
    EXPECT_NE(output.find("removed the leftover of an interrupted publish: " +
                          (tree / "cdn" / "Voices_1.zip.tmp-4242-0").string()),
              std::string::npos)
        << output;
    EXPECT_FALSE(fs::exists(tree / "getBunble.json.tmp-4242-1"));
    // The partial archive had the final name plus a suffix, so it must not have been taken for an
    // archive already published.
    EXPECT_EQ(ReadText(tree / "cdn" / "Voices_1.zip"), ReadText(Release("v2") / "cdn" / "Voices_1.zip"));
}

// The dev server serves a published tree as it is: the answer file byte for
// byte, which is the very answer it gives for the release folder itself.
TEST_F(PublishTest, TheDevServerAnswersWithThePublishedAnswerAsItDoesForTheReleaseFolder) {
    BuildTwoReleases();
    // A key list after version 1 travels with the answer (judging it is
    // the launcher's task, so any object will do here).
    WriteFile(Release("v1") / "keys" / "launcher-release-keys-2.json",
              std::string(R"({"format": "launcher-release-keys/1", "version": 2})"));
    ASSERT_EQ(Publish("v1"), 0) << output;
    EXPECT_EQ(Answer()["data"]["keyLists"][0]["version"], 2) << Answer().dump(2);
    // Starts a server for one request and returns the status and body as one string, such as "200
    // " followed by the file's bytes. The texts for a missing server or answer start with "(", so
    // they cannot equal an expected reply.
    auto ask = [](const std::vector<std::string>& serving, const std::string& path, bool post) {
        std::vector<std::string> arguments = {(fs::path(LAUNCHER_BIN_DIR) / "launcher-devserver").string(), "--port",
                                              "0"};
        arguments.insert(arguments.end(), serving.begin(), serving.end());
        TestSupport::ChildProcess server({.arguments = arguments});
        // Port 0 lets the system choose a free port, so the number is known once the server prints
        // it. Waiting for that line also keeps the request from arriving before the server
        // listens.
        auto line = server.WaitForLine("listening on ", 30);
        if (!line) return std::string("(no server)");
        // The port is whatever follows the last colon of the line, so colons earlier in the
        // address do no harm.
        httplib::Client client("127.0.0.1", std::stoi(line->substr(line->rfind(':') + 1)));
        auto answer = post ? client.Post(path, "{}", "application/json") : client.Get(path);
        server.Stop(10);
        return answer ? std::to_string(answer->status) + " " + answer->body : std::string("(no answer)");
    };
    std::string fromTree = ask({"--published", tree.string()}, "/getBunble", true);
    EXPECT_EQ(fromTree, "200 " + ReadText(tree / "getBunble.json"));
    // The same release served from its own folder, where the server has to put the answer together
    // itself instead of reading a finished one.
    std::string fromFolder =
        ask({"--config", (Release("v1") / "HotUpdateConfig.json").string(), "--root", (Release("v1") / "cdn").string()},
            "/getBunble", true);
    EXPECT_EQ(fromTree, fromFolder);
    // The request path has no "cdn" in it; the server looks for archives in that folder of the
    // tree.
    EXPECT_EQ(ask({"--published", tree.string()}, "/Maps_1.zip", false),
              "200 " + ReadText(Release("v1") / "cdn" / "Maps_1.zip"));
    // A tree that does not exist must not keep the server from starting; it replies 404. The first
    // four characters are the status and the space, so the body is left open.
    EXPECT_EQ(ask({"--published", (root / "empty").string()}, "/getBunble", true).substr(0, 4), "404 ");
}

}  // namespace
