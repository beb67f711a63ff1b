// Signed releases through the executables: the launcher trusts two public
// keys, the dev server sends the demo's version 2 with what launcher-pack
// signed, and each attack on the hot patch answer or the CDN must end in a
// named outcome with nothing of it downloaded or unpacked. A release signed
// by the second key installs, and so does a launch with no key set.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "BlackBox.h"

namespace {

using namespace BlackBox;

const Expect kInstall{.installAllowed = true, .namedAllowed = false};
const char* const kRetryDialog = "资源更新失败，请选择是否要重试更新";
const char* const kDownloadFailedDialog = "下载失败！当前网络不佳，可以切换网络环境再重试！";

nlohmann::json Settings(World& world) { return nlohmann::json::parse(ReadText(world.SettingsFile())); }
void WriteSettings(World& world, const nlohmann::json& settings) { WriteText(world.SettingsFile(), settings.dump(2)); }

// A key pair made by launcher-pack keygen in the world's folder.
struct KeyPair {
    fs::path privateKey;
    std::string publicKey;
};

KeyPair MakeKeys(World& world, const std::string& name) {
    fs::path folder = world.Root() / ("keys-" + name);
    TestSupport::ChildProcess keygen(TestSupport::ChildProcess::Options{
        .arguments = {(fs::path(LAUNCHER_BIN_DIR) / "launcher-pack").string(), "keygen", "--out", folder.string()},
        .error = TestSupport::Stream::SameAsOutput()});
    EXPECT_EQ(keygen.Wait(60), 0) << keygen.Output();
    std::string publicKey = ReadText(folder / "release-signing.pub");
    while (!publicKey.empty() && publicKey.back() == '\n') publicKey.pop_back();
    return {folder / "release-signing.key", publicKey};
}

struct Keys {
    KeyPair first, second, stranger;
};

// The world serves version 2 signed as release `number`, with more options
// to launcher-pack when given.
bool ServeSigned(World& world, const std::string& name, const KeyPair& key, int number,
                 std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments = {"--signing-key", key.privateKey.string(), "--release-number",
                                          std::to_string(number)};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    if (!world.Demo().MakeRelease(name, world.Demo().Content() / "release-v2.json", arguments)) return false;
    world.Demo().Serve(name);
    return true;
}

nlohmann::json SignatureFile(World& world) {
    return nlohmann::json::parse(ReadText(world.Served() / "HotUpdateConfig.statement.sig"));
}

std::string InstalledGameVer(World& world) {
    auto config = nlohmann::json::parse(ReadText(world.Data() / "HotUpdateConfig.json"), nullptr, false);
    return config.is_object() ? config.value("GameVer", "") : "";
}

int StagesNamed(const RunResult& run, const std::string& name) {
    int count = 0;
    if (run.report.is_object())
        for (auto& stage : run.report["stages"]) count += stage.value("name", "") == name;
    return count;
}

struct AttackCase {
    const char* name;
    // Prepares what is served; false when that failed.
    std::function<bool(World&, const Keys&)> attack;
    // The reason the launcher's log names.
    std::string reason;
    // The attack is on the CDN: the hot patch answer is sound, the archive's
    // bytes are not.
    bool onCdn = false;
};

void PrintTo(const AttackCase& c, std::ostream* out) { *out << c.name; }

const AttackCase kAttacks[] = {
    {"ChangedByteInContent",
     [](World& world, const Keys& keys) {
         if (!ServeSigned(world, "v2-signed", keys.first, 2)) return false;
         std::string config = ReadText(world.ServedConfigFile());
         size_t at = config.find("1.0.1");
         if (at == std::string::npos) return false;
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
         signature["signingKey"] = keys.first.publicKey;
         WriteText(world.Served() / "HotUpdateConfig.statement.sig", signature.dump());
         return true;
     },
     "release refused: bad signature"},
    {"UnsignedAnswer", [](World&, const Keys&) { return true; }, "release refused: unsigned"},
    {"ExpiredStatement",
     [](World& world, const Keys& keys) {
         return ServeSigned(world, "v2-expired", keys.first, 2, {"--expires", "2026-01-01T00:00:00Z"});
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

TEST_P(SignedReleaseAttacks, EndNamedWithNothingDownloadedOrUnpacked) {
    const AttackCase& c = GetParam();
    World world;
    ASSERT_TRUE(world.Start());
    Keys keys{MakeKeys(world, "first"), MakeKeys(world, "second"), MakeKeys(world, "stranger")};
    nlohmann::json settings = Settings(world);
    settings["releasePublicKeys"] = {keys.first.publicKey, keys.second.publicKey};
    WriteSettings(world, settings);
    ASSERT_TRUE(c.attack(world, keys));
    // A fresh device adopts its package's version 1 first.
    std::string installedBefore = InstalledGameVer(world);
    if (installedBefore.empty()) installedBefore = "1.0.0";

    // Only the update dialog is answered (there is one only when the
    // answer was adopted): the first dialog after it ends the run.
    RunResult run = world.Launch(
        {.answers = c.onCdn ? std::vector<std::string>{"确定"} : std::vector<std::string>{}, .autoConfirm = false});
    Expect expect{
        .installAllowed = false, .namedAllowed = true, .namedTexts = {c.onCdn ? kDownloadFailedDialog : kRetryDialog}};
    ExpectSound(world, std::string("SignedRelease/") + c.name, run, expect);
    EXPECT_NE(run.log.find(c.reason), std::string::npos) << run.log;
    EXPECT_EQ(StagesNamed(run, "unpack"), 0) << run.report.dump(2);
    if (!c.onCdn) {
        EXPECT_EQ(StagesNamed(run, "download"), 0) << run.report.dump(2);
    }
    // The device keeps what it had installed; no partial file is left.
    EXPECT_EQ(InstalledGameVer(world), installedBefore);
    if (fs::exists(world.Data() / "Temp")) {
        for (auto& entry : fs::directory_iterator(world.Data() / "Temp")) {
            EXPECT_NE(entry.path().extension(), ".temp") << entry.path();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BlackBox, SignedReleaseAttacks, ::testing::ValuesIn(kAttacks),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(BlackBoxSignedRelease, AReleaseSignedByTheSecondKeyInstallsAndTheReportNamesIt) {
    World world;
    ASSERT_TRUE(world.Start());
    Keys keys{MakeKeys(world, "first"), MakeKeys(world, "second"), {}};
    nlohmann::json settings = Settings(world);
    settings["releasePublicKeys"] = {keys.first.publicKey, keys.second.publicKey};
    WriteSettings(world, settings);
    ASSERT_TRUE(ServeSigned(world, "v2-second", keys.second, 3));

    RunResult run = world.Launch();
    ExpectSound(world, "SignedRelease/SecondKey", run, kInstall);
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
    EXPECT_EQ(run.log.find("releases are not verified"), std::string::npos);
}

TEST(BlackBoxSignedRelease, EntryLevelUpdatesFetchTheWholeCheckedArchiveOfASignedRelease) {
    World world;
    ASSERT_TRUE(world.Start());
    KeyPair key = MakeKeys(world, "first");
    nlohmann::json settings = Settings(world);
    settings["releasePublicKeys"] = {key.publicKey};
    settings["entryLevelUpdates"] = true;
    WriteSettings(world, settings);
    ASSERT_TRUE(ServeSigned(world, "v2-signed", key, 2));
    ExpectSound(world, "SignedRelease/EntryLevel/Install", world.Launch(), kInstall);

    // Release 3 changes the installed pack Voices (one file more); the CDN
    // then serves other bytes of the same size in its archive's place.
    nlohmann::json description = nlohmann::json::parse(ReadText(world.Demo().Content() / "release-v2.json"));
    for (auto& pack : description["Packs"])
        if (pack["AssetName"] == "Voices") pack["AssetVer"] = "2";
    WriteText(world.Root() / "release-v3.json", description.dump(2));
    world.Demo().AddNoise("v2/Voices/more.bin", 3000);
    ASSERT_TRUE(world.Demo().MakeRelease("v3", world.Root() / "release-v3.json",
                                         {"--signing-key", key.privateKey.string(), "--release-number", "3"}));
    world.Demo().Serve("v3");
    fs::path archive = world.Served() / "cdn" / "Voices_2.zip";
    std::string bytes = ReadText(archive);
    bytes[bytes.size() / 2] ^= 0x20;
    WriteText(archive, bytes);

    // Judged here rather than by the matrix's rules: the download attempt
    // empties the installed pack's folder before it starts, as it always
    // has, so the device is left for the next launch to fetch the pack again.
    RunResult run = world.Launch({.answers = {"确定"}, .autoConfirm = false});
    EXPECT_EQ(run.exitCode, 20) << run.log;
    EXPECT_NE(std::find(run.dialogs.begin(), run.dialogs.end(), kDownloadFailedDialog), run.dialogs.end());
    EXPECT_NE(run.log.find("与发布声明的"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("签名发布按整包校验"), std::string::npos) << run.log;
    EXPECT_EQ(StagesNamed(run, "unpack"), 0) << run.report.dump(2);
    EXPECT_FALSE(fs::exists(world.Data() / "Voices" / "more.bin"));
    auto installed = nlohmann::json::parse(ReadText(world.Data() / "HotUpdateConfig.json"));
    for (auto& pack : installed["AllNormalAssets"])
        if (pack["AssetName"] == "Voices") {
            EXPECT_EQ(pack["AssetVer"], "1");
        }
}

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
    for (size_t at = 0; at < pem.size();) {
        size_t end = pem.find('\n', at);
        std::string line = pem.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!line.empty() && !line.starts_with("-----")) secretLines.push_back(line);
        at = end == std::string::npos ? pem.size() : end + 1;
    }
    ASSERT_FALSE(secretLines.empty());
    nlohmann::json settings = Settings(world);
    settings["releasePublicKeys"] = {key.publicKey};
    WriteSettings(world, settings);
    ASSERT_TRUE(ServeSigned(world, "v2-canary", key, 1));
    RunResult run = world.Launch();
    ExpectSound(world, "SecretsCanary/SigningKey", run, kInstall);

    for (const std::string& secret : secretLines) {
        EXPECT_EQ(run.output.find(secret), std::string::npos) << "standard output or error";
        EXPECT_EQ(run.log.find(secret), std::string::npos) << "log";
        EXPECT_EQ(run.report.dump().find(secret), std::string::npos) << "report";
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(world.Root(), error); it != fs::recursive_directory_iterator();
             it.increment(error)) {
            if (error) break;
            if (!it->is_regular_file(error) || it->path() == key.privateKey) continue;
            EXPECT_EQ(ReadText(it->path()).find(secret), std::string::npos) << it->path();
        }
    }
}

}  // namespace
