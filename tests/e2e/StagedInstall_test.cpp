// End-to-end: the launcher executable with the setting stagedInstall, on the
// demo's releases served by the real dev server. A release is built beside
// the installed one and switched in whole; a release that does not start is
// rolled back to the one before it and never installed again; a kill -9 at
// any moment of staging or the switch leaves the device holding one whole
// release, which a relaunch without a network can check file by file.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <thread>

#include "../blackbox/BlackBox.h"
#include "DemoWorld.h"
#include "hot_update/HotUpdateConfig.h"
#include "support/Files.h"

namespace {

using namespace E2e;
using Framework::Inner::HotUpdateConfig;
using Packs = std::vector<std::string>;

const std::string kGameStart = "[GameStart]: 游戏开始运行！";
const char* const kNotWritable = "游戏数据文件夹无法写入";
const char* const kDiskDialog = "磁盘空间可能不足，建议清理空间再更新";

std::string ContentVersionLine(const std::string& version) { return "(内容版本 " + version + ")"; }

std::string Sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* const hex = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 15]);
    }
    return text;
}

// The file's JSON object; an empty one when it is missing or holds none.
nlohmann::json ReadJson(const fs::path& file) {
    nlohmann::json json = nlohmann::json::parse(ReadText(file), nullptr, false);
    return json.is_object() ? json : nlohmann::json::object();
}

HotUpdateConfig ConfigOf(const fs::path& file) {
    return HotUpdateConfig::FromJsonText(ReadText(file)).value_or(HotUpdateConfig{});
}

bool HasEntries(const fs::path& folder) {
    std::error_code error;
    return fs::exists(folder, error) && (!fs::is_directory(folder, error) || !fs::is_empty(folder, error));
}

std::string Noise(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string text(size, '\0');
    for (char& c : text) c = static_cast<char>(random());
    return text;
}

// Every file of the release the data folder's installed configuration names,
// read here (MD5 by OpenSSL, the package by libzip): a pack that has its
// folder holds every listed file with its MD5, and a pack without one is
// shipped at that version by the package. Empty: one whole release.
std::vector<std::string> InstalledReleaseProblems(DemoWorld& world) {
    std::vector<std::string> problems;
    nlohmann::json installed = ReadJson(world.Data() / "HotUpdateConfig.json");
    if (!installed.is_object() || !installed["AllNormalAssets"].is_array())
        return {"no readable installed configuration"};
    std::map<std::string, std::string> shipped;
    nlohmann::json packaged = nlohmann::json::parse(
        BlackBox::ZipEntry(world.Package(), "assets/HotUpdateConfig.json").value_or(""), nullptr, false);
    if (packaged.is_object())
        for (const nlohmann::json& pack : packaged["AllNormalAssets"])
            shipped[pack.value("AssetName", "")] = pack.value("AssetVer", "");
    for (const nlohmann::json& pack : installed["AllNormalAssets"]) {
        std::string name = pack.value("AssetName", "");
        std::string version = pack.value("AssetVer", "");
        fs::path folder = world.Data() / name;
        if (!fs::is_directory(folder)) {
            if (shipped.count(name) == 0 || shipped[name] != version)
                problems.push_back("pack " + name + " " + version + " has no folder and the package does not ship it");
            continue;
        }
        for (const nlohmann::json& file : pack["MD5Codes"]) {
            fs::path onDisk = folder / file.value("fileName", "");
            if (!fs::is_regular_file(onDisk))
                problems.push_back("pack " + name + " " + version + ": " + file.value("fileName", "") + " is missing");
            else if (BlackBox::Md5OfFile(onDisk) != file.value("md5Code", ""))
                problems.push_back("pack " + name + " " + version + ": " + file.value("fileName", "") +
                                   " has another MD5");
        }
    }
    return problems;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += "\n  " + line;
    return text;
}

// The release on trial in the trial record: its "sha256" and
// "releaseNumber", at the record's top or in its "release".
nlohmann::json TrialRelease(const nlohmann::json& trial) {
    if (trial.contains("release") && trial["release"].is_object()) return trial["release"];
    return trial;
}

// The report (or any JSON) as an object; an empty one when it is none.
nlohmann::json AsObject(const nlohmann::json& json) { return json.is_object() ? json : nlohmann::json::object(); }

// The stage of that name that the report holds once; an empty object
// otherwise.
nlohmann::json OnlyStage(const nlohmann::json& report, const std::string& name) {
    std::vector<nlohmann::json> stages = Stages(report, name);
    return stages.size() == 1 && stages[0].is_object() ? stages[0] : nlohmann::json::object();
}

// The demo's version 2 installed, and releases after it made from its
// description: GameVer "1.0.<n-1>", VersionAccumulate n.
struct StagedInstall : ::testing::Test {
    DemoWorld world;

    void SetUp() override {
        ASSERT_TRUE(world.StartServer());
        world.SetSetting("stagedInstall", true);
        ASSERT_TRUE(world.MakeRelease("v1", world.Content() / "release-v1.json"));
        ASSERT_TRUE(world.MakeRelease("v2", world.Content() / "release-v2.json"));
        world.InstallPackage("v1");
    }

    static std::string ReleaseText(int accumulate) {
        return "release 1.0." + std::to_string(accumulate - 1) + " (" + std::to_string(accumulate) + ")";
    }

    // Release `accumulate` with these packs (the description's "Packs").
    bool MakeNext(const std::string& name, int accumulate, const nlohmann::json& packs,
                  const std::vector<std::string>& extraArguments = {}) {
        nlohmann::json top = {{"GameVer", "1.0." + std::to_string(accumulate - 1)},
                              {"GameVerInnerCode", 99 + accumulate},
                              {"VersionAccumulate", accumulate},
                              {"HotUpdateVersion", accumulate},
                              {"Packs", packs}};
        return world.MakeRelease(name, world.EditDescription("release-v2.json", name, top.dump()), extraArguments);
    }

    // Version 2's packs with the code and entry packs of these folders.
    static nlohmann::json PacksWith(const std::string& codeVersion, const std::string& codeFolder,
                                    const std::string& entryVersion, const std::string& entryFolder) {
        return nlohmann::json::array({
            {{"AssetName", "HotUpdateDlls"}, {"AssetVer", codeVersion}, {"Folder", codeFolder}, {"InPackage", true}},
            {{"AssetName", "NormalAsset"}, {"AssetVer", entryVersion}, {"Folder", entryFolder}, {"InPackage", true}},
            {{"AssetName", "Music"}, {"AssetVer", "1"}, {"Folder", "v1/Music"}, {"InPackage", true}},
            {{"AssetName", "Voices"}, {"AssetVer", "1"}, {"Folder", "v2/Voices"}, {"InPackage", true}},
        });
    }

    // A good release `accumulate`: its own entry pack (content version
    // `accumulate`, with the extra game fields) beside version 2's code.
    bool MakeGood(const std::string& name, int accumulate, const nlohmann::json& gameFields = nlohmann::json::object(),
                  const std::vector<std::string>& extraArguments = {}) {
        nlohmann::json fields = gameFields;
        fields["contentVersion"] = std::to_string(accumulate);
        world.WriteEntryBundle(name + "/NormalAsset", fields);
        return MakeNext(name, accumulate,
                        PacksWith("2", "v2/HotUpdateDlls", std::to_string(accumulate), name + "/NormalAsset"),
                        extraArguments);
    }

    bool InstalledIs(const std::string& release) {
        return ConfigOf(world.Data() / "HotUpdateConfig.json") ==
               ConfigOf(world.Release(release) / "HotUpdateConfig.json");
    }

    std::string ServedSha256(const std::string& release) {
        return Sha256Hex(ReadText(world.Release(release) / "HotUpdateConfig.json"));
    }

    // The game of that content version ran and ended the launch with 0.
    void ExpectStarted(const LaunchResult& result, const std::string& contentVersion) {
        EXPECT_EQ(result.exitCode, 0) << result.log;
        EXPECT_EQ(CountLines(result.log, kGameStart), 1) << result.log;
        EXPECT_EQ(CountLines(result.log, ContentVersionLine(contentVersion)), 1) << result.log;
        EXPECT_EQ(AsObject(result.report).value("outcome", ""), "game ended") << result.report.dump(2);
    }

    // The launch ran the release's game to its end and made it healthy:
    // nothing of the release before it is kept.
    void InstallHealthy(const std::string& release, const std::string& contentVersion) {
        world.Serve(release);
        LaunchResult result = world.Launch();
        ExpectStarted(result, contentVersion);
        EXPECT_TRUE(InstalledIs(release)) << result.log;
        EXPECT_FALSE(HasEntries(world.Data() / "Previous")) << result.log;
        EXPECT_EQ(Joined(InstalledReleaseProblems(world)), "");
    }

    std::vector<nlohmann::json> FailedReleases() {
        nlohmann::json record = ReadJson(world.Data() / "FailedReleases.json");
        std::vector<nlohmann::json> releases;
        if (record.is_object() && record["releases"].is_array())
            for (const nlohmann::json& release : record["releases"]) releases.push_back(AsObject(release));
        return releases;
    }

    void ExpectRecordedAsFailed(const std::string& release, const std::string& why) {
        std::vector<nlohmann::json> failed = FailedReleases();
        ASSERT_EQ(failed.size(), 1u) << ReadText(world.Data() / "FailedReleases.json") << why;
        EXPECT_EQ(failed[0].value("sha256", ""), ServedSha256(release)) << failed[0].dump();
        EXPECT_FALSE(failed[0].value("reason", "").empty()) << failed[0].dump();
        EXPECT_TRUE(std::regex_search(failed[0].value("time", ""), std::regex(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")))
            << failed[0].dump();
        EXPECT_TRUE(failed[0].value("releaseNumber", nlohmann::json()).is_null())
            << "an unsigned release has no number: " << failed[0].dump();
    }

    // The service still names the failed release: the installed one starts,
    // and not one archive is requested.
    void ExpectStaysOn(const LaunchResult& result, int failedAccumulate, const std::string& installedText,
                       const std::string& contentVersion) {
        ExpectStarted(result, contentVersion);
        EXPECT_EQ(DownloadedPacks(result.report), Packs{}) << result.report.dump(2);
        EXPECT_EQ(CountLines(result.log, "[GameEntry]: " + ReleaseText(failedAccumulate) +
                                             " failed on this device; staying on " + installedText),
                  1)
            << result.log;
        nlohmann::json skipped = OnlyStage(result.report, "failed_release");
        EXPECT_EQ(skipped.value("outcome", ""), "skipped") << result.report.dump(2);
        EXPECT_TRUE(AsObject(result.report).value("dialogs", nlohmann::json::array()).empty()) << result.report.dump(2);
    }
};

// --- a hand-over that fails -------------------------------------------------

struct HandOverFault {
    const char* name;
    // The release installed before: "v1" (run from the package) or "v2"
    // (downloaded into the data folder); "" for a device whose first launch
    // meets the bad release.
    const char* base;
    // Makes the bad release 3's code and entry packs in the content copy;
    // the packs of its description.
    nlohmann::json (*make)(DemoWorld& world);
};

void PrintTo(const HandOverFault& c, std::ostream* out) { *out << c.name; }

nlohmann::json BrokenModule(DemoWorld& world) {
    world.WriteBrokenCodeFolder("bad/HotUpdateDlls");
    world.WriteEntryBundle("bad/NormalAsset", {{"contentVersion", "3"}});
    return StagedInstall::PacksWith("3", "bad/HotUpdateDlls", "3", "bad/NormalAsset");
}

const HandOverFault kHandOverFaults[] = {
    {"ACodeModuleThatDoesNotLoadOverADownloadedRelease", "v2", BrokenModule},
    {"ACodeModuleThatDoesNotLoadOverThePackagesRelease", "v1", BrokenModule},
    {"ACodeModuleThatDoesNotLoadOnAFreshDevice", "", BrokenModule},
    {"AnEntryBundleWithoutGameStart", "v2",
     [](DemoWorld& world) {
         world.WriteEntryBundle("bad/NormalAsset", {{"contentVersion", "3"}}, false);
         return StagedInstall::PacksWith("2", "v2/HotUpdateDlls", "3", "bad/NormalAsset");
     }},
};

struct HandOverFailure : StagedInstall, ::testing::WithParamInterface<HandOverFault> {};

TEST_P(HandOverFailure, RollsBackInTheSameLaunchAndIsNeverInstalledAgainButANewerReleaseIs) {
    const HandOverFault& c = GetParam();
    std::string base = *c.base ? c.base : "v1";
    std::string baseText = base == "v2" ? ReleaseText(2) : ReleaseText(1);
    std::string baseContent = base == "v2" ? "2" : "1";
    if (*c.base) InstallHealthy(base, baseContent);
    ASSERT_TRUE(MakeNext("bad", 3, c.make(world)));
    world.Serve("bad");

    LaunchResult bad = world.Launch();
    SCOPED_TRACE(bad.log);
    // The previous release reached "GameStart" in the same launch.
    ExpectStarted(bad, baseContent);
    EXPECT_EQ(CountLines(bad.log, "[GameEntry]: switched to " + ReleaseText(3)), 1);
    EXPECT_EQ(CountLines(bad.log, "[GameEntry]: rolled back from " + ReleaseText(3) + " to " + baseText + ": "), 1);
    nlohmann::json rollback = OnlyStage(bad.report, "rollback");
    EXPECT_EQ(rollback.value("outcome", ""), "rolled back") << bad.report.dump(2);
    EXPECT_FALSE(rollback.value("detail", "").empty()) << rollback.dump();
    // The two releases, whatever form the report gives them.
    EXPECT_NE(rollback["from"].dump().find("1.0.2"), std::string::npos) << rollback.dump();
    EXPECT_NE(rollback["to"].dump().find(base == "v2" ? "1.0.1" : "1.0.0"), std::string::npos) << rollback.dump();
    // A device that held no configuration of its own before runs from the
    // package again, with or without one.
    bool fresh = *c.base == '\0' && !fs::exists(world.Data() / "HotUpdateConfig.json");
    if (!fresh) {
        EXPECT_TRUE(InstalledIs(base));
        EXPECT_EQ(Joined(InstalledReleaseProblems(world)), "");
    }
    for (const char* pack : {"HotUpdateDlls", "NormalAsset"})
        if (base == "v1") EXPECT_FALSE(fs::exists(world.Data() / pack)) << pack << " of the failed release stays";
    EXPECT_FALSE(HasEntries(world.Data() / "Previous"));
    EXPECT_FALSE(fs::exists(world.Data() / "Staging" / "switch.json"));
    ExpectRecordedAsFailed("bad", bad.log);

    LaunchResult again = world.Launch();
    ExpectStaysOn(again, 3, baseText, baseContent);
    if (!fresh) EXPECT_TRUE(InstalledIs(base));
    EXPECT_EQ(FailedReleases().size(), 1u);

    ASSERT_TRUE(MakeGood("v4", 4));
    world.Serve("v4");
    LaunchResult newer = world.Launch();
    ExpectStarted(newer, "4");
    EXPECT_EQ(CountLines(newer.log, "[GameEntry]: switched to " + ReleaseText(4)), 1) << newer.log;
    EXPECT_EQ(CountLines(newer.log, "[GameEntry]: " + ReleaseText(4) + " is healthy"), 1) << newer.log;
    EXPECT_TRUE(InstalledIs("v4"));
    EXPECT_EQ(Joined(InstalledReleaseProblems(world)), "");
    EXPECT_FALSE(HasEntries(world.Data() / "Previous"));
}

INSTANTIATE_TEST_SUITE_P(E2e, HandOverFailure, ::testing::ValuesIn(kHandOverFaults),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// --- launches that end before the release is healthy ------------------------

struct FailedStartCase {
    const char* name;
    int rollbackAfter;   // 0: the default (2)
    const char* fields;  // the game's fields in release 3's entry bundle
    bool killWhilePlaying;
    int exitCode;  // of each failed start
};

void PrintTo(const FailedStartCase& c, std::ostream* out) { *out << c.name; }

const FailedStartCase kFailedStarts[] = {
    {"AGameThatAbortsAtItsFirstFrame", 0, R"({"crashAtStart": "1"})", false, 128 + SIGABRT},
    {"AGameThatAbortsWithOneFailedStartAllowed", 1, R"({"crashAtStart": "1"})", false, 128 + SIGABRT},
    {"AGameThatEndsBeforeItIsHealthy", 3, R"({"skipHealthy": "1"})", false, 0},
    {"AGameKilledWhilePlaying", 2, R"({"skipHealthy": "1", "playSeconds": "60"})", true, 128 + SIGKILL},
};

struct FailedStarts : StagedInstall, ::testing::WithParamInterface<FailedStartCase> {};

TEST_P(FailedStarts, RollBackAtTheLaunchAfterTheLastAllowedOneAndThePreviousReleaseStarts) {
    const FailedStartCase& c = GetParam();
    int allowed = c.rollbackAfter == 0 ? 2 : c.rollbackAfter;
    if (c.rollbackAfter != 0) world.SetSetting("rollbackAfterFailedStarts", c.rollbackAfter);
    InstallHealthy("v2", "2");
    ASSERT_TRUE(MakeGood("v3", 3, nlohmann::json::parse(c.fields)));
    world.Serve("v3");

    for (int start = 1; start <= allowed; ++start) {
        SCOPED_TRACE("failed start " + std::to_string(start));
        LaunchResult failed;
        if (c.killWhilePlaying) {
            auto launch = world.StartLaunch();
            bool playing = false;
            for (int i = 0; i < 1200 && !playing; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
                playing = CountLines(world.LastLog(), kGameStart) > 0;
            }
            ASSERT_TRUE(playing) << world.LastLog();
            launch->Signal(SIGKILL);
            failed.exitCode = launch->Wait(10);
            failed.log = world.LastLog();
        } else {
            failed = world.Launch();
        }
        EXPECT_EQ(failed.exitCode, c.exitCode) << failed.log;
        EXPECT_EQ(CountLines(failed.log, kGameStart + "星港物语 " + ContentVersionLine("3")), 1) << failed.log;
        EXPECT_EQ(CountLines(failed.log, "[GameEntry]: switched to " + ReleaseText(3)), start == 1 ? 1 : 0)
            << failed.log;
        EXPECT_EQ(CountLines(failed.log, "rolled back"), 0) << failed.log;
        EXPECT_TRUE(InstalledIs("v3"));
        nlohmann::json trial = ReadJson(world.Data() / "Previous" / "trial.json");
        EXPECT_EQ(trial.value("starts", 0), start) << trial.dump();
        EXPECT_EQ(TrialRelease(trial).value("sha256", ""), ServedSha256("v3")) << trial.dump();
        EXPECT_TRUE(ConfigOf(world.Data() / "Previous" / "HotUpdateConfig.json") ==
                    ConfigOf(world.Release("v2") / "HotUpdateConfig.json"));
    }

    LaunchResult back = world.Launch();
    SCOPED_TRACE(back.log);
    EXPECT_EQ(CountLines(back.log, "[GameEntry]: rolled back from " + ReleaseText(3) + " to " + ReleaseText(2) + ": " +
                                       std::to_string(allowed) + " launch"),
              1);
    EXPECT_EQ(CountLines(back.log, "ended before the release was healthy"), 1);
    ExpectStaysOn(back, 3, ReleaseText(2), "2");
    EXPECT_EQ(OnlyStage(back.report, "rollback").value("outcome", ""), "rolled back") << back.report.dump(2);
    EXPECT_TRUE(InstalledIs("v2"));
    EXPECT_EQ(Joined(InstalledReleaseProblems(world)), "");
    EXPECT_FALSE(HasEntries(world.Data() / "Previous"));
    ExpectRecordedAsFailed("v3", back.log);
}

INSTANTIATE_TEST_SUITE_P(E2e, FailedStarts, ::testing::ValuesIn(kFailedStarts),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// --- a healthy release ------------------------------------------------------

TEST_F(StagedInstall, TheSignedFloorRisesOnlyOnceTheReleaseIsHealthyAndThenThePreviousOneIsRemoved) {
    fs::path keys = world.Root() / "keys";
    {
        TestSupport::ChildProcess keygen(
            {.arguments = {(fs::path(LAUNCHER_BIN_DIR) / "launcher-pack").string(), "keygen", "--out", keys.string()},
             .error = TestSupport::Stream::SameAsOutput()});
        ASSERT_EQ(keygen.Wait(60), 0) << keygen.Output();
    }
    std::string publicKey = ReadText(keys / "release-signing.pub");
    while (!publicKey.empty() && publicKey.back() == '\n') publicKey.pop_back();
    world.SetSetting("releasePublicKeys", nlohmann::json::array({publicKey}));
    world.SetSetting("rollbackAfterFailedStarts", 5);
    auto signedAs = [&](int number) {
        return std::vector<std::string>{"--signing-key", (keys / "release-signing.key").string(), "--release-number",
                                        std::to_string(number)};
    };
    auto floor = [&] { return ReadJson(world.Data() / "HotUpdateRelease.json").value("releaseNumber", int64_t{-1}); };

    // Version 2 as release 2: the game marks it healthy once it may play.
    ASSERT_TRUE(world.MakeRelease("s2", world.Content() / "release-v2.json", signedAs(2)));
    world.Serve("s2");
    LaunchResult second = world.Launch();
    ExpectStarted(second, "2");
    EXPECT_EQ(CountLines(second.log, "[GameEntry]: switched to release 2"), 1) << second.log;
    EXPECT_EQ(CountLines(second.log, "[GameEntry]: release 2 is healthy"), 1) << second.log;
    EXPECT_EQ(floor(), 2);
    EXPECT_FALSE(HasEntries(world.Data() / "Previous"));
    EXPECT_FALSE(HasEntries(world.Data() / "Staging"));
    for (const nlohmann::json& staging : Stages(second.report, "staging"))
        EXPECT_EQ(staging.value("outcome", ""), "ok") << staging.dump();
    EXPECT_FALSE(Stages(second.report, "staging").empty()) << second.report.dump(2);
    EXPECT_EQ(OnlyStage(second.report, "switch").value("outcome", ""), "ok") << second.report.dump(2);
    EXPECT_EQ(OnlyStage(second.report, "trial").value("outcome", ""), "healthy") << second.report.dump(2);

    // Release 3's game plays three seconds and never says it is healthy.
    ASSERT_TRUE(MakeGood("s3", 3, {{"skipHealthy", "1"}, {"playSeconds", "3"}}, signedAs(3)));
    world.Serve("s3");
    LaunchResult onTrial = world.Launch();
    ExpectStarted(onTrial, "3");
    EXPECT_EQ(CountLines(onTrial.log, "is healthy"), 0) << onTrial.log;
    EXPECT_TRUE(InstalledIs("s3"));
    EXPECT_EQ(floor(), 2) << "raised while on trial";
    nlohmann::json trial = ReadJson(world.Data() / "Previous" / "trial.json");
    EXPECT_EQ(TrialRelease(trial).value("releaseNumber", 0), 3) << trial.dump();
    EXPECT_EQ(trial.value("starts", 0), 1) << trial.dump();
    EXPECT_EQ(TrialRelease(trial).value("sha256", ""), ServedSha256("s3")) << trial.dump();
    EXPECT_TRUE(ConfigOf(world.Data() / "Previous" / "HotUpdateConfig.json") ==
                ConfigOf(world.Release("s2") / "HotUpdateConfig.json"));
    EXPECT_TRUE(fs::is_directory(world.Data() / "Previous" / "NormalAsset"));

    // Killed while it plays: still on trial.
    {
        auto launch = world.StartLaunch();
        bool started = false;
        for (int i = 0; i < 1200 && !started; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            started = CountLines(world.LastLog(), kGameStart) > 0;
        }
        ASSERT_TRUE(started) << world.LastLog();
        launch->Signal(SIGKILL);
        launch->Wait(10);
    }
    EXPECT_EQ(floor(), 2) << "raised while on trial";
    EXPECT_EQ(ReadJson(world.Data() / "Previous" / "trial.json").value("starts", 0), 2);

    // A second of play makes it healthy.
    world.SetSetting("healthyAfterSeconds", 1);
    LaunchResult healthy = world.Launch();
    ExpectStarted(healthy, "3");
    EXPECT_EQ(CountLines(healthy.log, "[GameEntry]: release 3 is healthy"), 1) << healthy.log;
    EXPECT_EQ(floor(), 3);
    EXPECT_FALSE(HasEntries(world.Data() / "Previous"));
    EXPECT_EQ(OnlyStage(healthy.report, "trial").value("outcome", ""), "healthy") << healthy.report.dump(2);
    EXPECT_TRUE(InstalledIs("s3"));
    EXPECT_EQ(Joined(InstalledReleaseProblems(world)), "");

    // Killed between the floor and the removal of the previous release: the
    // next launch keeps release 4 and ends its trial.
    ASSERT_TRUE(MakeGood("s4", 4, nlohmann::json::object(), signedAs(4)));
    world.Serve("s4");
    world.environment = {"LAUNCHER_CRASH_AT=healthy.floor"};
    LaunchResult killed = world.Launch();
    world.environment.clear();
    EXPECT_EQ(killed.exitCode, 128 + SIGKILL) << killed.log;
    EXPECT_EQ(floor(), 4);
    LaunchResult after = world.Launch();
    ExpectStarted(after, "4");
    EXPECT_EQ(DownloadedPacks(after.report), Packs{}) << after.report.dump(2);
    EXPECT_EQ(CountLines(after.log, "rolled back"), 0) << after.log;
    EXPECT_TRUE(InstalledIs("s4"));
    EXPECT_EQ(floor(), 4);
    EXPECT_FALSE(HasEntries(world.Data() / "Previous"));
    EXPECT_EQ(Joined(InstalledReleaseProblems(world)), "");
}

// --- kill -9 across staging and the switch ----------------------------------

// The number of seeded kills; the default keeps the test short on two cores.
int KillPoints() {
    const char* knob = std::getenv("LAUNCHER_STAGED_KILL_POINTS");
    int points = knob ? std::atoi(knob) : 0;
    return points > 0 ? points : 6;
}

struct KillPoint {
    std::string crashAt;  // LAUNCHER_CRASH_AT; empty: killed by the test
    int delayMs = 0;      // after the launch began to download, when killed by the test
    bool entryLevel = false;
    std::string Describe() const {
        return (crashAt.empty() ? "killed " + std::to_string(delayMs) + " ms into the downloads" : crashAt) +
               (entryLevel ? ", entry-level updates" : "");
    }
};

std::vector<KillPoint> SeededKillPoints(int count) {
    // The kinds of point first (an empty name: a kill by the test), then
    // seeded ones.
    std::vector<std::string> fixed = {"staging.file:3", "switch.journal", "switch.move:4", "switch.config",  "",
                                      "staging.pack:1", "switch.move:1",  "switch.trial",  "staging.file:12"};
    std::vector<KillPoint> points;
    std::mt19937 seeded(20270104);
    for (int i = 0; i < count; ++i) {
        KillPoint point;
        point.entryLevel = i % 2 == 1;
        if (i < static_cast<int>(fixed.size())) {
            point.crashAt = fixed[static_cast<size_t>(i)];
            if (point.crashAt.empty()) point.delayMs = std::uniform_int_distribution<int>(0, 2500)(seeded);
        } else if (seeded() % 4 == 0) {
            point.delayMs = std::uniform_int_distribution<int>(0, 2500)(seeded);
        } else {
            switch (seeded() % 6) {
                case 0: point.crashAt = "staging.file:" + std::to_string(1 + seeded() % 40); break;
                case 1: point.crashAt = "staging.pack:" + std::to_string(1 + seeded() % 3); break;
                case 2: point.crashAt = "switch.journal"; break;
                case 3: point.crashAt = "switch.move:" + std::to_string(1 + seeded() % 8); break;
                case 4: point.crashAt = "switch.trial"; break;
                default: point.crashAt = "switch.config"; break;
            }
        }
        // Files are linked or copied into a stage by entry-level updates.
        if (point.crashAt.starts_with("staging.file")) point.entryLevel = true;
        points.push_back(point);
    }
    return points;
}

// Release "a": version 2 with a pack "Sounds" of 30 files in its folder.
// Release "b" changes the code, the entry pack and three of Sounds' files
// (adds one, drops one), keeps Music and drops Voices.
struct KilledSwitch : StagedInstall {
    void SetUp() override {
        StagedInstall::SetUp();
        if (HasFatalFailure()) return;
        for (int i = 0; i < 30; ++i) {
            std::string name = "s" + std::to_string(i) + ".bin";
            TestSupport::WriteFile(world.Content() / "a" / "Sounds" / name, Noise(40000 + 101 * i, i));
            if (i == 9) continue;
            TestSupport::WriteFile(world.Content() / "b" / "Sounds" / name,
                                   i % 10 == 3 ? Noise(42000, 500 + i) : Noise(40000 + 101 * i, i));
        }
        TestSupport::WriteFile(world.Content() / "b" / "Sounds" / "added.bin", Noise(30000, 999));
        fs::copy(world.Content() / "HotUpdateDlls", world.Content() / "b" / "HotUpdateDlls",
                 fs::copy_options::recursive);
        world.WriteEntryBundle("b/NormalAsset", {{"contentVersion", "4"}});
        nlohmann::json a = PacksWith("2", "v2/HotUpdateDlls", "2", "v2/NormalAsset");
        a.push_back({{"AssetName", "Sounds"}, {"AssetVer", "1"}, {"Folder", "a/Sounds"}});
        nlohmann::json b = nlohmann::json::array({
            {{"AssetName", "HotUpdateDlls"}, {"AssetVer", "4"}, {"Folder", "b/HotUpdateDlls"}, {"InPackage", true}},
            {{"AssetName", "NormalAsset"}, {"AssetVer", "4"}, {"Folder", "b/NormalAsset"}, {"InPackage", true}},
            {{"AssetName", "Music"}, {"AssetVer", "1"}, {"Folder", "v1/Music"}, {"InPackage", true}},
            {{"AssetName", "Sounds"}, {"AssetVer", "2"}, {"Folder", "b/Sounds"}},
        });
        ASSERT_TRUE(MakeNext("a", 3, a));
        ASSERT_TRUE(MakeNext("b", 4, b));
    }
};

TEST_F(KilledSwitch, AKillAtAnyPointOfStagingOrTheSwitchLeavesOneWholeReleaseThatAnOfflineLaunchFinds) {
    InstallHealthy("a", "2");
    ASSERT_TRUE(fs::is_directory(world.Data() / "Sounds"));
    fs::path snapshot = world.Root() / "installed-a";
    fs::copy(world.Data(), snapshot, fs::copy_options::recursive);

    std::map<std::string, int> held;
    std::string notReached;
    for (const KillPoint& point : SeededKillPoints(KillPoints())) {
        SCOPED_TRACE(point.Describe());
        fs::remove_all(world.Data());
        fs::copy(snapshot, world.Data(), fs::copy_options::recursive);
        world.SetSetting("entryLevelUpdates", point.entryLevel);
        world.Serve("b");
        std::optional<int> killedExit;
        if (point.crashAt.empty()) {
            ASSERT_TRUE(world.StartServer({"--bytes-per-second", "800000"}));
            auto launch = world.StartLaunch();
            bool downloading = false;
            for (int i = 0; i < 1200 && !downloading; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                downloading = CountLines(world.LastLog(), "检测磁盘空间状态") > 0;
            }
            ASSERT_TRUE(downloading) << world.LastLog();
            std::this_thread::sleep_for(std::chrono::milliseconds(point.delayMs));
            launch->Signal(SIGKILL);
            killedExit = launch->Wait(10);
        } else {
            ASSERT_TRUE(world.StartServer());
            world.environment = {"LAUNCHER_CRASH_AT=" + point.crashAt};
            killedExit = world.Launch().exitCode;
            world.environment.clear();
        }
        std::string killedLog = world.LastLog();
        bool killed = killedExit == 128 + SIGKILL;
        // A point the launch never reached lets it run to the game.
        if (!killed) EXPECT_EQ(killedExit, 0) << killedLog;
        // Whether the kill came once the switch had begun: a journal, or the
        // new configuration, or the line that says it is done.
        bool switchBegun = !killed || CountLines(killedLog, "[GameEntry]: switched to") > 0 ||
                           fs::exists(world.Data() / "Staging" / "switch.json") || InstalledIs("b");

        world.StopServer();
        LaunchResult offline = world.LaunchAnswering({"取消"}, 30);
        EXPECT_EQ(offline.exitCode, 10) << offline.log;
        EXPECT_FALSE(fs::exists(world.Data() / "Staging" / "switch.json")) << offline.log;
        std::vector<std::string> problems = InstalledReleaseProblems(world);
        EXPECT_EQ(Joined(problems), "") << "killed:\n" << killedLog << "\nrelaunched:\n" << offline.log;
        bool a = InstalledIs("a"), b = InstalledIs("b");
        EXPECT_TRUE(a || b) << "the installed configuration is neither release";
        // A journal names complete stages only: the switch is finished.
        if (killed && point.crashAt.starts_with("switch.")) {
            EXPECT_TRUE(b) << offline.log;
            EXPECT_EQ(CountLines(offline.log, "[GameEntry]: finished an interrupted switch"), 1) << offline.log;
            EXPECT_EQ(OnlyStage(offline.report, "switch").value("outcome", ""), "finished") << offline.report.dump(2);
        }
        if (killed && point.crashAt.starts_with("staging."))
            EXPECT_EQ(CountLines(offline.log, "an interrupted switch"), 0) << offline.log;
        if (!switchBegun) EXPECT_TRUE(a) << offline.log;
        ++held[a ? "a" : b ? "b" : "neither"];
        if (!killed) notReached += " " + point.Describe() + ";";
        if (HasFailure()) break;
    }
    std::cout << "[kill points] " << KillPoints() << " points: release a held " << held["a"] << ", release b held "
              << held["b"] << ", neither " << held["neither"]
              << "; not reached (the launch ran to the game):" << (notReached.empty() ? " none" : notReached)
              << std::endl;
}

// Killed in the middle of a rollback: the relaunch holds one whole release,
// and once the network is back the good one starts.
TEST_F(KilledSwitch, AKillDuringARollbackLeavesOneWholeRelease) {
    InstallHealthy("a", "2");
    world.WriteBrokenCodeFolder("bad/HotUpdateDlls");
    nlohmann::json bad = ReadJson(world.Root() / "b.json")["Packs"];
    bad[0] = {{"AssetName", "HotUpdateDlls"}, {"AssetVer", "5"}, {"Folder", "bad/HotUpdateDlls"}, {"InPackage", true}};
    ASSERT_TRUE(MakeNext("bad", 5, bad));
    fs::path snapshot = world.Root() / "installed-a";
    fs::copy(world.Data(), snapshot, fs::copy_options::recursive);
    for (int move : {1, 3}) {
        SCOPED_TRACE("rollback.move:" + std::to_string(move));
        fs::remove_all(world.Data());
        fs::copy(snapshot, world.Data(), fs::copy_options::recursive);
        ASSERT_TRUE(world.StartServer());
        world.Serve("bad");
        world.environment = {"LAUNCHER_CRASH_AT=rollback.move:" + std::to_string(move)};
        LaunchResult killed = world.Launch();
        world.environment.clear();
        EXPECT_TRUE(killed.exitCode == 128 + SIGKILL || killed.exitCode == 0) << killed.log;

        world.StopServer();
        LaunchResult offline = world.LaunchAnswering({"取消"}, 30);
        EXPECT_EQ(offline.exitCode, 10) << offline.log;
        EXPECT_EQ(Joined(InstalledReleaseProblems(world)), "") << killed.log << offline.log;
        EXPECT_TRUE(InstalledIs("a") || InstalledIs("bad"));

        ASSERT_TRUE(world.StartServer());
        LaunchResult online = world.Launch();
        ExpectStarted(online, "2");
        EXPECT_TRUE(InstalledIs("a")) << online.log;
        EXPECT_EQ(Joined(InstalledReleaseProblems(world)), "");
        if (HasFailure()) break;
    }
}

// --- refused writes -----------------------------------------------------------

// A tmpfs mounted on a folder for one test (root only; the test skips
// otherwise), unmounted when the object goes.
class Tmpfs {
public:
    Tmpfs(fs::path folder, const std::string& size) : path(std::move(folder)) {
        fs::create_directories(path);
        std::string options = "size=" + size + ",mode=0755";
        if (::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0)
            mounted = true;
        else
            error = std::strerror(errno);
    }
    ~Tmpfs() {
        if (mounted) ::umount2(path.c_str(), MNT_DETACH);
    }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;
    bool Mounted() const { return mounted; }
    const std::string& Error() const { return error; }
    // Fills the disk with a file outside the data folder's own entries until
    // only about `leave` bytes are free.
    void FillLeaving(uint64_t leave) {
        std::ofstream filler(path / "filler.bin", std::ios::binary | std::ios::app);
        std::string block(4096, 'F');
        while (FreeBytes() > leave + block.size() && filler.write(block.data(), std::streamsize(block.size())))
            filler.flush();
    }
    void RemoveFiller() { fs::remove(path / "filler.bin"); }

private:
    uint64_t FreeBytes() const {
        struct statvfs info {};
        ::statvfs(path.c_str(), &info);
        return uint64_t(info.f_bavail) * info.f_frsize;
    }
    fs::path path;
    bool mounted = false;
    std::string error;
};

TEST_F(StagedInstall, AFullDiskWhileStagingLeavesTheInstalledReleaseUntouchedAndItStillStarts) {
    Tmpfs disk(world.Data(), "32m");
    if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs on the data folder: " << disk.Error();
    InstallHealthy("v2", "2");
    std::map<std::string, std::string> installedVoices = TestSupport::FilesBelow(world.Data() / "Voices");
    std::map<std::string, std::string> installedCode = TestSupport::FilesBelow(world.Data() / "HotUpdateDlls");
    // Release 3: 3 MiB of Voices that pack into a few KB: the archives fit
    // on the disk, their content does not.
    TestSupport::WriteFile(world.Content() / "big" / "Voices" / "greeting.txt", std::string(3 << 20, 'g'));
    // And 200 KB that do not pack, which take two seconds to arrive.
    world.AddNoise("big/Voices/noise.bin", 200 * 1000);
    fs::copy(world.Content() / "HotUpdateDlls", world.Content() / "big" / "HotUpdateDlls", fs::copy_options::recursive);
    nlohmann::json packs = PacksWith("3", "big/HotUpdateDlls", "2", "v2/NormalAsset");
    packs[3] = {{"AssetName", "Voices"}, {"AssetVer", "3"}, {"Folder", "big/Voices"}, {"InPackage", true}};
    ASSERT_TRUE(MakeNext("big", 3, packs));
    world.Serve("big");
    // Slow enough to fill the disk between the disk test and the unpacking.
    ASSERT_TRUE(world.StartServer({"--bytes-per-second", "100000"}));
    LaunchResult full;
    {
        auto launch = world.StartLaunch();
        bool planned = false;
        for (int i = 0; i < 2000 && !planned; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            planned = CountLines(world.LastLog(), "检测磁盘空间状态") > 0;
        }
        disk.FillLeaving(700 * 1024);
        full.exitCode = launch->Wait(90);
        full.log = world.LastLog();
        full.report = ReadJson(world.ReportPath());
        ASSERT_TRUE(planned) << full.log;
    }
    SCOPED_TRACE(full.log);
    EXPECT_EQ(full.exitCode, 10);
    bool diskDialog = false;
    for (const nlohmann::json& dialog : AsObject(full.report).value("dialogs", nlohmann::json::array()))
        diskDialog = diskDialog || dialog.value("content", "") == kDiskDialog;
    EXPECT_TRUE(diskDialog) << full.report.dump(2);
    EXPECT_TRUE(InstalledIs("v2"));
    EXPECT_EQ(Joined(InstalledReleaseProblems(world)), "");
    EXPECT_TRUE(TestSupport::FilesBelow(world.Data() / "Voices") == installedVoices);
    EXPECT_TRUE(TestSupport::FilesBelow(world.Data() / "HotUpdateDlls") == installedCode);

    disk.RemoveFiller();
    ASSERT_TRUE(world.StartServer());
    world.Serve("v2");
    LaunchResult again = world.Launch();
    ExpectStarted(again, "2");
    EXPECT_EQ(DownloadedPacks(again.report), Packs{}) << again.report.dump(2);
    EXPECT_TRUE(InstalledIs("v2"));
}

constexpr fs::perms kReadOnlyFolder = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;

struct RefusedPreviousCase {
    const char* name;
    // Leaves something in the way at "Previous" in the data folder.
    void (*block)(const fs::path& previous);
    bool needsBindingPermissions;
    // The launcher cannot clear it: the refused-write stop. Else it clears
    // it (a name of its own) and installs.
    bool refused;
};

void PrintTo(const RefusedPreviousCase& c, std::ostream* out) { *out << c.name; }

const RefusedPreviousCase kRefusedPrevious[] = {
    {"AReadOnlyFolder",
     [](const fs::path& previous) {
         TestSupport::WriteFile(previous / "Voices" / "left.txt", "left by another user\n");
         fs::permissions(previous, kReadOnlyFolder);
     },
     true, true},
    {"AFile", [](const fs::path& previous) { TestSupport::WriteFile(previous, "not a folder\n"); }, false, false},
};

struct RefusedPrevious : StagedInstall, ::testing::WithParamInterface<RefusedPreviousCase> {};

TEST_P(RefusedPrevious, StopsAtTheRefusedWriteWithTheInstalledReleaseWholeOrClearsItsOwnName) {
    const RefusedPreviousCase& c = GetParam();
    if (c.needsBindingPermissions && ::geteuid() == 0) {
        fs::path setpriv = TestSupport::FindProgram("setpriv");
        if (setpriv.empty()) GTEST_SKIP() << "running as root, and setpriv (util-linux) is missing";
        // Root without any capability, bound by the permission bits.
        world.launchPrefix = {setpriv.string(), "--bounding-set=-all", "--inh-caps=-all", "--"};
    }
    InstallHealthy("v2", "2");
    ASSERT_TRUE(MakeGood("v3", 3));
    world.Serve("v3");
    fs::path previous = world.Data() / "Previous";
    c.block(previous);
    struct Writable {
        fs::path folder;
        ~Writable() {
            std::error_code ignored;
            if (fs::is_directory(folder, ignored)) fs::permissions(folder, fs::perms::owner_all, ignored);
        }
    } writable{previous};

    LaunchResult refused = world.Launch();
    SCOPED_TRACE(refused.log);
    if (!c.refused) {
        ExpectStarted(refused, "3");
        EXPECT_TRUE(InstalledIs("v3"));
        EXPECT_EQ(Joined(InstalledReleaseProblems(world)), "");
        return;
    }
    EXPECT_EQ(refused.exitCode, 10);
    bool named = false;
    for (const nlohmann::json& dialog : AsObject(refused.report).value("dialogs", nlohmann::json::array()))
        named = named || dialog.value("content", "").find(kNotWritable) != std::string::npos;
    EXPECT_TRUE(named) << refused.report.dump(2);
    EXPECT_NE(refused.log.find(previous.string()), std::string::npos);
    EXPECT_EQ(CountLines(refused.log, kGameStart), 0);
    EXPECT_TRUE(InstalledIs("v2"));
    EXPECT_EQ(Joined(InstalledReleaseProblems(world)), "");
    EXPECT_FALSE(fs::exists(world.Data() / "Staging" / "switch.json"));

    // Once it is out of the way, the next launch installs.
    world.launchPrefix.clear();
    if (fs::is_directory(previous)) fs::permissions(previous, fs::perms::owner_all);
    fs::remove_all(previous);
    LaunchResult installed = world.Launch();
    ExpectStarted(installed, "3");
    EXPECT_TRUE(InstalledIs("v3"));
    EXPECT_EQ(Joined(InstalledReleaseProblems(world)), "");
}

INSTANTIATE_TEST_SUITE_P(E2e, RefusedPrevious, ::testing::ValuesIn(kRefusedPrevious),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
