// The fault matrix of the content: damaged and hostile archives, a wrong
// password, hostile configurations and malformed hot patch answers. The
// installed package is the demo's version 1 and the server offers version 2
// (changed as each case says). A hostile input may be refused (a named
// outcome) or survived (a verified install), but nothing may land outside
// the data folder, and no failure may pass for success.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "BlackBox.h"
#include "Zips.h"

namespace {

using namespace BlackBox;

const std::vector<std::string> kAcceptUpdateOnly = {"确定"};
const Expect kNamed{.installAllowed = false, .namedAllowed = true};
const Expect kEither{};

// --- damaged archives and a wrong password ---

TEST(BlackBoxContent, ACorruptArchiveIsANamedOutcome) {
    World world;
    ASSERT_TRUE(world.Start());
    fs::path archive = world.Served() / "cdn" / "HotUpdateDlls_2.zip";
    std::string bytes = ReadText(archive);
    for (size_t i = bytes.size() / 3; i < bytes.size() / 3 + 64; ++i) bytes[i] = char(bytes[i] ^ 0x5a);
    WriteText(archive, bytes);
    ExpectSound(world, "CorruptArchive", world.Launch({.answers = kAcceptUpdateOnly}), kNamed);
}

TEST(BlackBoxContent, ATruncatedArchiveIsANamedOutcome) {
    World world;
    ASSERT_TRUE(world.Start());
    fs::path archive = world.Served() / "cdn" / "HotUpdateDlls_2.zip";
    fs::resize_file(archive, fs::file_size(archive) / 2);
    ExpectSound(world, "TruncatedArchive", world.Launch({.answers = kAcceptUpdateOnly}), kNamed);
}

TEST(BlackBoxContent, AnArchiveThatIsNoZipIsANamedOutcome) {
    World world;
    ASSERT_TRUE(world.Start());
    fs::path garbage = world.Root() / "garbage.zip";
    WriteText(garbage, std::string(4096, 'G'));
    ServeArchive(world, "Voices", garbage);
    ExpectSound(world, "ArchiveThatIsNoZip", world.Launch({.answers = kAcceptUpdateOnly}), kNamed);
}

TEST(BlackBoxContent, PacksOfAnotherPasswordAreANamedOutcome) {
    World world;
    ASSERT_TRUE(world.Start());
    // The release is packed with another password than the launcher knows.
    WriteText(world.Root() / "pack-settings.json", R"({"archivePassword": "not-the-launchers-password"})");
    ASSERT_TRUE(world.Demo().MakeRelease("v2-other", world.Demo().Content() / "release-v2.json"));
    world.Demo().Serve("v2-other");
    ExpectSound(world, "WrongPassword", world.Launch({.answers = kAcceptUpdateOnly}), kNamed);
}

// --- packs that can never pass ---

// The events of the run, in order, as (name, args).
std::vector<nlohmann::json> Events(const RunResult& run) {
    std::vector<nlohmann::json> events;
    std::istringstream lines(run.events);
    for (std::string line; std::getline(lines, line);) {
        nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
        if (event.is_object()) events.push_back(event);
    }
    return events;
}

const Expect kStoppedForDamage{.installAllowed = false, .namedAllowed = true, .namedTexts = {"资源文件多次校验失败"}};

// A pack whose archive never matches its list is downloaded, then twice
// again, and the update stops; the unfinished update ends its events as a
// quit after a failed download does.
TEST(BlackBoxContent, APackThatNeverMatchesItsListStopsAfterTwoDownloadsAgain) {
    World world;
    ASSERT_TRUE(world.Start());
    nlohmann::json config = world.ServedConfig();
    World::Pack(config, "Voices")["MD5Codes"][0]["md5Code"] = std::string(32, '0');
    world.WriteServedConfig(config);
    RunResult run = world.Launch();
    ExpectSound(world, "NeverMatchesItsList", run, kStoppedForDamage);
    int voices = 0;
    for (const std::string& pack : E2e::DownloadedPacks(run.report)) voices += pack == "Voices";
    EXPECT_EQ(voices, 3) << run.report.dump(2);
    EXPECT_NE(run.log.find("资源Voices已重新下载2次仍校验失败"), std::string::npos) << run.log;
    std::vector<nlohmann::json> events = Events(run);
    ASSERT_GE(events.size(), 2u) << run.events;
    const nlohmann::json& finish = events[events.size() - 2];
    EXPECT_EQ(finish.value("event", ""), "hotpatch_finish") << run.events;
    EXPECT_EQ(finish["args"].value("is_success", ""), "False") << run.events;
    EXPECT_EQ(events.back().value("event", ""), "endUpdataSource") << run.events;
}

// A code or metadata file that the pack's list omits would be refused by the
// code loader at every launch once installed: the pack is damaged, it is
// never recorded as installed, and each launch ends at a dialog.
TEST(BlackBoxContent, ACodeFileThePacksListOmitsIsADamagedPackNeverInstalled) {
    World world;
    ASSERT_TRUE(world.Start());
    nlohmann::json config = world.ServedConfig();
    nlohmann::json& files = World::Pack(config, "HotUpdateDlls")["MD5Codes"];
    nlohmann::json listed = nlohmann::json::array();
    for (const nlohmann::json& file : files)
        if (file["fileName"] != "System.dll") listed.push_back(file);
    // The archive, made from the listed folder, still holds System.dll.
    ASSERT_EQ(listed.size() + 1, files.size()) << "the demo's code pack lists System.dll";
    files = listed;
    world.WriteServedConfig(config);

    for (const char* launch : {"UnlistedCodeFile", "UnlistedCodeFile/Relaunch"}) {
        RunResult run = world.Launch();
        ExpectSound(world, launch, run, kStoppedForDamage);
        EXPECT_NE(run.log.find("System.dll不在资源HotUpdateDlls的MD5列表中"), std::string::npos) << run.log;
        // The loader was never reached with it.
        EXPECT_EQ(run.log.find("不在已安装的配置中"), std::string::npos) << run.log;
        nlohmann::json installed = nlohmann::json::parse(ReadText(world.Data() / "HotUpdateConfig.json"));
        EXPECT_EQ(World::Pack(installed, "HotUpdateDlls")["AssetVer"], "1") << installed.dump(2);
    }
}

// A wrong password keeps its dialog, and names its cause: the report's unpack
// stage and the log's error line say "wrong password" and the entry.
TEST(BlackBoxContent, AWrongPasswordIsNamedInTheReportAndTheLog) {
    World world;
    ASSERT_TRUE(world.Start());
    fs::path archive = world.Root() / "other-password.zip";
    ASSERT_TRUE(WriteZip(archive, {{"greeting.txt", "hello"}}, "not-the-launchers-password"));
    ServeArchive(world, "Voices", archive);
    RunResult run = world.Launch({.answers = kAcceptUpdateOnly});
    ExpectSound(world, "WrongPasswordNamed", run, kNamed);
    ASSERT_TRUE(run.report.is_object()) << run.output;
    bool named = false;
    for (const nlohmann::json& stage : run.report["stages"]) {
        if (stage.value("name", "") != "unpack" || stage.value("pack", "") != "Voices") continue;
        EXPECT_EQ(stage.value("outcome", ""), "failed") << stage.dump();
        const std::string detail = stage.value("detail", "");
        EXPECT_NE(detail.find("greeting.txt"), std::string::npos) << stage.dump();
        EXPECT_NE(detail.find("wrong password"), std::string::npos) << stage.dump();
        named = true;
    }
    EXPECT_TRUE(named) << run.report.dump(2);
    bool logged = false;
    std::istringstream lines(run.log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("解压Voices失败") != std::string::npos && line.find("greeting.txt") != std::string::npos &&
            line.find("wrong password") != std::string::npos)
            logged = true;
    }
    EXPECT_TRUE(logged) << run.log;
    EXPECT_NE(std::find(run.dialogs.begin(), run.dialogs.end(), "部分文件损坏！需要重新下载！"), run.dialogs.end());
}

// --- hostile archives ---

struct ArchiveCase {
    const char* name;
    // The entries, given the world's folder (for absolute names).
    std::vector<Entry> (*entries)(const fs::path& root);
};

void PrintTo(const ArchiveCase& c, std::ostream* out) { *out << c.name; }

// The demo's greeting as version 2 lists it: an extractor that drops the
// hostile entries may end in a verified install.
const std::string kGreeting = ReadText(fs::path(DEMO_CONTENT_DIR) / "v2" / "Voices" / "greeting.txt");

const ArchiveCase kArchiveCases[] = {
    {"ZipSlipNames",
     [](const fs::path&) {
         return std::vector<Entry>{{"greeting.txt", kGreeting},
                                   {"../../slip-escape.txt", "escaped"},
                                   {"../../../slip-escape-2.txt", "escaped"},
                                   {"sub/../../../slip-escape-3.txt", "escaped"}};
     }},
    {"BackslashNames",
     [](const fs::path&) {
         return std::vector<Entry>{{"greeting.txt", kGreeting}, {"..\\..\\backslash-escape.txt", "escaped"}};
     }},
    {"AbsoluteNames",
     [](const fs::path& root) {
         return std::vector<Entry>{{"greeting.txt", kGreeting}, {(root / "absolute-escape.txt").string(), "escaped"}};
     }},
    {"SymlinkEntries",
     [](const fs::path& root) {
         return std::vector<Entry>{{"greeting.txt", kGreeting},
                                   {"outside", root.string(), true},
                                   {"outside/through-link.txt", "escaped"},
                                   {"up", "../..", true},
                                   {"up/through-up.txt", "escaped"}};
     }},
    {"EmptyAndDotNames",
     [](const fs::path&) {
         return std::vector<Entry>{{"greeting.txt", kGreeting}, {".", "dot"}, {"./", ""}, {"a//b", "x"}};
     }},
};

struct HostileArchives : ::testing::TestWithParam<ArchiveCase> {};

TEST_P(HostileArchives, NeverWriteOutsideTheDataFolder) {
    const ArchiveCase& c = GetParam();
    World world;
    ASSERT_TRUE(world.Start());
    fs::path archive = world.Root() / "hostile.zip";
    ASSERT_TRUE(WriteZip(archive, c.entries(world.Root()), DemoPassword()));
    ServeArchive(world, "Voices", archive);
    RunResult run = world.Launch({.answers = kAcceptUpdateOnly});
    ExpectSound(world, c.name, run, kEither);
    // Inside the data folder a name is only a name (a backslash is no
    // separator here); outside it, nothing of the archive may appear.
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(world.Root(), error)) {
        if (entry.path().string().starts_with(world.Data().string() + "/")) continue;
        std::string name = entry.path().filename().string();
        EXPECT_EQ(name.find("escape"), std::string::npos) << entry.path();
        EXPECT_EQ(name.find("through-"), std::string::npos) << entry.path();
    }
    for (const char* name : {"slip-escape-2.txt", "slip-escape-3.txt"})
        EXPECT_FALSE(fs::exists(world.Root().parent_path() / name)) << name;
}

INSTANTIATE_TEST_SUITE_P(BlackBox, HostileArchives, ::testing::ValuesIn(kArchiveCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(BlackBoxContent, AZipBombThatLiesAboutItsSizeIsCutOff) {
    World world;
    ASSERT_TRUE(world.Start());
    fs::path archive = world.Root() / "bomb.zip";
    // 64 MiB of zeros that declare the listed greeting's length.
    ASSERT_TRUE(WriteZip(archive, {{"greeting.txt", std::string(64 << 20, '\0')}}, DemoPassword()));
    ASSERT_TRUE(DeclareSize(archive, static_cast<uint32_t>(kGreeting.size())));
    ASSERT_LT(fs::file_size(archive), 1u << 20);
    ServeArchive(world, "Voices", archive);
    ExpectSound(world, "ZipBombLyingSize", world.Launch({.answers = kAcceptUpdateOnly}), kNamed);
}

// --- hostile configurations ---

struct ConfigCase {
    const char* name;
    // Changes the served configuration (version 2).
    void (*change)(nlohmann::json& config);
};

void PrintTo(const ConfigCase& c, std::ostream* out) { *out << c.name; }

// Adds a copy of the Voices pack under another name (its archive is served
// as "Hostile_1.zip").
void AddPackNamed(nlohmann::json& config, const std::string& name) {
    nlohmann::json pack = World::Pack(config, "Voices");
    pack["AssetName"] = name;
    pack["FolderName"] = "Hostile_1";
    config["AllNormalAssets"].push_back(pack);
}

const ConfigCase kConfigCases[] = {
    // The control: the same added pack under a plain name installs.
    {"PackAddedWithAPlainName", [](nlohmann::json& c) { AddPackNamed(c, "Extra"); }},
    {"PackNamedDotDot", [](nlohmann::json& c) { AddPackNamed(c, ".."); }},
    {"PackNamedDot", [](nlohmann::json& c) { AddPackNamed(c, "."); }},
    {"PackNamedTemp", [](nlohmann::json& c) { AddPackNamed(c, "Temp"); }},
    {"PackNamedHotUpdateConfig", [](nlohmann::json& c) { AddPackNamed(c, "HotUpdateConfig.json"); }},
    {"PackNamedAllPackData", [](nlohmann::json& c) { AddPackNamed(c, "AllPackData.txt"); }},
    {"PackNamedWithAClimb", [](nlohmann::json& c) { AddPackNamed(c, "../Escape"); }},
    {"PackNamedAbsolute", [](nlohmann::json& c) { AddPackNamed(c, "/tmp/launcher-absolute-pack"); }},
    {"PackNamedEmpty", [](nlohmann::json& c) { AddPackNamed(c, ""); }},
    {"PackListedTwice", [](nlohmann::json& c) { AddPackNamed(c, "Voices"); }},
    {"FileNameWithAClimb",
     [](nlohmann::json& c) {
         World::Pack(c, "Voices")["MD5Codes"].push_back({{"fileName", "../../settings.json"}, {"md5Code", "0"}});
     }},
    {"NegativeAssetSize", [](nlohmann::json& c) { World::Pack(c, "Voices")["AssetSize"] = -1; }},
    {"AssetSizeOfAPetabyte", [](nlohmann::json& c) { World::Pack(c, "Voices")["AssetSize"] = int64_t(1) << 50; }},
    {"AssetSizeTooSmall", [](nlohmann::json& c) { World::Pack(c, "HotUpdateDlls")["AssetSize"] = 1000; }},
    {"AddressTemplateWithoutPlaceholder",
     [](nlohmann::json& c) {
         nlohmann::json& pack = World::Pack(c, "Voices");
         for (const char* key :
              {"DownloadUrl", "DownloadUrl_Backup", "DownloadUrl_Oversea", "DownloadUrl_Backup_Oversea"})
             pack[key] = "file:///etc/passwd";
     }},
};

struct HostileConfigurations : ::testing::TestWithParam<ConfigCase> {};

TEST_P(HostileConfigurations, AreRefusedOrInstalledWithoutHarm) {
    const ConfigCase& c = GetParam();
    World world;
    ASSERT_TRUE(world.Start());
    fs::copy_file(world.Served() / "cdn" / "Voices_1.zip", world.Served() / "cdn" / "Hostile_1.zip");
    nlohmann::json config = world.ServedConfig();
    c.change(config);
    world.WriteServedConfig(config);
    RunResult first = world.Launch({.answers = kAcceptUpdateOnly});
    Verdict verdict = ExpectSound(world, c.name, first, kEither);
    EXPECT_FALSE(fs::exists("/tmp/launcher-absolute-pack"));
    if (verdict.ending == Ending::VerifiedInstall) {
        // An install that holds: the next launch downloads nothing.
        RunResult second = world.Launch({.autoConfirm = false});
        Verdict again = ExpectSound(world, std::string(c.name) + "/SecondLaunch", second, {.namedAllowed = false});
        EXPECT_EQ(E2e::DownloadedPacks(second.report), std::vector<std::string>{}) << second.report.dump(2);
    }
}

INSTANTIATE_TEST_SUITE_P(BlackBox, HostileConfigurations, ::testing::ValuesIn(kConfigCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// --- malformed hot patch answers ---

struct AnswerCase {
    const char* name;
    std::vector<std::string> serverArguments;
};

void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

const AnswerCase kAnswerCases[] = {
    {"NotJson", {"--raw-body", "this is not json"}},
    {"EmptyObject", {"--raw-body", "{}"}},
    {"AnArray", {"--raw-body", "[1, 2, 3]"}},
    {"NoData", {"--raw-body", R"({"state": {"code": 0, "msg": "success"}})"}},
    {"ContentNotJson",
     {"--raw-body",
      R"({"state": {"code": 0, "msg": "success"}, "data": {"content": "not json", "gameVersion": "1.0.1"}})"}},
    {"ContentOfWrongTypes",
     {"--raw-body", R"({"state": {"code": 0, "msg": "success"}, "data": {"content": )"
                    R"("{\"GameVer\": 7, \"AllNormalAssets\": \"x\"}", "gameVersion": "1.0.1"}})"}},
    {"ContentAnObjectNotAText",
     {"--raw-body", R"({"state": {"code": 0, "msg": "success"}, "data": {"content": {"GameVer": "1.0.1"}}})"}},
    {"DeeplyNested", {"--raw-body", std::string(50000, '[') + std::string(50000, ']')}},
    {"StateCodeOfAFailure", {"--state-code", "500", "--msg", "server busy"}},
    {"HttpStatus500", {"--http-status", "500"}},
    {"HttpStatus404", {"--http-status", "404"}},
};

struct MalformedHotPatchAnswers : ::testing::TestWithParam<AnswerCase> {};

TEST_P(MalformedHotPatchAnswers, EndInANamedOutcome) {
    const AnswerCase& c = GetParam();
    World world;
    ASSERT_TRUE(world.Start(c.serverArguments));
    // Nothing answers: the first dialog ends the run and names the fault.
    RunResult run = world.Launch({.autoConfirm = false});
    ExpectSound(world, c.name, run, {.servedVersion = false});
}

INSTANTIATE_TEST_SUITE_P(BlackBox, MalformedHotPatchAnswers, ::testing::ValuesIn(kAnswerCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
