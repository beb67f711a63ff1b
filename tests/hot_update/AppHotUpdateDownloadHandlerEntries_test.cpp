// Entry-level updates of whole launches, against the dev CDN and nginx: only
// the changed and new files' entries are fetched with Range requests, the
// result is exactly the new content, and every fault (a server that ignores
// Range, a directory that lies, an update abandoned midway) ends in the
// whole archive or a damaged pack, never in a file outside the pack's folder.

#include <random>
#include <set>

#include "AppHotUpdateDownloadHandlerFixture.h"
#include "hot_update/UpdatePlan.h"
#include "platform/base/RunRecord.h"
#include "support/Files.h"
#include "support/Nginx.h"

namespace {

using namespace HotUpdateTesting;

std::string Noise(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string text(size, '\0');
    for (char& c : text) c = static_cast<char>(random() & 0xff);
    return text;
}

using TestSupport::FilesBelow;

class DriverEntries : public HotUpdateWorld {
protected:
    size_t LogCount(const std::string& fragment) {
        size_t count = 0;
        for (const std::string& line : log.Texts())
            if (line.find(fragment) != std::string::npos) ++count;
        return count;
    }
    void SetUp() override {
        HotUpdateWorld::SetUp();
        UseEntryLevelUpdates(true);
    }
    void UseEntryLevelUpdates(bool on) {
        Settings::LauncherSettings settings = Settings::LauncherSettings::Current();
        settings.entryLevelUpdates = on;
        entrySettings.reset();
        entrySettings = std::make_unique<Settings::ScopedLauncherSettings>(settings);
    }
    void TearDown() override {
        entrySettings.reset();
        HotUpdateWorld::TearDown();
    }

    // Version 1: many incompressible files, so entries lie far apart.
    // Version 2 changes three of them, adds two (one in a new folder) and
    // removes one.
    void MakeVersions() {
        for (int i = 0; i < 24; ++i)
            v1Files.push_back({"f" + std::to_string(100 + i) + ".bin", Noise(30000 + 997 * i, 100 + i)});
        v1Files.push_back({"sub/deep.txt", "deep 1"});
        v2Files = v1Files;
        v2Files[3].second = Noise(31000, 900);
        v2Files[11].second = Noise(5000, 901);
        v2Files[24].second = "deep 2";
        v2Files.erase(v2Files.begin() + 17);
        v2Files.push_back({"added.txt", "added"});
        v2Files.push_back({"new/fresh.bin", Noise(20000, 902)});
        v1 = MakePack("A", "1", v1Files);
        v2 = MakePack("A", "2", v2Files);
        other = MakePack("B", "1", {{"b.txt", "b"}});
        installed = Config(3, 10, {v1, other});
        served = Config(3, 11, {v2, other});
    }
    void InstallV1AndServeV2() {
        MakePackage(Config(3, 1, {}));
        WritePersistentConfig(installed);
        Install(v1, v1Files);
        Install(other, {{"b.txt", "b"}});
        ServeConfig(served);
    }
    bool RunUntilUpdateDialog() {
        return RunUntil([&] { return DialogStartsWith("检查到有资源文件需要更新"); });
    }
    bool RunUntilInstalled() {
        return RunUntil([&] { return !EventsNamed("endUpdataSource").empty(); });
    }
    // Confirms the update dialog, and every re-download dialog, until the
    // update is installed or stops.
    bool RunToTheEnd() {
        return RunUntil([&] {
            if (DialogStartsWith("检查到有资源文件需要更新") || DialogShows("部分文件损坏！需要重新下载！"))
                ClickConfirm();
            return !EventsNamed("endUpdataSource").empty() || DialogShows("资源文件多次校验失败，请稍后再试");
        });
    }
    std::map<std::string, std::string> Expected(const PackFiles& files) {
        return std::map<std::string, std::string>(files.begin(), files.end());
    }
    uint64_t RangeBytes(const CdnService& cdn) {
        uint64_t total = 0;
        for (const auto& request : cdn.Requests()) {
            if (request.method != "GET" || request.range.empty()) continue;
            auto dash = request.range.find('-');
            uint64_t first = std::stoull(request.range.substr(6, dash - 6));
            uint64_t last = std::stoull(request.range.substr(dash + 1));
            total += last - first + 1;
        }
        return total;
    }

    PackFiles v1Files, v2Files;
    AssetHotUpdateData v1, v2, other;
    HotUpdateConfig installed, served;
    std::unique_ptr<Settings::ScopedLauncherSettings> entrySettings;
};

TEST_F(DriverEntries, APatchThatChangesAddsAndRemovesFilesInstallsExactlyTheNewContent) {
    MakeVersions();
    InstallV1AndServeV2();
    Platform::RunRecord::Reset();
    StartLaunch();
    ASSERT_TRUE(RunUntilUpdateDialog());
    // The dialog states the entries' bytes: under a megabyte, where the
    // whole archive is more.
    EXPECT_TRUE(DialogShows("检查到有资源文件需要更新，资源大小约为1MB,是否进行更新？（建议在wifi环境下下载）"));
    ClickConfirm();
    ASSERT_TRUE(RunUntilInstalled());
    EXPECT_EQ(FilesBelow(fs::path(persistent) / "A"), Expected(v2Files));
    EXPECT_EQ(ReadPersistent("HotUpdateConfig.json"), served.ToJsonText(Platform::Json::Layout::Compact));
    EXPECT_TRUE(fs::is_empty(fs::path(persistent) / "Temp"));
    // Only ranges were asked for: the directory, then the changed entries.
    uint64_t asked = RangeBytes(primary);
    for (const auto& request : primary.Requests()) {
        EXPECT_EQ(request.method, "GET") << request.path;
        EXPECT_FALSE(request.range.empty()) << request.path;
    }
    EXPECT_LT(asked, static_cast<uint64_t>(v2.AssetSize) / 2);
    EXPECT_TRUE(log.Contains("[GameEntry]: 删除A中已不存在的文件f117.bin"));
    // The report counts the entries' bytes, as the download stage moved them.
    auto snapshot = Platform::RunRecord::Read();
    int64_t reported = -1, planned = -1;
    for (const auto& stage : snapshot.stages) {
        if (stage.name == "download" && stage.subject == "A") reported = stage.numbers.at("bytes");
        if (stage.name == "plan") planned = stage.numbers.at("bytes_to_download");
    }
    // The plan, and so the dialog, counts the directory read as well.
    int64_t directory = -1;
    for (const auto& stage : snapshot.stages)
        if (stage.name == "plan") directory = stage.numbers.at("directory_bytes");
    EXPECT_GT(reported, 0);
    EXPECT_GT(directory, 0);
    EXPECT_EQ(planned, reported + directory);
    EXPECT_EQ(static_cast<uint64_t>(planned), asked);
}

TEST_F(DriverEntries, AServerThatIgnoresRangeFallsBackToTheWholeArchive) {
    MakeVersions();
    InstallV1AndServeV2();
    CdnService::Faults faults;
    faults.ignoreRange = true;
    primary.SetFaults(faults);
    backup.SetFaults(faults);
    StartLaunch();
    ASSERT_TRUE(RunUntilUpdateDialog());
    EXPECT_TRUE(DialogShows(Framework::Inner::UpdateDialogText(v2.AssetSize)));
    ClickConfirm();
    ASSERT_TRUE(RunUntilInstalled());
    EXPECT_EQ(FilesBelow(fs::path(persistent) / "A"), Expected(v2Files));
    EXPECT_EQ(LogCount("改为整包下载"), 1u);
    EXPECT_TRUE(log.Contains("[GameEntry]: A下载到的数据长度为：" + std::to_string(v2.AssetSize)));
}

// Damage done to the served archive's directory, or a configuration that
// does not match it: the pack is fetched whole, or fails as a damaged pack,
// and nothing is ever written outside the data folder.
TEST_F(DriverEntries, ALyingDirectoryFallsBackOrFailsAsDamagedAndWritesNothingOutside) {
    struct Case {
        const char* name;
        // Changes the archive's bytes and the served entry.
        std::function<void(std::vector<uint8_t>&, AssetHotUpdateData&)> damage;
    };
    auto put32 = [](std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    auto directoryStart = [](const std::vector<uint8_t>& bytes) {
        size_t end = bytes.size() - 22;
        return static_cast<size_t>(bytes[end + 16] | bytes[end + 17] << 8 | bytes[end + 18] << 16 |
                                   static_cast<uint32_t>(bytes[end + 19]) << 24);
    };
    Case cases[] = {
        {"an offset past the end", [&](std::vector<uint8_t>& bytes,
                                       AssetHotUpdateData&) { put32(bytes, directoryStart(bytes) + 42, 0x7ffffff0); }},
        {"overlapping entries",
         [&](std::vector<uint8_t>& bytes, AssetHotUpdateData&) { put32(bytes, directoryStart(bytes) + 42, 40); }},
        {"a name outside the folder",
         [&](std::vector<uint8_t>& bytes, AssetHotUpdateData&) {
             // "f100.bin" becomes "../100.bin" in the directory and in the
             // entry's local header alike.
             size_t at = directoryStart(bytes);
             std::memcpy(bytes.data() + at + 46, "../", 3);
             size_t local = bytes[at + 42] | bytes[at + 43] << 8 | bytes[at + 44] << 16;
             std::memcpy(bytes.data() + local + 30, "../", 3);
         }},
        {"a directory that disagrees with the list",
         [&](std::vector<uint8_t>&, AssetHotUpdateData& pack) {
             pack.MD5Codes.emplace_back("not-in-the-archive.txt", "0123456789abcdef0123456789abcdef");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshDevice();
        v1Files.clear();
        MakeVersions();
        fs::path archive = root / "cdn" / v2.FolderName / "A.zip";
        std::vector<uint8_t> bytes = TestSupport::ReadBytes(archive);
        c.damage(bytes, v2);
        TestSupport::WriteFile(archive, bytes);
        served = Config(3, 11, {v2, other});
        InstallV1AndServeV2();
        primary.SetFaults({});
        StartLaunch();
        ASSERT_TRUE(RunToTheEnd());
        EXPECT_EQ(LogCount("改为整包下载"), 1u);
        // Nothing beside the data folder's own entries, nothing above it.
        EXPECT_FALSE(fs::exists(root / "100.bin"));
        EXPECT_FALSE(fs::exists(root / "persistent" / "100.bin"));
        for (const auto& item : fs::directory_iterator(root / "persistent")) {
            std::string name = item.path().filename().string();
            EXPECT_TRUE(name == "A" || name == "B" || name == "Temp" || name == "HotUpdateConfig.json" ||
                        name == "AllPackData.txt")
                << name;
        }
    }
}

// An update abandoned at seeded moments (the process gone without a word:
// no pause, no quit) and launched again ends with exactly the new content,
// fetching at most what was still missing.
TEST_F(DriverEntries, AnUpdateAbandonedAtSeededMomentsEndsVerifiedAfterARelaunch) {
    for (int moment : {1, 2, 4, 7}) {
        SCOPED_TRACE("after " + std::to_string(moment) + " requests");
        FreshDevice();
        v1Files.clear();
        MakeVersions();
        InstallV1AndServeV2();
        CdnService::Faults slow;
        slow.bytesPerSecond = 400000;
        primary.SetFaults(slow);
        int before = primary.RequestCount();
        StartLaunch();
        ASSERT_TRUE(RunUntilUpdateDialog());
        ClickConfirm();
        RunUntil([&] { return primary.RequestCount() - before >= moment || !EventsNamed("endUpdataSource").empty(); });
        primary.SetFaults({});
        Relaunch();
        StartLaunch();
        ASSERT_TRUE(RunToTheEnd());
        EXPECT_FALSE(EventsNamed("endUpdataSource").empty());
        EXPECT_EQ(FilesBelow(fs::path(persistent) / "A"), Expected(v2Files));
        EXPECT_EQ(ReadPersistent("HotUpdateConfig.json"), served.ToJsonText(Platform::Json::Layout::Compact));
        // No half-written file stands anywhere in the pack's folder.
        for (const auto& item : fs::recursive_directory_iterator(fs::path(persistent) / "A"))
            EXPECT_EQ(item.path().filename().string().find(".tmp-"), std::string::npos) << item.path();
    }
}

TEST_F(DriverEntries, APauseDuringTheEntryFetchStopsItsRequestsAndTheReturnFinishesTheUpdate) {
    MakeVersions();
    InstallV1AndServeV2();
    CdnService::Faults slow;
    slow.bytesPerSecond = 200000;
    primary.SetFaults(slow);
    StartLaunch();
    ASSERT_TRUE(RunUntilUpdateDialog());
    const int planned = primary.RequestCount();
    ClickConfirm();
    // The entries' first request is under way.
    ASSERT_TRUE(RunUntil([&] { return primary.RequestCount() > planned; }));
    engine->SendAppEvent(Platform::AppEvent::Background);
    engine->Tick();
    const int sent = primary.RequestCount();
    // In the background nothing more is asked and the update does not end.
    RunUntil([] { return false; }, 300);
    EXPECT_EQ(primary.RequestCount(), sent);
    EXPECT_TRUE(EventsNamed("endUpdataSource").empty());
    primary.SetFaults({});
    engine->SendAppEvent(Platform::AppEvent::Foreground);
    ASSERT_TRUE(RunToTheEnd());
    EXPECT_EQ(FilesBelow(fs::path(persistent) / "A"), Expected(v2Files));
    EXPECT_EQ(ReadPersistent("HotUpdateConfig.json"), served.ToJsonText(Platform::Json::Layout::Compact));
    // Only ranges, never the whole archive.
    for (const auto& request : primary.Requests()) EXPECT_FALSE(request.range.empty()) << request.path;
}

TEST_F(DriverEntries, WithTheSettingOffTheRequestsAreTheWholeArchiveDownloadsOnesByteForByte) {
    MakeVersions();
    struct Run {
        std::vector<CdnService::RequestRecord> requests;
        std::map<std::string, std::string> files;
    };
    std::vector<Run> runs;
    for (bool setting : {false, true}) {
        FreshDevice();
        UseEntryLevelUpdates(setting);
        // Off: the installed pack changes; on: a pack new to the device,
        // which no entry-level update applies to.
        if (setting) {
            MakePackage(Config(3, 1, {}));
            WritePersistentConfig(Config(3, 10, {other}));
            Install(other, {{"b.txt", "b"}});
            ServeConfig(served);
        } else {
            InstallV1AndServeV2();
        }
        int before = static_cast<int>(primary.Requests().size());
        StartLaunch();
        ASSERT_TRUE(RunUntilUpdateDialog());
        ClickConfirm();
        ASSERT_TRUE(RunUntilInstalled());
        auto all = primary.Requests();
        runs.push_back({std::vector<CdnService::RequestRecord>(all.begin() + before, all.end()),
                        FilesBelow(fs::path(persistent) / "A")});
    }
    for (const Run& run : runs) {
        ASSERT_EQ(run.requests.size(), 2u);
        EXPECT_EQ(run.requests[0].method, "HEAD");
        EXPECT_EQ(run.requests[0].path, "/primary/A_2/A.zip");
        EXPECT_EQ(run.requests[0].range, "");
        EXPECT_EQ(run.requests[1].method, "GET");
        EXPECT_EQ(run.requests[1].path, "/primary/A_2/A.zip");
        EXPECT_EQ(run.requests[1].range, "");
        EXPECT_EQ(run.files, Expected(v2Files));
    }
}

// nginx as it ships, and with "max_ranges 0", which answers every Range
// with the whole file: the entries, or the whole archive after one log line.
TEST_F(DriverEntries, NginxServesTheEntriesOfAPatchOrTheWholeArchiveWhenItIgnoresRange) {
    struct Case {
        const char* name;
        const char* directives;
        bool entryLevel;
    } cases[] = {{"ranges", "", true}, {"max_ranges 0", "max_ranges 0;", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshDevice();
        v1Files.clear();
        MakeVersions();
        TestSupport::Nginx nginx(root / "cdn", root / (std::string("nginx-") + (c.entryLevel ? "a" : "b")), {}, {},
                                 c.directives);
        ASSERT_TRUE(nginx.IsRunning());
        v2.DownloadUrl = nginx.Origin() + "/{0}/A.zip";
        v2.DownloadUrl_Backup = v2.DownloadUrl;
        served = Config(3, 11, {v2, other});
        InstallV1AndServeV2();
        StartLaunch();
        ASSERT_TRUE(RunUntilUpdateDialog());
        EXPECT_TRUE(DialogShows(c.entryLevel ? Framework::Inner::UpdateDialogText(1)
                                             : Framework::Inner::UpdateDialogText(v2.AssetSize)));
        ClickConfirm();
        ASSERT_TRUE(RunUntilInstalled());
        EXPECT_EQ(FilesBelow(fs::path(persistent) / "A"), Expected(v2Files));
        EXPECT_EQ(LogCount("改为整包下载"), c.entryLevel ? 0u : 1u);
        EXPECT_EQ(LogCount("[GameEntry]: 按条目下载A"), c.entryLevel ? 1u : 0u);
        EXPECT_EQ(primary.RequestCount(), 0);
    }
}

}  // namespace
