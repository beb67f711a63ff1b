// Planning and the disk test, on a driver of the test's own (no launch runs:
// GameEntry has no driver factory here).

#include "AppHotUpdateDownloadHandlerFixture.h"
#include "hot_update/UpdatePlan.h"

namespace {

using namespace HotUpdateTesting;
using Framework::Inner::AppHotUpdateDownloadHandler;
using Framework::Inner::AppHotUpdateDownloadHandlerProbe;

// Builds a pack whose name doubles as its folder name. Both addresses point at port 1 of the local
// machine, where no test server is started, so a download begun with such a pack fails. The
// default size of 1024 bytes is far below a megabyte, and no digests are filled in.
AssetHotUpdateData Entry(const std::string& name, const std::string& version, int64_t size = 1024) {
    AssetHotUpdateData pack;
    pack.AssetName = name;
    pack.AssetVer = version;
    pack.AssetSize = size;
    pack.FolderName = name;
    pack.DownloadUrl = "http://127.0.0.1:1/{0}.zip";
    pack.DownloadUrl_Backup = "http://127.0.0.1:1/b/{0}.zip";
    return pack;
}

// Holds a driver that is built by hand after the launch has started and destroyed before the world
// it works in. The factory has to be cleared before StartLaunch, or a driver left registered there
// could run beside this one.
class DriverPlan : public HotUpdateWorld {
protected:
    void SetUp() override {
        HotUpdateWorld::SetUp();
        GameEntry::SetHandlerFactory(nullptr);
        StartLaunch();
        driver = std::make_unique<AppHotUpdateDownloadHandler>(Settings::LauncherSettings::Current());
    }
    void TearDown() override {
        driver.reset();
        HotUpdateWorld::TearDown();
    }
    // Made anew at each call, so it follows the driver when a test replaces it between rounds.
    AppHotUpdateDownloadHandlerProbe probe() { return {*driver}; }
    std::unique_ptr<AppHotUpdateDownloadHandler> driver;
};

// All cases go through one driver, so the exact comparisons also hold Plan to starting from empty
// lists: the second case would fail if B were still queued from the first.
TEST_F(DriverPlan, KeepsRemovesAndDownloadsByExactVersionText) {
    struct Case {
        const char* what;
        std::vector<AssetHotUpdateData> server;
        std::vector<AssetHotUpdateData> device;
        std::vector<std::string> queue;
        std::vector<std::string> deleted;
    };
    // In the second case the device lists X, Y and the server Z, Y, X. X and Y changed, so they
    // come first in the device's order, and Z, which the device lacks, follows. Versions are
    // compared as text, so 1.0 and 1.00 differ although the numbers are equal, and an empty
    // version matches an empty one.
    const Case cases[] = {
        {"kept, removed and new", {Entry("A", "1"), Entry("B", "1")}, {Entry("A", "1"), Entry("C", "1")}, {"B"}, {"C"}},
        {"changed in device order, then new in server order",
         {Entry("Z", "1"), Entry("Y", "2"), Entry("X", "2")},
         {Entry("X", "1"), Entry("Y", "1")},
         {"X", "Y", "Z"},
         {}},
        {"1.0 against 1.00", {Entry("A", "1.00")}, {Entry("A", "1.0")}, {"A"}, {}},
        {"a lower server version is downloaded too", {Entry("A", "1")}, {Entry("A", "2")}, {"A"}, {}},
        {"versions differing in case", {Entry("A", "v1")}, {Entry("A", "V1")}, {"A"}, {}},
        {"all the same", {Entry("A", "1"), Entry("B", "")}, {Entry("A", "1"), Entry("B", "")}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        probe().Plan(Config(1, 10, c.server), Config(1, 10, c.device));
        EXPECT_EQ(probe().Queue(), c.queue);
        EXPECT_EQ(probe().Deleted(), c.deleted);
        EXPECT_EQ(probe().NeedHotUpdate(), !c.queue.empty());
        // Closes the dialog without clicking either button, so the plan is neither confirmed nor
        // declined and the next case starts with nothing open.
        if (Dialog().IsOpen()) Dialog().gameObject().SetActive(false);
    }
}

TEST_F(DriverPlan, QueuesRemovesAndCountsExactlyWhatThePlanningUnitPlans) {
    // launcher-pack diff shows UpdatePlan; the driver must do just that.
    struct Case {
        std::vector<AssetHotUpdateData> server;
        std::vector<AssetHotUpdateData> device;
    };
    // Only packs to be downloaded count towards the size. The first case counts B's 2 bytes and
    // the second 3 + 5 + 7 = 15 bytes, both shown as 1 MB; the last is 2097152 bytes, shown as 2
    // MB.
    const Case cases[] = {
        {{Entry("A", "1", 1), Entry("B", "1", 2)}, {Entry("A", "1"), Entry("C", "1")}},
        {{Entry("Z", "1", 3), Entry("Y", "2", 5), Entry("X", "2", 7)}, {Entry("X", "1"), Entry("Y", "1")}},
        {{}, {Entry("A", "1")}},
        {{Entry("A", "1", 1LL << 21)}, {}},
    };
    for (const Case& c : cases) {
        Framework::Inner::UpdatePlan plan = Framework::Inner::UpdatePlan::Make(c.server, c.device);
        probe().Plan(Config(1, 10, c.server), Config(1, 10, c.device));
        std::vector<std::string> downloads, deletes;
        for (const auto& pack : plan.downloads) downloads.push_back(pack.AssetName);
        for (const auto& pack : plan.deletes) deletes.push_back(pack.AssetName);
        EXPECT_EQ(probe().Queue(), downloads);
        EXPECT_EQ(probe().Deleted(), deletes);
        // The third case only deletes, so there is no update dialog to compare.
        if (!plan.downloads.empty()) {
            EXPECT_TRUE(DialogShows(Framework::Inner::UpdateDialogText(plan.needDiskSpaceSize)));
        }
        if (Dialog().IsOpen()) Dialog().gameObject().SetActive(false);
    }
}

TEST_F(DriverPlan, RemovesTheFoldersOfPacksTheServerNoLongerListsAndKeepsTheOthers) {
    Install(Entry("A", "1"), {{"a.txt", "a"}});
    Install(Entry("C", "1"), {{"c.txt", "c"}, {"sub/d.txt", "d"}});
    // Plan itself removes the folder, before any button is clicked. A is on both sides and stays,
    // C is only on the device and goes with its subfolder, and B is only on the server.
    probe().Plan(Config(1, 10, {Entry("A", "1"), Entry("B", "1")}), Config(1, 10, {Entry("A", "1"), Entry("C", "1")}));
    EXPECT_TRUE(PersistentExists("A/a.txt"));
    EXPECT_FALSE(PersistentExists("C"));
    EXPECT_TRUE(log.Contains("存在旧资源文件夹C，删除其下的所有旧资源文件！"));
    EXPECT_TRUE(log.Contains("[GameEntry]: 当前资源A与服务器版本相同，无需更新！"));
    EXPECT_TRUE(log.Contains("本地不存在该资源：B"));
}

TEST_F(DriverPlan, ReportsThePlanWithItsKeysInOrder) {
    auto server = Config(1, 12, {Entry("A", "2")}, "1.2.0");
    probe().Plan(server, Config(1, 10, {Entry("A", "1")}, "1.0.0"));
    std::vector<Event> events = Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "endLoadConfig");
    EXPECT_EQ(events[0].Keys(), std::vector<std::string>{"duration"});
    // The duration differs from run to run, so only its type is checked.
    EXPECT_TRUE(events[0].args.at("duration").is_number_integer());
    EXPECT_EQ(events[1].name, "hotpatch_json_success");
    // The keys are compared as a sequence, so reordering them in the report fails here. The target
    // values come from the server's configuration, the game version values from the device's.
    EXPECT_EQ(events[1].Keys(), (std::vector<std::string>{"content", "target_game_version", "target_game_version_code",
                                                          "need_update", "game_version", "game_version_code"}));
    EXPECT_EQ(events[1].Text("content"), server.ToJsonText(Platform::Json::Layout::Indented));
    EXPECT_EQ(events[1].Text("target_game_version"), "1.2.0");
    EXPECT_EQ(events[1].Text("target_game_version_code"), "12");
    EXPECT_EQ(events[1].Text("need_update"), "True");
    EXPECT_EQ(events[1].Text("game_version"), "1.0.0");
    EXPECT_EQ(events[1].Text("game_version_code"), "10");
}

TEST_F(DriverPlan, TheUpdateDialogStatesTheSizeInWholeMegabytesRoundedUp) {
    struct Case {
        std::vector<int64_t> sizes;
        const char* megabytes;
    };
    // A megabyte is 1048576 bytes, and one byte more already shows 2. Two packs of size 0 still
    // open the dialog, with 0 MB, because what opens it is the queue and not the size.
    const Case cases[] = {
        {{1}, "1"}, {{1048576}, "1"}, {{1048576, 1}, "2"}, {{0, 0}, "0"}, {{50LL << 20, 50LL << 20}, "100"},
    };
    for (const Case& c : cases) {
        std::vector<AssetHotUpdateData> packs;
        for (size_t i = 0; i < c.sizes.size(); ++i) packs.push_back(Entry("P" + std::to_string(i), "2", c.sizes[i]));
        probe().Plan(Config(1, 1, packs), Config(1, 1, {}));
        EXPECT_TRUE(DialogShows(std::string("检查到有资源文件需要更新，资源大小约为") + c.megabytes +
                                "MB,是否进行更新？（建议在wifi环境下下载）"));
        EXPECT_EQ(Dialog().confirmBtnText->text, "确定");
        EXPECT_EQ(Dialog().cancelBtnText->text, "取消");
        Dialog().gameObject().SetActive(false);
    }
}

TEST_F(DriverPlan, DecliningTheUpdateQuitsAfterThePlanWasReported) {
    Install(Entry("C", "1"), {{"c.txt", "c"}});
    probe().Plan(Config(1, 1, {Entry("A", "1")}), Config(1, 1, {Entry("C", "1")}));
    ClickCancel();
    EXPECT_TRUE(engine->IsQuitRequested());
    // Planning had already removed C, and declining does not bring it back.
    EXPECT_FALSE(PersistentExists("C"));
    EXPECT_EQ(EventNames(), (std::vector<std::string>{"endLoadConfig", "hotpatch_json_success"}));
}

TEST_F(DriverPlan, OneHundredMegabytesNeedTwoHundredFreeAfterConfirming) {
    // The order matters: events add up over the rounds, and the 199 round must still find no
    // beginUpdataSource. Exactly 200 is enough.
    for (float free : {199.0f, 200.0f}) {
        SCOPED_TRACE(free);
        Platform::FileSystem::SetFreeSpaceOverride(free);
        driver = std::make_unique<AppHotUpdateDownloadHandler>(Settings::LauncherSettings::Current());
        // 100 shifted left by 20 is 104857600 bytes, or 100 MB, and the disk test asks for twice
        // that.
        probe().Plan(Config(1, 1, {Entry("A", "2", 100LL << 20)}), Config(1, 1, {}));
        ASSERT_TRUE(DialogStartsWith("检查到有资源文件需要更新，资源大小约为100MB"));
        ClickConfirm();
        engine->Tick();  // the disk test runs in the frame after the click
        EXPECT_TRUE(log.Contains(Platform::Format("[GameEntry]: 检测磁盘空间状态，剩余：{0}M, 需要：200", (int)free)));
        if (free < 200) {
            EXPECT_TRUE(DialogShows("磁盘空间可能不足，建议清理空间再更新"));
            EXPECT_EQ(Dialog().confirmBtnText->text, "退出");
            EXPECT_FALSE(Dialog().cancelBtnObj->activeSelf());
            EXPECT_EQ(EventsNamed("beginUpdataSource").size(), 0u);
            ClickConfirm();
            EXPECT_TRUE(engine->IsQuitRequested());
        } else {
            // The download has begun; its address is a closed port, and its
            // failure may already have come back within the same frame.
            EXPECT_TRUE(!Dialog().IsOpen() || DialogShows("下载失败！当前网络不佳，可以切换网络环境再重试！"))
                << (Dialog().contentText ? Dialog().contentText->text : std::string());
            EXPECT_EQ(EventsNamed("beginUpdataSource").size(), 1u);
        }
        log.Clear();
    }
}

// A broken AssetSize far beyond any disk must not wrap the megabyte count
// into a size that passes the disk test.
TEST_F(DriverPlan, ASizeBeyondAnyCountStillFailsTheDiskTest) {
    Platform::FileSystem::SetFreeSpaceOverride(1000000.0f);
    // 2^62 bytes are 2^42 MB, which cut to 32 bits would be 0. The count stops at 2147483647
    // instead, and its double, 4294967294, has to be held in more than 32 signed bits: wrapped, it
    // would be -2 and any disk would pass.
    probe().Plan(Config(1, 1, {Entry("A", "2", int64_t{1} << 62)}), Config(1, 1, {}));
    ASSERT_TRUE(
        DialogShows("检查到有资源文件需要更新，资源大小约为2147483647MB,是否进行更新？（建议在wifi环境下下载）"));
    ClickConfirm();
    engine->Tick();  // the disk test runs in the frame after the click
    EXPECT_TRUE(log.Contains("[GameEntry]: 检测磁盘空间状态，剩余：1000000M, 需要：4294967294"));
    EXPECT_TRUE(DialogShows("磁盘空间可能不足，建议清理空间再更新"));
    EXPECT_EQ(EventsNamed("beginUpdataSource").size(), 0u);
}

TEST_F(DriverPlan, NothingToDownloadStillNeedsMoreThanTenMegabytesFree) {
    // 10.9 fails although it is above 10, since the free space counts in whole megabytes: 10.9
    // becomes 10, which is not more than 10.
    for (float free : {10.0f, 10.9f, 11.0f}) {
        SCOPED_TRACE(free);
        Platform::FileSystem::SetFreeSpaceOverride(free);
        driver = std::make_unique<AppHotUpdateDownloadHandler>(Settings::LauncherSettings::Current());
        // Counted before planning because events of earlier rounds stay in the list.
        size_t before = EventsNamed("beginUpdataSource").size();
        // Both sides are equal, so nothing is queued and there is no dialog to confirm; the disk
        // test has already run when Plan returns.
        probe().Plan(Config(1, 1, {Entry("A", "1")}), Config(1, 1, {Entry("A", "1")}));
        EXPECT_FALSE(DialogStartsWith("检查到有资源文件需要更新"));
        bool enough = free >= 11;
        EXPECT_EQ(DialogShows("磁盘空间可能不足，建议清理空间再更新"), !enough);
        EXPECT_EQ(EventsNamed("beginUpdataSource").size() - before, enough ? 1u : 0u);
        // The log gives the download's need, 0, and not the ten megabytes that are asked for
        // anyway.
        EXPECT_TRUE(log.Contains("需要：0"));
        Dialog().gameObject().SetActive(false);
        // Lets the work begun in this round go on while its driver still exists, before the next
        // round replaces it.
        engine->RunFrames(60);
        // Each round logs the same text, so a line left from an earlier one would satisfy the
        // check.
        log.Clear();
    }
}

TEST_F(DriverPlan, TheStreamingAddressIsThePackageFileInJarForm) {
    EXPECT_EQ(driver->GetAllPlatformStreamingAssetsRequestPath(), "jar:file://" + packageFile + "!/assets");
}

}  // namespace
