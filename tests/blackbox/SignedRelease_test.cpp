// Signed releases through the executables: the launcher trusts two public
// keys, the dev server sends the demo's version 2 with what launcher-pack
// signed, and each attack on the hot patch answer or the CDN must end in a
// named outcome with nothing of it downloaded or unpacked. A release signed
// by the second key installs, and so does a launch with no key set.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "BlackBox.h"
#include "SignedReleases.h"
#include "support/Files.h"
#include "support/Nginx.h"
#include "support/TempFolder.h"

namespace {

using namespace BlackBox;

// For launches that have to end in an install: a named refusal does not satisfy it.
const Expect kInstall{.installAllowed = true, .namedAllowed = false};
const char* const kRetryDialog = "资源更新失败，请选择是否要重试更新";
const char* const kDownloadFailedDialog = "下载失败！当前网络不佳，可以切换网络环境再重试！";

// The settings get the first two as trusted keys. The third is left out of them, so its signatures
// are valid but come from a key the launcher does not know.
struct Keys {
    KeyPair first, second, stranger;
};

// One row of the table below. onCdn selects the answered dialog, the expected failure dialog and
// whether a download stage may appear in the report.
struct AttackCase {
    // Also the gtest parameter name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    // Prepares what is served; false when that failed.
    std::function<bool(World&, const Keys&)> attack;
    // The reason the launcher's log names.
    std::string reason;
    // The attack is on the CDN: the hot patch answer is sound, the archive's
    // bytes are not.
    bool onCdn = false;
};

// gtest finds this by argument-dependent lookup when it prints a parameter; without it the struct
// would be shown as raw bytes.
void PrintTo(const AttackCase& c, std::ostream* out) { *out << c.name; }

const AttackCase kAttacks[] = {
    {"ChangedByteInContent",
     [](World& world, const Keys& keys) {
         if (!ServeSigned(world, "v2-signed", keys.first, 2)) return false;
         std::string config = ReadText(world.ServedConfigFile());
         size_t at = config.find("1.0.1");
         if (at == std::string::npos) return false;
         // Offset 4 is the last digit, so "1.0.1" becomes "1.0.7". The text stays valid JSON of
         // the same length, and only the digest in the statement can tell the difference.
         config[at + 4] = '7';
         WriteText(world.ServedConfigFile(), config);
         return true;
     },
     "release refused: digest mismatch"},
    {"SignedByAnotherKey",
     [](World& world, const Keys& keys) { return ServeSigned(world, "v2-stranger", keys.stranger, 2); },
     "release refused: unknown key"},
    {"AnotherKeyNamingATrustedOne",
     [](World& world, const Keys& keys) {
         if (!ServeSigned(world, "v2-stranger", keys.stranger, 2)) return false;
         nlohmann::json signature = SignatureFile(world);
         // Only the key's name is replaced; the signature is still the stranger's. The key lookup
         // now succeeds and the check of the signature itself has to fail, which gives another
         // reason than the unknown key above.
         signature["signingKey"] = keys.first.publicKey;
         WriteText(world.Served() / "HotUpdateConfig.statement.sig", signature.dump());
         return true;
     },
     "release refused: bad signature"},
    {"UnsignedAnswer", [](World&, const Keys&) { return true; }, "release refused: unsigned"},
    {"ExpiredStatement",
     [](World& world, const Keys& keys) {
         // build refuses an expiry in the past: the statement is signed
         // again here with one.
         if (!ServeSigned(world, "v2-expired", keys.first, 2)) return false;
         fs::path statementFile = world.Served() / "HotUpdateConfig.statement.json";
         std::string statement = ReadText(statementFile);
         size_t at = statement.find("\"expires\":");
         if (at != std::string::npos) at = statement.find('"', at + 10);
         if (at == std::string::npos) return false;
         statement.replace(at + 1, 20, "2026-01-01T00:00:00Z");
         nlohmann::json signature = SignatureFile(world);
         signature["signature"] = SignedBase64(keys.first.privateKey, statement);
         WriteText(statementFile, statement);
         WriteText(world.Served() / "HotUpdateConfig.statement.sig", signature.dump());
         return signature["signature"] != "";
     },
     "release refused: expired at 2026-01-01T00:00:00Z"},
    {"OlderReleaseAfterANewer",
     [](World& world, const Keys& keys) {
         // Release 5 is adopted first; the service then offers release 4.
         if (!ServeSigned(world, "v2-five", keys.first, 5)) return false;
         RunResult adopted = world.Launch();
         Verdict verdict = ExpectSound(world, "SignedRelease/AdoptReleaseFive", adopted, kInstall);
         if (verdict.ending != Ending::VerifiedInstall) return false;
         return ServeSigned(world, "v2-four", keys.first, 4);
     },
     "release refused: rollback from 5 to 4"},
    {"StatementForAnotherConfiguration",
     [](World& world, const Keys& keys) {
         // Version 1's statement, validly signed, beside version 2's configuration.
         if (!world.Demo().MakeRelease("v1-signed", world.Demo().Content() / "release-v1.json",
                                       {"--signing-key", keys.first.privateKey.string(), "--release-number", "9"}))
             return false;
         if (!ServeSigned(world, "v2-signed", keys.first, 2)) return false;
         for (const char* name : {"HotUpdateConfig.statement.json", "HotUpdateConfig.statement.sig"})
             fs::copy_file(world.Demo().Release("v1-signed") / name, world.Served() / name,
                           fs::copy_options::overwrite_existing);
         return true;
     },
     "release refused: digest mismatch"},
    {"TruncatedSignature",
     [](World& world, const Keys& keys) {
         if (!ServeSigned(world, "v2-signed", keys.first, 2)) return false;
         nlohmann::json signature = SignatureFile(world);
         signature["signature"] = signature["signature"].get<std::string>().substr(0, 44);
         WriteText(world.Served() / "HotUpdateConfig.statement.sig", signature.dump());
         return true;
     },
     "release refused: bad signature"},
    {"GarbledSignature",
     [](World& world, const Keys& keys) {
         if (!ServeSigned(world, "v2-signed", keys.first, 2)) return false;
         nlohmann::json signature = SignatureFile(world);
         std::string text = signature["signature"];
         text[5] = text[5] == 'A' ? 'B' : 'A';
         signature["signature"] = text;
         WriteText(world.Served() / "HotUpdateConfig.statement.sig", signature.dump());
         return true;
     },
     "release refused: bad signature"},
    {"ArchiveReplacedByAnotherOfTheSameSize",
     [](World& world, const Keys& keys) {
         if (!ServeSigned(world, "v2-signed", keys.first, 2)) return false;
         // Every archive: whichever pack comes first meets other bytes.
         for (auto& entry : fs::directory_iterator(world.Served() / "cdn")) {
             std::string bytes = ReadText(entry.path());
             bytes[bytes.size() / 2] ^= 0x20;
             WriteText(entry.path(), bytes);
         }
         return true;
     },
     "与发布声明的", true},
};

struct SignedReleaseAttacks : ::testing::TestWithParam<AttackCase> {};

// Each case runs in a world of its own: trust two keys, let the case prepare what is served,
// launch once, then compare the dialog, log, report and device folder with what the row expects.
TEST_P(SignedReleaseAttacks, EndNamedWithNothingDownloadedOrUnpacked) {
    const AttackCase& c = GetParam();
    World world;
    ASSERT_TRUE(world.Start());
    Keys keys{MakeKeys(world, "first"), MakeKeys(world, "second"), MakeKeys(world, "stranger")};
    nlohmann::json settings = Settings(world);
    // Two plain strings in braces become a JSON array; nlohmann makes an object only from a list
    // of name and value pairs.
    settings["releasePublicKeys"] = {keys.first.publicKey, keys.second.publicKey};
    // Has to precede the preparation, because the rollback case already launches there and must
    // adopt its release under these keys.
    WriteSettings(world, settings);
    ASSERT_TRUE(c.attack(world, keys));
    // A fresh device adopts its package's version 1 first.
    std::string installedBefore = InstalledGameVer(world);
    // The version is read after the preparation, since the rollback case has installed version 2
    // by then. In a world that has not launched yet it is empty, and the launch is expected to
    // leave 1.0.0.
    if (installedBefore.empty()) installedBefore = "1.0.0";

    // Only the update dialog is answered (there is one only when the
    // answer was adopted): the first dialog after it ends the run.
    RunResult run = world.Launch(
        {.answers = c.onCdn ? std::vector<std::string>{"确定"} : std::vector<std::string>{}, .autoConfirm = false});
    // A CDN case gets past the update dialog and ends at the failed download; the other cases end
    // earlier, at the retry dialog.
    Expect expect{
        .installAllowed = false, .namedAllowed = true, .namedTexts = {c.onCdn ? kDownloadFailedDialog : kRetryDialog}};
    ExpectSound(world, std::string("SignedRelease/") + c.name, run, expect);
    EXPECT_NE(run.log.find(c.reason), std::string::npos) << run.log;
    EXPECT_EQ(StagesNamed(run, "unpack"), 0) << run.report.dump(2);
    // A changed archive has to be fetched before its digest can be compared, so a download stage
    // is legitimate in the CDN case. A refused answer must not lead to one.
    if (!c.onCdn) {
        EXPECT_EQ(StagesNamed(run, "download"), 0) << run.report.dump(2);
    }
    // The device keeps what it had installed; no partial file is left.
    EXPECT_EQ(InstalledGameVer(world), installedBefore);
    // The folder need not exist when nothing was downloaded, and directory_iterator would throw on
    // a missing one.
    if (fs::exists(world.Data() / "Temp")) {
        for (auto& entry : fs::directory_iterator(world.Data() / "Temp")) {
            EXPECT_NE(entry.path().extension(), ".temp") << entry.path();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BlackBox, SignedReleaseAttacks, ::testing::ValuesIn(kAttacks),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Release 3 is signed with the key listed second, so the launcher has to try more than the first
// trusted key. The report must then name the key that matched, and only that one.
TEST(BlackBoxSignedRelease, AReleaseSignedByTheSecondKeyInstallsAndTheReportNamesIt) {
    World world;
    ASSERT_TRUE(world.Start());
    // The stranger's pair stays empty because it is not needed here.
    Keys keys{MakeKeys(world, "first"), MakeKeys(world, "second"), {}};
    nlohmann::json settings = Settings(world);
    settings["releasePublicKeys"] = {keys.first.publicKey, keys.second.publicKey};
    WriteSettings(world, settings);
    ASSERT_TRUE(ServeSigned(world, "v2-second", keys.second, 3));

    RunResult run = world.Launch();
    ExpectSound(world, "SignedRelease/SecondKey", run, kInstall);
    // Shows that the loop met a matching stage; without it a report that lacks the release fields
    // would pass unnoticed.
    bool recorded = false;
    for (auto& stage : run.report["stages"]) {
        if (stage.value("name", "") != "hot_patch_request" || !stage.contains("release_number")) continue;
        EXPECT_EQ(stage["release_number"], 3);
        EXPECT_EQ(stage["release_key"], nlohmann::json::array({keys.second.publicKey}));
        recorded = true;
    }
    EXPECT_TRUE(recorded) << run.report.dump(2);
    auto adopted = nlohmann::json::parse(ReadText(world.Data() / "HotUpdateRelease.json"));
    EXPECT_EQ(adopted["releaseNumber"], 3);
    // This line belongs to launches without keys; the test without keys expects it exactly once.
    EXPECT_EQ(run.log.find("releases are not verified"), std::string::npos);
}

using TestSupport::FilesBelow;

// Little-endian, as zip stores its numbers. Each char passes through uint8_t first, since a signed
// char of 0xFF would otherwise spread ones over the higher bytes. Four bytes must exist from the
// given position.
uint32_t Read32(const std::string& bytes, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
}

// Where the central directory record of the entry names its local header;
// npos when the archive has no such record.
size_t DirectoryOffsetField(const std::string& archive, const std::string& name) {
    // The search runs from the back because the end of central directory record closes the
    // archive.
    size_t end = archive.rfind(std::string("PK\x05\x06", 4));
    if (end == std::string::npos) return std::string::npos;
    // The end record holds the directory's start at offset 16. Each directory record has 46 fixed
    // bytes, so the bound keeps the reads of its fields in front of the end record.
    for (size_t at = Read32(archive, end + 16); at + 46 <= end;) {
        size_t nameLength = static_cast<uint8_t>(archive[at + 28]) | static_cast<uint8_t>(archive[at + 29]) << 8;
        size_t extraLength = static_cast<uint8_t>(archive[at + 30]) | static_cast<uint8_t>(archive[at + 31]) << 8;
        size_t commentLength = static_cast<uint8_t>(archive[at + 32]) | static_cast<uint8_t>(archive[at + 33]) << 8;
        // The name follows the 46 fixed bytes, and offset 42 is the four-byte field with the
        // position of the local header. The result is the position of that field, not its value,
        // so that a caller can overwrite it.
        if (archive.compare(at + 46, nameLength, name) == 0 && nameLength == name.size()) return at + 42;
        // A record is as long as its fixed part and its three variable parts: with the name
        // "more.bin" and no extra field or comment that is 46 + 8 = 54 bytes.
        at += 46 + nameLength + extraLength + commentLength;
    }
    return std::string::npos;
}

// Entry-level updates of a signed release, with nginx as the CDN (its
// access log counts the bytes it sent): release 2, whose pack Voices holds
// two large files, is installed; release 3 changes Voices' greeting and adds
// a small file, so that only those two entries need fetching.
struct SignedPatch : ::testing::Test {
    World world;
    KeyPair key;
    // Declared before nginx, so it is destroyed after it: the folder with the access log outlives
    // the server object that uses it.
    TestSupport::TempFolder nginxWork{"signed-patch-nginx", TestSupport::FolderAccess::ReadableByAll};
    std::unique_ptr<TestSupport::Nginx> nginx;
    // Voices' files as release 2 and release 3 hold them.
    std::map<std::string, std::string> oldFiles, newFiles;

    // The name joins the pack and its AssetVer. Release 2 holds Voices as version 1, so requests
    // logged for this file belong to release 3 alone.
    fs::path ServedArchive() { return world.Served() / "cdn" / "Voices_2.zip"; }
    nlohmann::json ServedVoices() {
        // Read from disk on each call, so the result follows a statement that a test has edited.
        // When the pack is not listed the result is a JSON null.
        nlohmann::json statement = nlohmann::json::parse(ReadText(world.Served() / "HotUpdateConfig.statement.json"));
        for (auto& archive : statement["archives"])
            if (archive["file"] == "Voices_2.zip") return archive;
        return {};
    }
    nlohmann::json StatedEntry(const std::string& name) {
        // For an archive without entries the lookup yields null, over which the loop runs zero
        // times. The caller then gets null and has to check is_object.
        nlohmann::json archive = ServedVoices();
        for (auto& entry : archive["entries"])
            if (entry["name"] == name) return entry;
        return {};
    }

    // Body bytes nginx sent for the file, from its access log (combined
    // format: ... "GET /FILE HTTP/1.1" STATUS BYTES ...).
    int64_t BytesSent(const std::string& file) {
        std::string log = ReadText(nginxWork.Path() / "access.log");
        // The opening quote and the space after the name make this match the whole file name of a
        // GET request.
        const std::string request = "\"GET /" + file + " ";
        int64_t sent = 0;
        for (size_t at = log.find(request); at != std::string::npos; at = log.find(request, at + 1)) {
            // Starts after the request's opening quote and so finds its closing one. From `"GET
            // /Voices_2.zip HTTP/1.1" 206 3000 "-"` the stream then reads status 206 and 3000
            // bytes.
            size_t closing = log.find('"', at + 1);
            std::istringstream fields(log.substr(closing + 1, 40));
            int status = 0;
            int64_t bytes = 0;
            fields >> status >> bytes;
            // An entry-level update can ask for several ranges of one file, each with a log line
            // of its own, so the amounts are added up.
            sent += bytes;
        }
        return sent;
    }

    void SetUp() override {
        ASSERT_TRUE(world.Start());
        key = MakeKeys(world, "first");
        nlohmann::json settings = Settings(world);
        settings["releasePublicKeys"] = {key.publicKey};
        // Switched on before release 2 is installed, so both launches run with the same settings.
        settings["entryLevelUpdates"] = true;
        WriteSettings(world, settings);
        // nginx gets this folder as its root, and it has to exist before any release is served
        // into it.
        fs::create_directories(world.Served() / "cdn");
        nginx = std::make_unique<TestSupport::Nginx>(world.Served() / "cdn", nginxWork.Path(), "", "",
                                                     "access_log " + (nginxWork.Path() / "access.log").string() + ";");
        ASSERT_TRUE(nginx->IsRunning());
        // Together these unchanged files hold 410000 bytes against the 3000 that release 3 adds,
        // which makes a partial download easy to tell from a whole one.
        world.Demo().AddNoise("v2/Voices/stay-a.bin", 200000);
        world.Demo().AddNoise("v2/Voices/stay-b.bin", 210000);
        // Gives the archive a folder entry "sub/", which a later test removes from the statement.
        WriteText(world.Demo().Content() / "v2" / "Voices" / "sub" / "kept.txt", "in a folder of its own\n");
        ASSERT_TRUE(ServeSigned(world, "v2-signed", key, 2, {"--cdn", nginx->Origin()}));
        ExpectSound(world, "SignedRelease/Patch/Install", world.Launch(), kInstall);
        oldFiles = FilesBelow(world.Data() / "Voices");
        // The patch tests build on these files, so the installed pack must equal its source before
        // release 3 changes that source in place.
        ASSERT_EQ(oldFiles, FilesBelow(world.Demo().Content() / "v2" / "Voices"));

        nlohmann::json description = nlohmann::json::parse(ReadText(world.Demo().Content() / "release-v2.json"));
        // Only the version of Voices is raised, so it is the one pack that release 3 marks as
        // changed.
        for (auto& pack : description["Packs"])
            if (pack["AssetName"] == "Voices") pack["AssetVer"] = "2";
        WriteText(world.Root() / "release-v3.json", description.dump(2));
        WriteText(world.Demo().Content() / "v2" / "Voices" / "greeting.txt", "a greeting of release 3\n");
        world.Demo().AddNoise("v2/Voices/more.bin", 3000);
        // Taken before a test can alter the content folder again, so it stays the reference for
        // what release 3 really holds.
        newFiles = FilesBelow(world.Demo().Content() / "v2" / "Voices");
        ASSERT_TRUE(world.Demo().MakeRelease(
            "v3", world.Root() / "release-v3.json",
            {"--signing-key", key.privateKey.string(), "--release-number", "3", "--cdn", nginx->Origin()}));
        world.Demo().Serve("v3");
        // Without stated entries the launcher would fetch the whole archive and the tests of
        // partial updates would have no subject.
        ASSERT_TRUE(ServedVoices().contains("entries")) << ServedVoices().dump(2);
    }

    // The served statement without its archives' entries, signed again.
    bool ServeStatementWithoutEntries() {
        return ServeStatementEdited([](nlohmann::json& statement) {
            for (auto& archive : statement["archives"]) archive.erase("entries");
        });
    }
    // The served statement changed, and signed again with the release's key.
    bool ServeStatementEdited(const std::function<void(nlohmann::json&)>& edit) {
        return BlackBox::ServeStatementEdited(world, {key}, edit);
    }
};

TEST_F(SignedPatch, InstallsExactlyTheNewContentFetchingOnlyTheChangedEntries) {
    RunResult run = world.Launch();
    ExpectSound(world, "SignedRelease/Patch/Entries", run, kInstall);
    EXPECT_EQ(FilesBelow(world.Data() / "Voices"), newFiles);
    std::vector<nlohmann::json> downloads = E2e::Stages(run.report, "download");
    auto voices = std::find_if(downloads.begin(), downloads.end(),
                               [](const nlohmann::json& stage) { return stage.value("pack", "") == "Voices"; });
    ASSERT_NE(voices, downloads.end()) << run.report.dump(2);
    EXPECT_EQ(voices->value("entry_level", 0), 1) << voices->dump(2);
    EXPECT_EQ(run.log.find("改为整包下载"), std::string::npos) << run.log;
    // Every stage ended with the run: the entries' unpacking too.
    EXPECT_TRUE(run.report["stage"].is_null()) << run.report.dump(2);
    std::vector<nlohmann::json> unpacks = E2e::Stages(run.report, "unpack");
    EXPECT_FALSE(unpacks.empty()) << run.report.dump(2);
    for (const nlohmann::json& unpack : unpacks) EXPECT_EQ(unpack.value("outcome", ""), "ok") << unpack.dump(2);

    // nginx sent the two entries, the archive's end read to plan, and at
    // most one merge gap of unchanged bytes between entries.
    nlohmann::json greeting = StatedEntry("greeting.txt"), more = StatedEntry("more.bin");
    ASSERT_TRUE(greeting.is_object() && more.is_object()) << ServedVoices().dump(2);
    int64_t entries = greeting.value("size", int64_t{0}) + more.value("size", int64_t{0});
    int64_t sent = BytesSent("Voices_2.zip");
    EXPECT_GE(sent, entries);
    EXPECT_LE(sent, entries + (22 + 65535) + 64 * 1024);
    EXPECT_LT(sent, ServedVoices().value("size", int64_t{0}) / 2);
}

TEST_F(SignedPatch, AStatementWithoutEntriesFetchesTheWholeArchive) {
    ASSERT_TRUE(ServeStatementWithoutEntries());
    RunResult run = world.Launch();
    ExpectSound(world, "SignedRelease/Patch/NoEntries", run, kInstall);
    EXPECT_EQ(FilesBelow(world.Data() / "Voices"), newFiles);
    EXPECT_EQ(E2e::CountLines(run.log, "资源Voices改为整包下载：签名发布按整包校验"), 1) << run.log;
    // Exactly the archive's size: with no entries stated, the archive's end is not read for
    // planning first. The next test differs in this.
    EXPECT_EQ(BytesSent("Voices_2.zip"), ServedVoices().value("size", int64_t{0}));
}

TEST_F(SignedPatch, ADirectoryEntryTheStatementDoesNotListFetchesTheWholeArchive) {
    // All the files stay listed and only the folder entry is dropped, so that one omission has to
    // be enough to give up the partial download.
    ASSERT_TRUE(ServeStatementEdited([](nlohmann::json& statement) {
        for (auto& archive : statement["archives"]) {
            if (archive["file"] != "Voices_2.zip") continue;
            nlohmann::json kept = nlohmann::json::array();
            for (auto& entry : archive["entries"])
                if (entry["name"] != "sub/") kept.push_back(entry);
            archive["entries"] = kept;
        }
    }));
    RunResult run = world.Launch();
    ExpectSound(world, "SignedRelease/Patch/UnlistedFolder", run, kInstall);
    EXPECT_EQ(FilesBelow(world.Data() / "Voices"), newFiles);
    EXPECT_EQ(E2e::CountLines(run.log, "资源Voices改为整包下载："), 1) << run.log;
    EXPECT_NE(run.log.find("the signed statement does not list the folder \"sub/\""), std::string::npos) << run.log;
    // The end read to plan, then the whole archive.
    EXPECT_GT(BytesSent("Voices_2.zip"), ServedVoices().value("size", int64_t{0}));
}

// Works on the fixture after SetUp: release 2 is installed and release 3 is being served when the
// change is made.
struct CdnAttack {
    const char* name;
    // Changes what nginx serves; false when that failed.
    std::function<bool(SignedPatch&)> attack;
    // What the log says of the attack, besides the whole archive's refusal.
    std::string reason;
};

void PrintTo(const CdnAttack& c, std::ostream* out) { *out << c.name; }

const CdnAttack kCdnAttacks[] = {
    {"AnEntrysBytesReplaced",
     [](SignedPatch& patch) {
         nlohmann::json entry = patch.StatedEntry("more.bin");
         if (!entry.is_object()) return false;
         std::string archive = ReadText(patch.ServedArchive());
         // The middle of the entry lies in its data, well behind the local header: offset 1000 and
         // size 3000 give byte 2500. The archive's directory stays intact.
         size_t at = entry.value("offset", size_t{0}) + entry.value("size", size_t{0}) / 2;
         if (at >= archive.size()) return false;
         archive[at] = static_cast<char>(archive[at] ^ 0x20);
         WriteText(patch.ServedArchive(), archive);
         return true;
     },
     "签名发布校验失败：the entry \"more.bin\" has another SHA-256 than the signed statement says"},
    {"ADirectoryLyingAboutAnOffset",
     [](SignedPatch& patch) {
         // The record places the entry 4 bytes later: still a readable
         // directory, but not where the statement places it.
         std::string archive = ReadText(patch.ServedArchive());
         // Its stored size 4 bytes shorter keeps it clear of the next.
         size_t field = DirectoryOffsetField(archive, "more.bin");
         if (field == std::string::npos) return false;
         uint32_t offset = Read32(archive, field) + 4;
         uint32_t stored = Read32(archive, field - 22) - 4;
         for (int i = 0; i < 4; ++i) archive[field + i] = static_cast<char>((offset >> (8 * i)) & 0xff);
         for (int i = 0; i < 4; ++i) archive[field - 22 + i] = static_cast<char>((stored >> (8 * i)) & 0xff);
         WriteText(patch.ServedArchive(), archive);
         return true;
     },
     "the archive's directory places the entry"},
    {"AnArchiveOfAnotherRelease",
     [](SignedPatch& patch) {
         // The same pack and version built again with other bytes of the
         // same length in more.bin: its entries lie where the statement's do.
         fs::path more = patch.world.Demo().Content() / "v2" / "Voices" / "more.bin";
         std::string bytes = ReadText(more);
         std::reverse(bytes.begin(), bytes.end());
         // This happens after SetUp filled newFiles, so the reversed bytes count as foreign if
         // they turn up on the device.
         WriteText(more, bytes);
         // Built without a signing key and not served: only its archive is wanted, to lie beside
         // the signed statement of release 3.
         if (!patch.world.Demo().MakeRelease("v3-other", patch.world.Root() / "release-v3.json",
                                             {"--cdn", patch.nginx->Origin()}))
             return false;
         fs::copy_file(patch.world.Demo().Release("v3-other") / "cdn" / "Voices_2.zip", patch.ServedArchive(),
                       fs::copy_options::overwrite_existing);
         return true;
     },
     "签名发布校验失败：the entry"},
    {"AStatementWithoutEntriesAndAnArchiveOfOtherBytes",
     [](SignedPatch& patch) {
         // With the entries gone the launcher goes straight to the whole archive, so the changed
         // byte has to be caught by the archive's own digest.
         if (!patch.ServeStatementWithoutEntries()) return false;
         std::string archive = ReadText(patch.ServedArchive());
         archive[archive.size() / 2] = static_cast<char>(archive[archive.size() / 2] ^ 0x20);
         WriteText(patch.ServedArchive(), archive);
         return true;
     },
     "签名发布按整包校验"},
};

// WithParamInterface adds the parameter without a second ::testing::Test base, which TestWithParam
// would bring in beside the fixture's.
struct SignedPatchAttacks : SignedPatch, ::testing::WithParamInterface<CdnAttack> {};

TEST_P(SignedPatchAttacks, EndInTheDamagedDownloadWithNothingOfTheAttackersInstalled) {
    const CdnAttack& c = GetParam();
    ASSERT_TRUE(c.attack(*this));
    // Judged here rather than by the matrix's rules: the whole archive's
    // download empties the installed pack's folder before it starts, as it
    // always has, so the device is left for the next launch to fetch the
    // pack again.
    RunResult run = world.Launch({.answers = {"确定"}, .autoConfirm = false});
    EXPECT_EQ(run.exitCode, 20) << run.log;
    EXPECT_NE(std::find(run.dialogs.begin(), run.dialogs.end(), kDownloadFailedDialog), run.dialogs.end());
    EXPECT_NE(run.log.find(c.reason), std::string::npos) << run.log;
    // The whole archive, fetched after that, is refused too.
    EXPECT_NE(run.log.find("与发布声明的"), std::string::npos) << run.log;
    // The refusal has to come before unpacking, for the partial download as well as for the whole
    // archive after it.
    EXPECT_EQ(StagesNamed(run, "unpack"), 0) << run.report.dump(2);
    // Each file left is release 2's or release 3's own.
    for (const auto& [name, content] : FilesBelow(world.Data() / "Voices")) {
        // A file has to match one release in full. The count comes first because operator[] would
        // insert an empty entry for an unknown name.
        bool genuine =
            (oldFiles.count(name) && oldFiles[name] == content) || (newFiles.count(name) && newFiles[name] == content);
        EXPECT_TRUE(genuine) << name;
    }
    auto installed = nlohmann::json::parse(ReadText(world.Data() / "HotUpdateConfig.json"));
    for (auto& pack : installed["AllNormalAssets"])
        if (pack["AssetName"] == "Voices") {
            // Version 1 is what release 2 installed. Keeping it on record is what lets the next
            // launch see that Voices still needs an update.
            EXPECT_EQ(pack["AssetVer"], "1");
        }
}

INSTANTIATE_TEST_SUITE_P(BlackBox, SignedPatchAttacks, ::testing::ValuesIn(kCdnAttacks),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The settings and the served answer stay as the world sets them up, with no key and no signature.
// The run must install, log the notice once and leave no release record.
TEST(BlackBoxSignedRelease, ALaunchWithoutKeysInstallsAsBeforeAndSaysSoOnce) {
    World world;
    ASSERT_TRUE(world.Start());
    RunResult run = world.Launch();
    ExpectSound(world, "SignedRelease/NoKeys", run, kInstall);
    EXPECT_EQ(E2e::CountLines(run.log, "releases are not verified"), 1) << run.log;
    EXPECT_FALSE(fs::exists(world.Data() / "HotUpdateRelease.json"));
}

TEST(BlackBoxSecrets, TheSigningKeyNeverLeavesItsFile) {
    World world;
    ASSERT_TRUE(world.Start());
    KeyPair key = MakeKeys(world, "canary");
    // The key's own lines: whatever holds one of them holds the key.
    std::vector<std::string> secretLines;
    std::string pem = ReadText(key.privateKey);
    // Splits the file into lines; a last line without a newline is taken up to the end of the
    // text, and the loop then stops.
    for (size_t at = 0; at < pem.size();) {
        size_t end = pem.find('\n', at);
        std::string line = pem.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // The BEGIN and END lines are the same in any key file of this kind and say nothing about
        // this key.
        if (!line.empty() && !line.starts_with("-----")) secretLines.push_back(line);
        at = end == std::string::npos ? pem.size() : end + 1;
    }
    // With no lines to look for, the searches below would pass without checking anything.
    ASSERT_FALSE(secretLines.empty());
    nlohmann::json settings = Settings(world);
    settings["releasePublicKeys"] = {key.publicKey};
    WriteSettings(world, settings);
    // The search comes after the key has been used for packing and the release has been installed,
    // so it covers what both programs wrote.
    ASSERT_TRUE(ServeSigned(world, "v2-canary", key, 1));
    RunResult run = world.Launch();
    ExpectSound(world, "SecretsCanary/SigningKey", run, kInstall);

    for (const std::string& secret : secretLines) {
        EXPECT_EQ(run.output.find(secret), std::string::npos) << "standard output or error";
        EXPECT_EQ(run.log.find(secret), std::string::npos) << "log";
        EXPECT_EQ(run.report.dump().find(secret), std::string::npos) << "report";
        std::error_code error;
        // Walks everything below the world's root. The error_code forms keep an unreadable folder
        // from throwing and end the walk instead.
        for (auto it = fs::recursive_directory_iterator(world.Root(), error); it != fs::recursive_directory_iterator();
             it.increment(error)) {
            if (error) break;
            // The key's own file is the one place where these lines belong.
            if (!it->is_regular_file(error) || it->path() == key.privateKey) continue;
            EXPECT_EQ(ReadText(it->path()).find(secret), std::string::npos) << it->path();
        }
    }
}

}  // namespace
