// The update check of whole launches: the package's and the device's
// configuration, adopting the package's, the hot patch request and its
// retry dialog, and names from the server that would reach outside the data
// folder.

#include "AppHotUpdateDownloadHandlerFixture.h"

namespace {

using namespace HotUpdateTesting;

// Most tests here follow one pattern: build packs, set up the package's, the device's and the
// server's configuration, start a launch, run it to the plan, and then inspect the data folder,
// the log, the reported events and the last request.
class DriverCheck : public HotUpdateWorld {
protected:
    // Runs the launch until the hot patch service has answered and the plan
    // is made (the update dialog, or the download run for an empty plan).
    bool RunUntilPlanned() {
        // An open dialog of whatever kind ends the wait, so true alone does not prove that the
        // request succeeded. Tests that depend on the outcome check the events, the log or the
        // files afterwards.
        return RunUntil([&] { return !EventsNamed("hotpatch_json_success").empty() || Dialog().IsOpen(); });
    }
    // Reads the latest request the service received, so a launch must have sent one first. Only
    // the inner code is filled in; the other fields of the result keep their defaults and say
    // nothing about the request.
    HotUpdateConfig RequestedFor() {
        auto body = nlohmann::ordered_json::parse(hotPatch.LastRequestBody());
        HotUpdateConfig seen;
        // The key is spelled as the request body spells it. at() throws when it is absent, so a
        // renamed key fails the test instead of reading as 0.
        seen.GameVerInnerCode = body.at("gameVresion").get<int32_t>();
        return seen;
    }
};

// The device has no configuration of its own but does have a folder for pack A, as if left from an
// earlier install. Adopting the package's configuration must clear that folder, because nothing on
// the device says which version its files belong to.
TEST_F(DriverCheck, FirstLaunchAdoptsThePackagesConfigurationAndRemovesItsFolders) {
    auto a = MakePack("A", "1", {{"a.txt", "a"}});
    auto package = Config(3, 10, {a});
    MakePackage(package);
    Install(a, {{"stale.txt", "old"}});
    ServeConfig(package);
    StartLaunch();
    ASSERT_TRUE(RunUntilPlanned());
    EXPECT_FALSE(PersistentExists("A"));
    // The comparison is exact to the byte, layout included: the copy adopted from the package is
    // indented, while the configuration saved at the end of a finished download is compact.
    EXPECT_EQ(ReadPersistent("HotUpdateConfig.json"), package.ToJsonText(Platform::Json::Layout::Indented));
    EXPECT_TRUE(log.Contains("[GameEntry]: HotUpdateConfig拷贝完成！ shopver : 3"));
    EXPECT_TRUE(
        log.Contains("[GameEntry]：读取到SteamingAssets底下的配置文件，GameVer:1.0.0, innerCode:10, shopVer:3, "
                     "VersionAccumulate:1"));
    EXPECT_EQ(RequestedFor().GameVerInnerCode, 10);
    // Position 1, skipped here, is hotpatch_start; the download tests compare the whole sequence.
    EXPECT_EQ(EventNames().at(0), "gameStart");
    EXPECT_EQ(EventNames().at(2), "beginLoadConfig");
    EXPECT_TRUE(PersistentExists("Temp"));
}

// The two configurations share shop version 3 but differ in inner code, 10 in the package and 17
// on the device, so the code in the request tells which of them the launch used.
TEST_F(DriverCheck, TheSameShopVerKeepsTheDevicesCopyAndAsksWithItsInnerCode) {
    auto a = MakePack("A", "1", {{"a.txt", "a"}});
    MakePackage(Config(3, 10, {a}));
    auto device = Config(3, 17, {a}, "1.7.0");
    WritePersistentConfig(device);
    Install(a, {{"a.txt", "a"}});
    ServeConfig(device);
    StartLaunch();
    ASSERT_TRUE(RunUntilPlanned());
    // With equal shop versions no pack folder is cleared, so the installed file has to survive the
    // check.
    EXPECT_TRUE(PersistentExists("A/a.txt"));
    EXPECT_EQ(ReadPersistent("HotUpdateConfig.json"), device.ToJsonText(Platform::Json::Layout::Indented));
    EXPECT_EQ(RequestedFor().GameVerInnerCode, 17);
    EXPECT_FALSE(log.Contains("HotUpdateConfig拷贝完成"));
    EXPECT_TRUE(
        log.Contains("[GameEntry]：读取到PersistantPath底下的配置文件，Gamver:1.7.0, innerCode:17, shopVer:3, "
                     "VersionAccumulate:1"));
}

// Shop version 2 is older than the package's 3 and version 4 is newer. Both must lead to the same
// reset, since the rule is inequality and not "the package is newer".
TEST_F(DriverCheck, AnotherShopVerRemovesThePacksOfTheDevicesCopy) {
    for (int32_t deviceShopVer : {2, 4}) {
        SCOPED_TRACE(deviceShopVer);
        auto a = MakePack("A", "1", {{"a.txt", "a"}});
        auto old = MakePack("Old", "1", {{"o.txt", "o"}});
        auto package = Config(3, 10, {a});
        MakePackage(package);
        // Old is listed only in the device's copy. Its removal shows that the folders to delete
        // come from that copy's list, not just from the package's, which names A alone.
        WritePersistentConfig(Config(deviceShopVer, 9, {a, old}));
        Install(a, {{"a.txt", "a"}});
        Install(old, {{"o.txt", "o"}});
        ServeConfig(package);
        StartLaunch();
        ASSERT_TRUE(RunUntilPlanned());
        EXPECT_FALSE(PersistentExists("A"));
        EXPECT_FALSE(PersistentExists("Old"));
        EXPECT_EQ(ReadPersistent("HotUpdateConfig.json"), package.ToJsonText(Platform::Json::Layout::Indented));
        EXPECT_EQ(RequestedFor().GameVerInnerCode, 10);
        // Each round needs a device without the configuration and folders the previous round left,
        // or the second shop version would be tested against the adopted copy.
        FreshDevice();
    }
}

// An empty file exists but cannot be parsed, so it must not be treated like a valid copy with no
// packs. Its own pack list is unreadable, which leaves the package's list to say which folders to
// clear.
TEST_F(DriverCheck, AnEmptyDeviceFileIsDamagedAndThePackagesFoldersAreRemoved) {
    auto a = MakePack("A", "1", {{"a.txt", "a"}});
    auto package = Config(3, 10, {a});
    MakePackage(package);
    WritePersistent("HotUpdateConfig.json", "");
    Install(a, {{"a.txt", "a"}});
    ServeConfig(package);
    StartLaunch();
    ASSERT_TRUE(RunUntilPlanned());
    EXPECT_TRUE(log.Contains(Platform::LogLevel::Error, "[GameEntry]: PersistantPath下的配置文件损坏！: "));
    EXPECT_FALSE(PersistentExists("A"));
    EXPECT_EQ(ReadPersistent("HotUpdateConfig.json"), package.ToJsonText(Platform::Json::Layout::Indented));
}

TEST_F(DriverCheck, ADamagedOrMissingPackageConfigurationStopsTheHotUpdate) {
    struct Case {
        const char* what;
        // No value means that no package configuration is written at all. That case stands first,
        // before this test has made any package.
        std::optional<std::string> text;
        const char* error;
    };
    const Case cases[] = {
        {"missing", std::nullopt, "[GameEntry]: 包体文件已损坏！(下载失败) ："},
        {"not json", std::string("{oops"), "[GameEntry]: 包体文件已损坏！(解析失败) : {oops"},
        {"hostile name",
         Config(1, 1, {MakePack("../x", "1", {{"a", "a"}})}).ToJsonText(Platform::Json::Layout::Compact),
         "[GameEntry]: 包体文件已损坏！(解析失败) : "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.text) MakePackage(*c.text);
        // The count is taken before each launch and compared afterwards, so the check holds
        // whatever number earlier rounds left in the counter.
        int requestsBefore = hotPatch.RequestCount();
        StartLaunch();
        EXPECT_TRUE(RunUntil([&] { return log.Contains(Platform::LogLevel::Error, c.error); }));
        // The checks below are for things that must not happen. The extra frames give a wrongly
        // continued launch time to send its request, write its file or open a dialog.
        engine->RunFrames(30);
        EXPECT_EQ(hotPatch.RequestCount(), requestsBefore);
        EXPECT_FALSE(PersistentExists("HotUpdateConfig.json"));
        EXPECT_FALSE(Dialog().IsOpen());
        // The hint is still the one of the checking stage, which shows that the launch stopped
        // there and did not move on.
        EXPECT_EQ(Hint(), "检测游戏更新...");
        FreshDevice();
    }
}

// Covers two failures in a row and then a success, to show that the retry can be repeated and that
// each failure is reported once.
TEST_F(DriverCheck, AFailedRequestOffersARetryAndReportsEachFailure) {
    auto a = MakePack("A", "1", {{"a.txt", "a"}});
    auto package = Config(3, 10, {a});
    MakePackage(package);
    HotPatchService::Behaviour failing;
    failing.httpStatus = 500;
    // The body is a valid configuration although the status is 500, so the launch has to judge by
    // the status. Accepting the body would let this request succeed.
    failing.configText = package.ToJsonText(Platform::Json::Layout::Compact);
    hotPatch.SetBehaviour(failing);
    StartLaunch();
    ASSERT_TRUE(RunUntilDialog("资源更新失败，请选择是否要重试更新"));
    EXPECT_EQ(Dialog().confirmBtnText->text, "重试");
    EXPECT_EQ(Dialog().cancelBtnText->text, "取消");
    EXPECT_TRUE(log.Contains(Platform::LogLevel::Error, "[GameEntry]: 读取的服务器配置表失败!"));
    ASSERT_EQ(EventsNamed("failLoadConfig").size(), 1u);
    auto fail = EventsNamed("hotpatch_json_fail");
    ASSERT_EQ(fail.size(), 1u);
    EXPECT_EQ(fail[0].Keys(), std::vector<std::string>{"fail_reason"});
    EXPECT_FALSE(fail[0].Text("fail_reason").empty());

    ClickConfirm();  // fails again
    // Waiting for the second failure event comes before waiting for the dialog, because the dialog
    // has the same text both times and the first one could otherwise be taken for the second.
    ASSERT_TRUE(RunUntil([&] { return EventsNamed("hotpatch_json_fail").size() == 2; }));
    ASSERT_TRUE(RunUntilDialog("资源更新失败，请选择是否要重试更新"));
    ServeConfig(package);
    ClickConfirm();
    ASSERT_TRUE(RunUntilPlanned());
    // Two failed requests and the one that succeeded.
    EXPECT_EQ(hotPatch.RequestCount(), 3);
    EXPECT_EQ(EventsNamed("failLoadConfig").size(), 2u);
    EXPECT_EQ(EventsNamed("endLoadConfig").size(), 1u);
    EXPECT_EQ(EventsNamed("hotpatch_json_success").size(), 1u);
    std::vector<std::string> names = EventNames();
    // The first two names, gameStart and hotpatch_start, are skipped. beginLoadConfig appears once
    // for three requests, so a retry does not report the start of loading again, while each
    // failure adds its own pair of events.
    EXPECT_EQ(std::vector<std::string>(names.begin() + 2, names.end()),
              (std::vector<std::string>{"beginLoadConfig", "failLoadConfig", "hotpatch_json_fail", "failLoadConfig",
                                        "hotpatch_json_fail", "endLoadConfig", "hotpatch_json_success",
                                        "beginUpdataSource"}));
}

// Here the service answers but refuses through its state code, and the message it sends must
// arrive unchanged as the reported reason.
TEST_F(DriverCheck, CancellingTheRetryQuits) {
    MakePackage(Config(3, 10, {}));
    HotPatchService::Behaviour failing;
    failing.stateCode = 3;
    failing.msg = "no such game";
    hotPatch.SetBehaviour(failing);
    StartLaunch();
    ASSERT_TRUE(RunUntilDialog("资源更新失败，请选择是否要重试更新"));
    EXPECT_EQ(EventsNamed("hotpatch_json_fail").at(0).Text("fail_reason"), "no such game");
    ClickCancel();
    // No frame is run between the click and this check, so the quit has to be requested by the
    // click itself.
    EXPECT_TRUE(engine->IsQuitRequested());
}

// Names from the server become paths on the device: a configuration naming a
// pack or a file outside its folder is unreadable, and nothing outside the
// data folder is touched.
TEST_F(DriverCheck, HostileNamesFromTheServerMakeItsConfigurationUnreadable) {
    struct Case {
        const char* what;
        std::string assetName;
        std::string fileName;
    };
    const Case cases[] = {
        {"climbing pack", "../x", "a.txt"},
        {"parent pack", "..", "a.txt"},
        {"dot pack", ".", "a.txt"},
        {"empty pack", "", "a.txt"},
        {"pack with a slash", "a/b", "a.txt"},
        {"pack with a backslash", "a\\b", "a.txt"},
        {"pack with NUL", std::string("a\0b", 3), "a.txt"},
        {"absolute file", "A", "/etc/passwd"},
        {"climbing file", "A", "sub/../../x"},
        {"duplicate pack", "A", "a.txt"},
        // The launcher's own entries in the data folder.
        {"the continue-check folder", "Temp", "a.txt"},
        {"the installed configuration", "HotUpdateConfig.json", "a.txt"},
        {"the pack list", "AllPackData.txt", "a.txt"},
        {"the preference store", "prefs.sqlite", "a.txt"},
    };
    // Every round installs a good package and varies only what the server names, so a rejection
    // can only come from the server's configuration.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto a = MakePack("A", "1", {{"a.txt", "a"}});
        MakePackage(Config(3, 10, {a}));
        fs::create_directories(root / "x");
        // This file is the witness outside the data folder: clearing or replacing a pack folder
        // called "../x" could reach a folder named x.
        std::ofstream(root / "x" / "keep.txt") << "outside";
        AssetHotUpdateData hostile = a;
        hostile.AssetName = c.assetName;
        // The version differs from the package's, so an accepted configuration would make the pack
        // count as changed and lead to a download.
        hostile.AssetVer = "2";
        hostile.MD5Codes = {File2MD5Code(c.fileName, "00")};
        std::vector<AssetHotUpdateData> packs{hostile};
        // Both names of this case are harmless by themselves. Only listing A twice, once with
        // version 1 and once with version 2, makes the configuration unreadable.
        if (std::string(c.what) == "duplicate pack") packs = {a, hostile};
        ServeConfigText(Config(3, 10, packs).ToJsonText(Platform::Json::Layout::Compact));
        StartLaunch();
        ASSERT_TRUE(RunUntilDialog("资源更新失败，请选择是否要重试更新"));
        EXPECT_TRUE(log.Contains(Platform::LogLevel::Error, "[GameEntry]: 读取的服务器配置表解析失败!"));
        // An answer that arrives but cannot be read reports neither success nor failure.
        // hotpatch_json_fail belongs to requests that failed, though the player sees the same
        // retry dialog.
        EXPECT_TRUE(EventsNamed("hotpatch_json_fail").empty());
        EXPECT_TRUE(EventsNamed("hotpatch_json_success").empty());
        EXPECT_EQ(std::ifstream(root / "x" / "keep.txt").good(), true);
        EXPECT_EQ(primary.RequestCount() + backup.RequestCount(), 0);  // nothing was fetched
        // The cases named after the launcher's own entries would turn these two into pack folders
        // to be cleared or overwritten, so both must still exist with their proper kind.
        EXPECT_TRUE(fs::is_directory(fs::path(persistent) / "Temp"));
        EXPECT_TRUE(fs::is_regular_file(fs::path(persistent) / "HotUpdateConfig.json"));
        FreshDevice();
    }
}

// The copy carries the package's shop version 3, so it would be kept if it were readable. Only the
// pack name "../x" makes it damaged and has it replaced by the package's.
TEST_F(DriverCheck, AHostileNameInTheDevicesCopyCountsAsADamagedFile) {
    auto a = MakePack("A", "1", {{"a.txt", "a"}});
    auto package = Config(3, 10, {a});
    MakePackage(package);
    fs::create_directories(root / "x");
    std::ofstream(root / "x" / "keep.txt") << "outside";
    AssetHotUpdateData hostile = a;
    hostile.AssetName = "../x";
    WritePersistent("HotUpdateConfig.json", Config(3, 10, {hostile}).ToJsonText(Platform::Json::Layout::Indented));
    ServeConfig(package);
    StartLaunch();
    ASSERT_TRUE(RunUntilPlanned());
    EXPECT_TRUE(log.Contains(Platform::LogLevel::Error, "[GameEntry]: PersistantPath下的配置文件损坏！: "));
    // Packs of a replaced configuration normally have their folders removed. The name from the
    // damaged copy must not be used for that.
    EXPECT_TRUE(std::ifstream(root / "x" / "keep.txt").good());
    EXPECT_EQ(ReadPersistent("HotUpdateConfig.json"), package.ToJsonText(Platform::Json::Layout::Indented));
}

// A whole-file write killed before its rename leaves its temporary file in
// the data folder. The update deletes such leftovers when it starts, and
// nothing else: not a lookalike, not a folder, not a file inside a pack.
TEST_F(DriverCheck, LeftoversOfKilledWritesAreDeletedWhenTheUpdateStarts) {
    auto a = MakePack("A", "1", {{"a.txt", "a"}});
    // The package, the device and the server all hold this configuration, so no pack is cleared or
    // downloaded and a missing file can only be the work of the cleanup.
    auto device = Config(3, 10, {a});
    MakePackage(device);
    WritePersistentConfig(device);
    Install(a, {{"a.txt", "a"}, {"a.txt.tmp-12-0", "inside a pack"}});
    // Leftovers end in ".tmp-", a number, "-" and a number. The kept names each miss that: one has
    // no such part, one continues with ".bak", one has a letter for the second number, and one
    // lies inside a pack.
    const std::vector<std::string> leftovers = {"HotUpdateConfig.json.tmp-4242-0", "AllPackData.txt.tmp-77-3"};
    const std::vector<std::string> kept = {"HotUpdateConfig.json.bak", "x.tmp-1-2.bak", "notes.tmp-1-x",
                                           "A/a.txt.tmp-12-0"};
    for (const std::string& name : leftovers) WritePersistent(name, "half written");
    // This also overwrites the file installed inside pack A above, so all the kept files can be
    // compared with the same text.
    for (const std::string& name : kept) WritePersistent(name, "keep");
    fs::create_directories(fs::path(persistent) / "Folder.tmp-1-2");
    ServeConfig(device);
    StartLaunch();
    ASSERT_TRUE(RunUntilPlanned());
    for (const std::string& name : leftovers) {
        EXPECT_FALSE(PersistentExists(name)) << name;
        EXPECT_TRUE(log.Contains("[GameEntry]: 删除未完成写入的临时文件：" + (fs::path(persistent) / name).string()));
    }
    for (const std::string& name : kept) EXPECT_EQ(ReadPersistent(name), "keep") << name;
    EXPECT_TRUE(fs::is_directory(fs::path(persistent) / "Folder.tmp-1-2"));
    EXPECT_EQ(ReadPersistent("HotUpdateConfig.json"), device.ToJsonText(Platform::Json::Layout::Indented));
}

}  // namespace
