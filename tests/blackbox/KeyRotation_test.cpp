// Signed releases, round two, through the executables: one content per
// release number, the package's own floor, bounded validity, and key lists
// that rotate (thresholds, revocation, fast-forward recovery). Each attack
// ends named, with nothing of it installed, and the team's honest release
// still installs after it.

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "BlackBox.h"
#include "SignedReleases.h"

namespace {

using namespace BlackBox;

const Expect kInstall{.installAllowed = true, .namedAllowed = false};
const char* const kRetryDialog = "资源更新失败，请选择是否要重试更新";

// The team's keys (first and second in the package's settings), a key made
// later, a stranger's, and the team's key chain folder.
struct Team {
    World& world;
    KeyPair first, second, third, stranger;
    fs::path chain;
    int releases = 0;

    explicit Team(World& w)
        : world(w),
          first(MakeKeys(w, "first")),
          second(MakeKeys(w, "second")),
          third(MakeKeys(w, "third")),
          stranger(MakeKeys(w, "stranger")),
          chain(w.Root() / "chain") {
        TrustKeys(world, {first.publicKey, second.publicKey});
        std::string output;
        EXPECT_EQ(RunLauncherPack(
                      {"keys", "init", "--chain", chain.string(), "--key", first.publicKey, "--key", second.publicKey},
                      &output),
                  0)
            << output;
    }

    // launcher-pack keys rotate on the chain, then the chain is served.
    bool Rotate(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"keys", "rotate", "--chain", chain.string()});
        std::string output;
        int code = RunLauncherPack(arguments, &output);
        EXPECT_EQ(code, 0) << output;
        ServeChain();
        return code == 0;
    }
    // The served keys/ folder holds the chain's lists after version 1.
    void ServeChain() {
        fs::remove_all(world.Served() / "keys");
        fs::create_directories(world.Served() / "keys");
        for (int version = 2; fs::exists(ListFile(version)); ++version)
            fs::copy_file(ListFile(version), world.Served() / "keys" / ListFile(version).filename());
    }
    // Whether a stored key list is one of the chain's, byte for byte.
    bool MadeList(const std::string& stored) const {
        auto text = nlohmann::json::parse(stored, nullptr, false);
        for (int version = 2; fs::exists(ListFile(version)); ++version)
            if (text.is_object() && text == nlohmann::json::parse(ReadText(ListFile(version)))) return true;
        return false;
    }
    fs::path ListFile(int version) const {
        return chain / ("launcher-release-keys-" + std::to_string(version) + ".json");
    }

    // Version 2 of the demo signed as release `number` by the keys, served.
    bool Serve(const std::vector<const KeyPair*>& keys, int64_t number, std::vector<std::string> extra = {}) {
        for (const KeyPair* key : keys) extra.insert(extra.end(), {"--signing-key", key->privateKey.string()});
        extra.insert(extra.end(), {"--release-number", std::to_string(number)});
        std::string name = "r" + std::to_string(++releases);
        if (!world.Demo().MakeRelease(name, world.Demo().Content() / "release-v2.json", extra)) return false;
        world.Demo().Serve(name);
        return true;
    }
    // The same, and installed by a launch.
    bool Install(const std::vector<const KeyPair*>& keys, int64_t number, const std::string& caseName) {
        if (!Serve(keys, number)) return false;
        Verdict verdict = ExpectSound(world, caseName, world.Launch(), kInstall);
        return verdict.ending == Ending::VerifiedInstall;
    }
};

// The UTC time that many days from now, as statements write it.
std::string UtcInDays(int days) {
    std::time_t at = std::time(nullptr) + static_cast<std::time_t>(days) * 86400;
    std::tm utc{};
    gmtime_r(&at, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string FileOrNone(const fs::path& path) { return fs::exists(path) ? ReadText(path) : std::string("(none)"); }

struct TrustCase {
    const char* name;
    // Brings the device to where the case starts and serves the attack;
    // false when that failed.
    std::function<bool(Team&)> attack;
    std::string reason;
    // Serves the team's next honest release.
    std::function<bool(Team&)> honest;
};

void PrintTo(const TrustCase& c, std::ostream* out) { *out << c.name; }

// A key list written by hand: a list launcher-pack would refuse to make.
bool ServeHandMadeList(Team& team, int version, int threshold, const std::vector<const KeyPair*>& keys,
                       const std::vector<const KeyPair*>& signers) {
    nlohmann::json document = {{"format", "launcher-release-keys/1"},
                               {"version", version},
                               {"threshold", threshold},
                               {"keys", nlohmann::json::array()},
                               {"expires", "2099-01-01T00:00:00Z"}};
    for (const KeyPair* key : keys) document["keys"].push_back(key->publicKey);
    nlohmann::json list = {{"list", document.dump()}, {"signatures", nlohmann::json::array()}};
    for (const KeyPair* signer : signers)
        list["signatures"].push_back(
            {{"key", signer->publicKey}, {"signature", SignedBase64(signer->privateKey, document.dump())}});
    fs::create_directories(team.world.Served() / "keys");
    WriteText(team.world.Served() / "keys" / ("launcher-release-keys-" + std::to_string(version) + ".json"),
              list.dump());
    return true;
}

const TrustCase kCases[] = {
    {"OtherContentUnderTheInstalledNumber",
     [](Team& team) {
         if (!team.Install({&team.first}, 2, "Trust/InstallTwo")) return false;
         // Another Voices pack, signed by the team's own key under number 2.
         team.world.Demo().AddNoise("v2/Voices/other.bin", 3000);
         return team.Serve({&team.first}, 2);
     },
     "release refused: release 2 is installed with other content",
     [](Team& team) { return team.Serve({&team.first}, 3); }},
    {"AFreshDeviceOnANewerPackageAndAnOlderRelease",
     [](Team& team) {
         if (!team.world.Demo().MakeRelease("package-three", team.world.Demo().Content() / "release-v1.json",
                                            {"--signing-key", team.first.privateKey.string(), "--release-number", "3"}))
             return false;
         team.world.Demo().InstallPackage("package-three");
         return team.Serve({&team.first}, 2);
     },
     "release refused: rollback from 3 to 2", [](Team& team) { return team.Serve({&team.first}, 4); }},
    {"AnExpiryTooFarAhead",
     [](Team& team) {
         if (!team.Serve({&team.first}, 2)) return false;
         return ServeStatementEdited(team.world, {team.first},
                                     [](nlohmann::json& statement) { statement["expires"] = "9999-12-31T23:59:59Z"; });
     },
     "release refused: valid for more than 400 days", [](Team& team) { return team.Serve({&team.first}, 2); }},
    {"AChainWithABrokenLink",
     [](Team& team) {
         // The stranger's list, signed by the stranger alone.
         ServeHandMadeList(team, 2, 1, {&team.stranger}, {&team.stranger});
         return team.Serve({&team.stranger}, 3);
     },
     "release refused: key list 2 is not signed by a threshold of key list 1",
     [](Team& team) {
         fs::remove_all(team.world.Served() / "keys");
         return team.Serve({&team.first}, 3);
     }},
    {"AListReplayedFromThePast",
     [](Team& team) {
         // Lists 2 (first revoked) and 3 (second revoked); the device adopts 3.
         if (!team.Rotate({"--remove", team.first.publicKey, "--add", team.third.publicKey, "--signing-key",
                           team.second.privateKey.string()}))
             return false;
         if (!team.Rotate({"--remove", team.second.publicKey, "--signing-key", team.third.privateKey.string()}))
             return false;
         if (!team.Install({&team.third}, 2, "Trust/AdoptListThree")) return false;
         // Then list 2 alone, and a release by the key it still trusted.
         fs::remove(team.world.Served() / "keys" / team.ListFile(3).filename());
         return team.Serve({&team.second}, 3);
     },
     "release refused: key list 2 is older than the stored key list 3",
     [](Team& team) {
         team.ServeChain();
         return team.Serve({&team.third}, 3);
     }},
    {"AListMissingItsThreshold",
     [](Team& team) {
         // List 2 needs two of second and third; its file loses third's signature.
         if (!team.Rotate({"--add", team.third.publicKey, "--remove", team.first.publicKey, "--threshold", "2",
                           "--signing-key", team.second.privateKey.string(), "--signing-key",
                           team.third.privateKey.string()}))
             return false;
         fs::path served = team.world.Served() / "keys" / team.ListFile(2).filename();
         nlohmann::json list = nlohmann::json::parse(ReadText(served));
         nlohmann::json kept = nlohmann::json::array();
         for (auto& signature : list["signatures"])
             if (signature["key"] != team.third.publicKey) kept.push_back(signature);
         list["signatures"] = kept;
         WriteText(served, list.dump());
         return team.Serve({&team.second, &team.third}, 2);
     },
     "release refused: key list 2 is not signed by a threshold of its own keys",
     [](Team& team) {
         team.ServeChain();
         return team.Serve({&team.second, &team.third}, 2);
     }},
    {"ARevokedKey",
     [](Team& team) {
         if (!team.Rotate({"--remove", team.first.publicKey, "--add", team.third.publicKey, "--signing-key",
                           team.second.privateKey.string()}))
             return false;
         if (!team.Install({&team.third}, 2, "Trust/AdoptListTwo")) return false;
         return team.Serve({&team.first}, 3);
     },
     "release refused: revoked key", [](Team& team) { return team.Serve({&team.third}, 3); }},
    {"AStatementOneSignatureShort",
     [](Team& team) {
         if (!team.Rotate({"--add", team.third.publicKey, "--threshold", "2", "--signing-key",
                           team.second.privateKey.string(), "--signing-key", team.third.privateKey.string()}))
             return false;
         return team.Serve({&team.third}, 2);
     },
     "release refused: too few signatures: 1 of 2",
     [](Team& team) {
         return team.Serve({&team.third, &team.first}, 2);
     }},
};

struct KeyRotationAttacks : ::testing::TestWithParam<TrustCase> {};

TEST_P(KeyRotationAttacks, EndNamedWithNothingOfTheAttackersAndTheTeamsNextReleaseInstalls) {
    const TrustCase& c = GetParam();
    World world;
    ASSERT_TRUE(world.Start());
    Team team(world);
    ASSERT_TRUE(c.attack(team));
    std::string installedBefore = InstalledGameVer(world);
    if (installedBefore.empty()) installedBefore = "1.0.0";
    const std::string recordBefore = FileOrNone(world.Data() / "HotUpdateRelease.json");
    const std::string keysBefore = FileOrNone(world.Data() / "HotUpdateReleaseKeys.json");

    RunResult run = world.Launch({.answers = {}, .autoConfirm = false});
    ExpectSound(world, std::string("Trust/") + c.name, run,
                Expect{.installAllowed = false, .namedAllowed = true, .namedTexts = {kRetryDialog}});
    EXPECT_NE(run.log.find(c.reason), std::string::npos) << run.log;
    EXPECT_EQ(StagesNamed(run, "download"), 0) << run.report.dump(2);
    EXPECT_EQ(InstalledGameVer(world), installedBefore);
    EXPECT_EQ(FileOrNone(world.Data() / "HotUpdateRelease.json"), recordBefore);
    // A key list stored is the team's own (a valid list is kept whatever
    // the statement's fate).
    std::string keysAfter = FileOrNone(world.Data() / "HotUpdateReleaseKeys.json");
    if (keysAfter != keysBefore) {
        EXPECT_TRUE(team.MadeList(keysAfter)) << keysAfter;
    }

    ASSERT_TRUE(c.honest(team));
    ExpectSound(world, std::string("Trust/") + c.name + "/Honest", world.Launch(), kInstall);
}

INSTANTIATE_TEST_SUITE_P(BlackBox, KeyRotationAttacks, ::testing::ValuesIn(kCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(BlackBoxKeyRotation, TheInstalledReleaseSignedAgainWithAnotherExpiryIsAdopted) {
    World world;
    ASSERT_TRUE(world.Start());
    Team team(world);
    ASSERT_TRUE(team.Install({&team.first}, 2, "Trust/SameNumber/Install"));
    // Signed again, by the other key, valid for 60 days instead of 30: the
    // same release.
    ASSERT_TRUE(ServeStatementEdited(world, {team.second},
                                     [](nlohmann::json& statement) { statement["expires"] = UtcInDays(60); }));
    RunResult run = world.Launch();
    ExpectSound(world, "Trust/SameNumber/SignedAgain", run, kInstall);
    EXPECT_EQ(run.log.find("release refused"), std::string::npos) << run.log;
}

TEST(BlackBoxKeyRotation, ARotationToTwoKeysIsAdoptedStoredAndReported) {
    World world;
    ASSERT_TRUE(world.Start());
    Team team(world);
    ASSERT_TRUE(team.Rotate({"--add", team.third.publicKey, "--remove", team.first.publicKey, "--threshold", "2",
                             "--signing-key", team.second.privateKey.string(), "--signing-key",
                             team.third.privateKey.string()}));
    ASSERT_TRUE(team.Serve({&team.second, &team.third}, 2));
    RunResult run = world.Launch();
    ExpectSound(world, "Trust/Rotation", run, kInstall);
    std::vector<nlohmann::json> requests = E2e::Stages(run.report, "hot_patch_request");
    ASSERT_FALSE(requests.empty()) << run.report.dump(2);
    EXPECT_EQ(requests.back().value("key_list_version", 0), 2) << requests.back().dump(2);
    EXPECT_EQ(requests.back()["release_key"], nlohmann::json::array({team.second.publicKey, team.third.publicKey}));
    auto stored = nlohmann::json::parse(ReadText(world.Data() / "HotUpdateReleaseKeys.json"));
    EXPECT_EQ(nlohmann::json::parse(stored["list"].get<std::string>())["version"], 2);
    auto record = nlohmann::json::parse(ReadText(world.Data() / "HotUpdateRelease.json"));
    EXPECT_EQ(record["keyListVersion"], 2);

    // launcher-pack check follows the release's keys/ from the package's
    // keys, as a device does.
    fs::path release = world.Demo().Release("r1");
    fs::create_directories(release / "keys");
    fs::copy_file(team.ListFile(2), release / "keys" / team.ListFile(2).filename());
    std::vector<std::string> check = {
        "check",        release.string(),     "--settings",   world.SettingsFile().string(),
        "--public-key", team.first.publicKey, "--public-key", team.second.publicKey};
    std::string output;
    EXPECT_EQ(RunLauncherPack(check, &output), 0) << output;
    nlohmann::json list = nlohmann::json::parse(ReadText(team.ListFile(2)));
    list["signatures"].erase(list["signatures"].size() - 1);
    WriteText(release / "keys" / team.ListFile(2).filename(), list.dump());
    EXPECT_EQ(RunLauncherPack(check, &output), 1);
    EXPECT_NE(output.find("statement: key list 2 is not signed by a threshold of its own keys"), std::string::npos)
        << output;
    EXPECT_EQ(record["keys"], nlohmann::json::array({team.second.publicKey, team.third.publicKey}));
}

// The walkthrough of docs/signed-releases.md, as written: the team's live
// release 2 is installed; key "first" is stolen and raises the device's
// floor as far as it goes; the team rotates it out with key "second", signs
// the live release again with the new key "third", and the device installs
// it, then the team's next release.
TEST(BlackBoxKeyRotation, AfterARotationADeviceWhoseFloorAStolenKeyRaisedInstallsTheTeamsNextRelease) {
    World world;
    ASSERT_TRUE(world.Start());
    Team team(world);
    ASSERT_TRUE(team.Install({&team.first}, 2, "Trust/Recovery/Live"));
    const fs::path live = world.Demo().Release("r1");
    ASSERT_TRUE(team.Install({&team.first}, INT64_MAX, "Trust/Recovery/Thief"));
    ASSERT_TRUE(team.Serve({&team.second}, 3));
    RunResult refused = world.Launch({.answers = {}, .autoConfirm = false});
    EXPECT_NE(refused.log.find("release refused: rollback from 9223372036854775807 to 3"), std::string::npos)
        << refused.log;

    // 1. Rotate: drop the stolen key, add a new one, signed by the other key.
    ASSERT_TRUE(team.Rotate({"--remove", team.first.publicKey, "--add", team.third.publicKey, "--signing-key",
                             team.second.privateKey.string()}));
    // 2. Sign the live release again with the new key, and publish it with
    //    the chain.
    std::string output;
    ASSERT_EQ(RunLauncherPack({"sign", live.string(), "--signing-key", team.third.privateKey.string()}, &output), 0)
        << output;
    world.Demo().Serve("r1");
    RunResult recovered = world.Launch();
    ExpectSound(world, "Trust/Recovery/LiveSignedAgain", recovered, kInstall);
    EXPECT_NE(recovered.log.find("are no longer trusted: the floor is the package's"), std::string::npos)
        << recovered.log;
    EXPECT_EQ(nlohmann::json::parse(ReadText(world.Data() / "HotUpdateRelease.json"))["releaseNumber"], 2);
    // 3. The team's next release installs.
    ASSERT_TRUE(team.Install({&team.third}, 3, "Trust/Recovery/NextRelease"));
    EXPECT_EQ(nlohmann::json::parse(ReadText(world.Data() / "HotUpdateRelease.json"))["releaseNumber"], 3);
    // The thief's key is refused from then on.
    ASSERT_TRUE(team.Serve({&team.first}, 4));
    RunResult thief = world.Launch({.answers = {}, .autoConfirm = false});
    EXPECT_NE(thief.log.find("release refused: revoked key"), std::string::npos) << thief.log;
}

TEST(BlackBoxKeyRotation, LauncherPackRefusesWhatDevicesWouldRefuse) {
    World world;
    ASSERT_TRUE(world.Start());
    Team team(world);
    std::string output;
    // A rotation without a threshold of the current list's keys.
    EXPECT_EQ(RunLauncherPack({"keys", "rotate", "--chain", team.chain.string(), "--add", team.third.publicKey,
                               "--signing-key", team.third.privateKey.string()},
                              &output),
              1);
    EXPECT_NE(output.find("needs 1 signatures by keys of key list 1, has 0"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(team.ListFile(2)));
    // An expiry past the longest validity.
    EXPECT_EQ(
        RunLauncherPack({"build", "--description", (world.Demo().Content() / "release-v2.json").string(), "--content",
                         world.Demo().Content().string(), "--out", (world.Root() / "too-long").string(), "--cdn",
                         "https://cdn.example.com", "--settings", world.SettingsFile().string(), "--signing-key",
                         team.first.privateKey.string(), "--release-number", "2", "--expires", "401d"},
                        &output),
        1);
    EXPECT_NE(output.find("more than 400 days ahead"), std::string::npos) << output;
    // Two contents under one number, when it sees both: Voices changed
    // (under a new AssetVer), the number kept.
    ASSERT_TRUE(team.Serve({&team.first}, 2));
    world.Demo().AddNoise("v2/Voices/other.bin", 3000);
    nlohmann::json description = nlohmann::json::parse(ReadText(world.Demo().Content() / "release-v2.json"));
    for (auto& pack : description["Packs"])
        if (pack["AssetName"] == "Voices") pack["AssetVer"] = "9";
    WriteText(world.Root() / "release-voices-9.json", description.dump(2));
    EXPECT_EQ(RunLauncherPack({"build", "--description", (world.Root() / "release-voices-9.json").string(), "--content",
                               world.Demo().Content().string(), "--out", (world.Root() / "same-number").string(),
                               "--cdn", "https://cdn.example.com", "--settings", world.SettingsFile().string(),
                               "--signing-key", team.first.privateKey.string(), "--release-number", "2", "--previous",
                               world.Demo().Release("r1").string()},
                              &output),
              1);
    EXPECT_NE(output.find("release 2 is signed in " + world.Demo().Release("r1").string() + " with other content"),
              std::string::npos)
        << output;
    // The package carries its own statement.
    EXPECT_TRUE(ZipEntry(world.Demo().Release("r1") / "package.apk", "assets/HotUpdateConfig.statement.json"));
}

}  // namespace
