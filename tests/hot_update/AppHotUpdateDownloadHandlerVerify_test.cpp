// Verification and hand-over of whole launches: one file per frame, a pack
// queued again at its first bad file, the re-download run, the configuration
// written only after every pack passed, "AllPackData.txt" and the entry
// bundle.

#include <mutex>

#include "AppHotUpdateDownloadHandlerFixture.h"
#include "platform/base/RunRecord.h"
#include "platform/engine/assets/AssetBundle.h"
#include "platform/engine/runtime/ComponentRegistry.h"

namespace {

using namespace HotUpdateTesting;

// The verification lines with the frame each was written in. They come from
// the main thread only, so the sink may read the frame count for them.
class VerificationLines {
public:
    // The engine is read through the fixture's owner, which a relaunch
    // replaces.
    explicit VerificationLines(std::unique_ptr<Platform::Engine>& engine) : engine(engine) {
        sinkId = Platform::Log::AddSink([this](const Platform::LogLine& line) {
            if (line.text.find("校验通过！") == std::string::npos && line.text.find("缺失！") == std::string::npos &&
                line.text.find("MD5码检验不通过") == std::string::npos)
                return;
            std::lock_guard lock(mutex);
            lines.emplace_back(this->engine ? this->engine->FrameCount() : 0, line.text);
        });
    }
    ~VerificationLines() { Platform::Log::RemoveSink(sinkId); }
    std::vector<std::pair<uint64_t, std::string>> Lines() {
        std::lock_guard lock(mutex);
        return lines;
    }
    std::vector<std::string> Texts() {
        std::vector<std::string> texts;
        for (auto& [frame, text] : Lines()) texts.push_back(text);
        return texts;
    }

private:
    std::unique_ptr<Platform::Engine>& engine;
    std::mutex mutex;
    std::vector<std::pair<uint64_t, std::string>> lines;
    int sinkId;
};

// Marks the object a bundle template instantiates.
class EntryMarker : public Platform::Component {};

PackFiles NumberedFiles(const std::string& prefix, int count) {
    PackFiles files;
    for (int i = 1; i <= count; ++i)
        files.push_back({prefix + std::to_string(i) + ".txt", "content " + std::to_string(i)});
    return files;
}

class DriverVerify : public HotUpdateWorld {
protected:
    void SetUp() override {
        HotUpdateWorld::SetUp();
        lines = std::make_unique<VerificationLines>(engine);
    }
    void TearDown() override {
        lines.reset();
        HotUpdateWorld::TearDown();
    }
    // The device has the packs installed under the configuration it names.
    // The package ships the packs given as shipped.
    void InstalledAndServed(const HotUpdateConfig& device, const HotUpdateConfig& served,
                            const std::vector<std::pair<AssetHotUpdateData, PackFiles>>& installed,
                            const std::vector<AssetHotUpdateData>& shipped = {}) {
        MakePackage(Config(device.ShopVer, 1, shipped));
        WritePersistentConfig(device);
        for (const auto& [pack, files] : installed) Install(pack, files);
        ServeConfig(served);
    }
    bool RunUntilInstalled() {
        return RunUntil([&] { return !EventsNamed("endUpdataSource").empty(); });
    }
    std::vector<std::string> Passed(const PackFiles& files, size_t count) {
        std::vector<std::string> texts;
        for (size_t i = 0; i < count; ++i) texts.push_back("[GameEntry]: 文件" + files[i].first + "校验通过！");
        return texts;
    }
    std::unique_ptr<VerificationLines> lines;
};

TEST_F(DriverVerify, IntactPacksPassOneFilePerFrameAndTheServersCopyIsWrittenCompact) {
    PackFiles aFiles = NumberedFiles("a", 3), bFiles = {{"sub/b.txt", "b"}};
    auto a = MakePack("A", "1", aFiles);
    auto b = MakePack("B", "1", bFiles);
    auto absent = MakePack("Absent", "1", {{"x.txt", "x"}});  // read from the package
    auto config = Config(3, 10, {a, b, absent});
    InstalledAndServed(config, config, {{a, aFiles}, {b, bFiles}}, {absent});
    StartLaunch();
    ASSERT_TRUE(RunUntilInstalled());
    std::vector<std::string> expected = Passed(aFiles, 3);
    expected.push_back("[GameEntry]: 文件sub/b.txt校验通过！");
    EXPECT_EQ(lines->Texts(), expected);
    // At most one file a frame (a frame may wait for a digest still being
    // computed).
    auto frames = lines->Lines();
    for (size_t i = 1; i < frames.size(); ++i) EXPECT_GT(frames[i].first, frames[i - 1].first) << i;
    EXPECT_EQ(ReadPersistent("HotUpdateConfig.json"), config.ToJsonText(Platform::Json::Layout::Compact));
    EXPECT_EQ(EventsNamed("hotpatch_finish").at(0).Text("needupdate"), "False");
    EXPECT_EQ(Hint(), "初始化游戏资源...");
}

TEST_F(DriverVerify, AMissingFileStopsItsPackAndQueuesItOnce) {
    PackFiles files = NumberedFiles("f", 10);
    auto a = MakePack("A", "1", files);
    auto config = Config(3, 10, {a});
    PackFiles installed = files;
    installed.erase(installed.begin() + 4);  // f5.txt is missing
    InstalledAndServed(config, config, {{a, installed}});
    WritePersistent("Temp/A.temp", "left over");
    StartLaunch();
    ASSERT_TRUE(RunUntilDialog("部分文件损坏！需要重新下载！"));
    std::vector<std::string> expected = Passed(files, 4);
    expected.push_back("[GameEntry]: 文件f5.txt缺失！");
    EXPECT_EQ(lines->Texts(), expected);
    EXPECT_TRUE(log.Contains(Platform::LogLevel::Error, "[GameEntry]: 文件f5.txt缺失！"));
    EXPECT_EQ(Probe().Queue(), std::vector<std::string>{"A"});
    EXPECT_FALSE(PersistentExists("Temp/A.temp"));
    EXPECT_TRUE(PersistentExists("Temp"));
    EXPECT_EQ(Dialog().confirmBtnText->text, "确认");
    EXPECT_FALSE(Dialog().cancelBtnObj->activeSelf());
    // The device's configuration is left as it was.
    EXPECT_EQ(ReadPersistent("HotUpdateConfig.json"), config.ToJsonText(Platform::Json::Layout::Indented));
    EXPECT_TRUE(EventsNamed("hotpatch_finish").empty());

    ClickConfirm();
    ASSERT_TRUE(RunUntilInstalled());
    EXPECT_EQ(ReadPersistent("A/f5.txt"), "content 5");
    EXPECT_EQ(EventsNamed("beginUpdataSource").size(), 2u);
    EXPECT_EQ(Probe().RetryTime("A"), 1);
}

// A pack is read from the package only when the package ships that very
// version. Any other pack whose folder is missing was never unpacked (here a
// file sits where its folder would be made): its files are missing, and the
// pack goes back to the queue instead of being recorded as installed.
TEST_F(DriverVerify, APackWithoutAFolderThatThePackageDoesNotShipIsMissingItsFiles) {
    struct Case {
        const char* what;
        bool packageShipsAnotherVersion;
    };
    const Case cases[] = {
        {"a pack new on the server", false},
        {"a pack the package ships in another version", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto shipped = MakePack("N", "1", {{"n.txt", "old"}});
        auto served = MakePack("N", "2", {{"n.txt", "new"}});
        auto device = Config(3, 10,
                             c.packageShipsAnotherVersion ? std::vector<AssetHotUpdateData>{shipped}
                                                          : std::vector<AssetHotUpdateData>{});
        InstalledAndServed(device, Config(3, 11, {served}), {}, device.AllNormalAssets);
        WritePersistent("N", "a file where the pack's folder would be made");
        StartLaunch();
        ASSERT_TRUE(RunUntil([&] { return DialogStartsWith("检查到有资源文件需要更新"); }));
        ClickConfirm();
        ASSERT_TRUE(RunUntilDialog("部分文件损坏！需要重新下载！"));
        EXPECT_TRUE(log.Contains(Platform::LogLevel::Error, "[GameEntry]: 文件n.txt缺失！"));
        EXPECT_EQ(Probe().Queue(), std::vector<std::string>{"N"});
        EXPECT_EQ(ReadPersistent("HotUpdateConfig.json"), device.ToJsonText(Platform::Json::Layout::Indented));
        EXPECT_TRUE(EventsNamed("hotpatch_finish").empty());
        // The file in the way is gone, so the download that follows
        // installs the pack instead of failing the same way for ever.
        EXPECT_FALSE(PersistentExists("N"));
        ClickConfirm();
        ASSERT_TRUE(RunUntilInstalled());
        EXPECT_EQ(ReadPersistent("N/n.txt"), "new");
        EXPECT_EQ(EventsNamed("hotpatch_finish").at(0).Text("is_success"), "True");
        EXPECT_EQ(ReadPersistent("HotUpdateConfig.json"),
                  Config(3, 11, {served}).ToJsonText(Platform::Json::Layout::Compact));
        FreshDevice();
    }
}

// The server's configuration could not be written as the installed one: the
// update is not installed. The disk dialog stops the launch, nothing reports
// success, and the next launch plans the same update again.
TEST_F(DriverVerify, AFailedWriteOfTheInstalledConfigurationStopsWithTheDiskDialog) {
    auto shipped = MakePack("A", "1", {{"a.txt", "old"}});
    auto served = MakePack("A", "2", {{"a.txt", "new"}});
    auto package = Config(3, 10, {shipped});
    MakePackage(package);
    ServeConfig(Config(3, 11, {served}));
    StartLaunch();
    ASSERT_TRUE(RunUntil([&] { return DialogStartsWith("检查到有资源文件需要更新"); }));
    // The package's copy was adopted; now nothing can replace it: a folder
    // stands where the file goes.
    fs::remove(fs::path(persistent) / "HotUpdateConfig.json");
    WritePersistent("HotUpdateConfig.json/keep.txt", "in the way");
    ClickConfirm();
    ASSERT_TRUE(RunUntilDialog("磁盘空间可能不足，建议清理空间再更新"));
    EXPECT_EQ(ReadPersistent("A/a.txt"), "new");  // downloaded and verified, but not installed
    EXPECT_TRUE(log.Contains(Platform::LogLevel::Error, "[GameEntry]: 本地热更新数据表写入失败！err: "));
    EXPECT_FALSE(log.Contains("本地热更新数据表更新完成"));
    EXPECT_TRUE(EventsNamed("hotpatch_finish").empty());
    EXPECT_TRUE(EventsNamed("endUpdataSource").empty());
    EXPECT_NE(Hint(), "初始化游戏资源...");
    EXPECT_EQ(Dialog().confirmBtnText->text, "退出");
    EXPECT_FALSE(Dialog().cancelBtnObj->activeSelf());
    engine->RunFrames(30);
    EXPECT_FALSE(LaunchOutcome::IsGameStarted());
    ClickConfirm();
    EXPECT_TRUE(engine->IsQuitRequested());

    // Room again: the next launch plans the update anew and installs it.
    fs::remove_all(fs::path(persistent) / "HotUpdateConfig.json");
    Relaunch();
    StartLaunch();
    ASSERT_TRUE(RunUntil([&] { return DialogStartsWith("检查到有资源文件需要更新"); }));
    ClickConfirm();
    ASSERT_TRUE(RunUntilInstalled());
    EXPECT_EQ(EventsNamed("hotpatch_finish").at(0).Text("is_success"), "True");
    EXPECT_EQ(ReadPersistent("HotUpdateConfig.json"),
              Config(3, 11, {served}).ToJsonText(Platform::Json::Layout::Compact));
}

TEST_F(DriverVerify, AnUppercaseDigestFailsSinceTheComputedOneIsLowercase) {
    PackFiles files = {{"a.txt", "a"}};
    auto a = MakePack("A", "1", files);
    auto served = Config(3, 10, {a});
    std::string lower = served.AllNormalAssets[0].MD5Codes[0].md5Code;
    std::string upper = lower;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    served.AllNormalAssets[0].MD5Codes[0].md5Code = upper;
    InstalledAndServed(Config(3, 10, {a}), served, {{a, files}});
    StartLaunch();
    ASSERT_TRUE(RunUntilDialog("部分文件损坏！需要重新下载！"));
    EXPECT_TRUE(log.Contains(Platform::LogLevel::Error,
                             "[GameEntry]: 文件a.txtMD5码检验不通过！cur:" + lower + ", check:" + upper + " "));
    EXPECT_EQ(Probe().Queue(), std::vector<std::string>{"A"});
}

// A pack whose served archive never matches its digests would be downloaded
// again for ever: after its third failed verification the update stops with
// a dialog that can only quit, and nothing claims success.
TEST_F(DriverVerify, APackThatStaysDamagedAfterFreshDownloadsStopsTheUpdateInsteadOfLooping) {
    PackFiles files = {{"a.txt", "a"}};
    auto a = MakePack("A", "1", files);
    auto served = Config(3, 10, {a});
    served.AllNormalAssets[0].MD5Codes[0].md5Code = std::string(32, '0');
    auto device = Config(3, 10, {a});
    InstalledAndServed(device, served, {{a, files}});
    StartLaunch();
    for (int pass = 1; pass <= 2; ++pass) {
        ASSERT_TRUE(RunUntilDialog("部分文件损坏！需要重新下载！")) << pass;
        ClickConfirm();
    }
    ASSERT_TRUE(RunUntilDialog("资源文件多次校验失败，请稍后再试"));
    EXPECT_EQ(Dialog().confirmBtnText->text, "退出");
    EXPECT_FALSE(Dialog().cancelBtnObj->activeSelf());
    // Installed before the launch, then downloaded again twice.
    int gets = 0;
    for (const auto& request : primary.Requests()) gets += request.method == "GET";
    EXPECT_EQ(gets, 2);
    EXPECT_TRUE(log.Contains(Platform::LogLevel::Error, "[GameEntry]: 资源A已重新下载2次仍校验失败，停止更新！"));
    ASSERT_EQ(EventsNamed("hotpatch_finish").size(), 1u);
    EXPECT_EQ(EventsNamed("hotpatch_finish").at(0).Text("is_success"), "False");
    // The unfinished update ends as every other stop ends it.
    ASSERT_EQ(EventsNamed("endUpdataSource").size(), 1u);
    std::vector<std::string> names = EventNames();
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(names.end() - 2, names.end()),
              (std::vector<std::string>{"hotpatch_finish", "endUpdataSource"}));
    EXPECT_EQ(ReadPersistent("HotUpdateConfig.json"), device.ToJsonText(Platform::Json::Layout::Indented));
}

TEST_F(DriverVerify, TwoDamagedPacksAreDownloadedAgainInConfigurationOrder) {
    PackFiles aFiles = {{"a.txt", "a"}}, bFiles = {{"b.txt", "b"}}, cFiles = {{"c.txt", "c"}};
    auto a = MakePack("A", "1", aFiles);
    auto b = MakePack("B", "1", bFiles);
    auto c = MakePack("C", "1", cFiles);
    auto config = Config(3, 10, {a, b, c});
    InstalledAndServed(config, config, {{a, {{"a.txt", "damaged"}}}, {b, bFiles}, {c, {{"c.txt", "damaged"}}}});
    StartLaunch();
    ASSERT_TRUE(RunUntilDialog("部分文件损坏！需要重新下载！"));
    EXPECT_EQ(Probe().Queue(), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(primary.RequestCount(), 0);
    ClickConfirm();
    ASSERT_TRUE(RunUntilInstalled());
    std::vector<std::string> gets;
    for (const auto& request : primary.Requests())
        if (request.method == "GET") gets.push_back(request.path);
    EXPECT_EQ(gets, (std::vector<std::string>{"/primary/A_1/A.zip", "/primary/C_1/C.zip"}));
    EXPECT_EQ(EventsNamed("beginUpdataSource").size(), 2u);
    EXPECT_EQ(ReadPersistent("A/a.txt"), "a");
    EXPECT_EQ(ReadPersistent("C/c.txt"), "c");
    EXPECT_EQ(ReadPersistent("HotUpdateConfig.json"), config.ToJsonText(Platform::Json::Layout::Compact));
}

// The digests are computed ahead for the whole pass: a pack that stops at
// its first bad file leaves the rest of its files unchecked, and the packs
// after it are checked whole, one file a frame or within the budget.
TEST_F(DriverVerify, ThePacksAfterOneThatStoppedEarlyAreCheckedWhole) {
    PackFiles aFiles = NumberedFiles("a", 12), bFiles = NumberedFiles("b", 12), cFiles = NumberedFiles("c", 3);
    auto a = MakePack("A", "1", aFiles);
    auto b = MakePack("B", "1", bFiles);
    auto c = MakePack("C", "1", cFiles);
    auto config = Config(3, 10, {a, b, c});
    PackFiles damaged = bFiles;
    damaged[2].second = "damaged";
    for (int budget : {0, 1000}) {
        SCOPED_TRACE(budget);
        FreshDevice();
        lines = std::make_unique<VerificationLines>(engine);
        Settings::LauncherSettings settings = Settings::LauncherSettings::Current();
        settings.verificationFrameBudgetMs = budget;
        Settings::ScopedLauncherSettings scoped(settings);
        InstalledAndServed(config, config, {{a, aFiles}, {b, damaged}, {c, cFiles}});
        StartLaunch();
        ASSERT_TRUE(RunUntilDialog("部分文件损坏！需要重新下载！"));
        std::vector<std::string> expected = Passed(aFiles, 12);
        for (const std::string& text : Passed(bFiles, 2)) expected.push_back(text);
        expected.push_back("[GameEntry]: 文件b3.txtMD5码检验不通过！cur:" +
                           Framework::Inner::MD5::GetMD5HashFromFile((fs::path(persistent) / "B/b3.txt").string()) +
                           ", check:" + b.MD5Codes[2].md5Code + " ");
        for (const std::string& text : Passed(cFiles, 3)) expected.push_back(text);
        EXPECT_EQ(lines->Texts(), expected);
        EXPECT_EQ(Probe().Queue(), (std::vector<std::string>{"B"}));
        // One passed file a frame without a budget (the next pack begins in
        // the frame of a bad file).
        if (budget == 0) {
            std::vector<uint64_t> passedIn;
            for (auto& [frame, text] : lines->Lines())
                if (text.find("校验通过！") != std::string::npos) passedIn.push_back(frame);
            for (size_t i = 1; i < passedIn.size(); ++i) EXPECT_GT(passedIn[i], passedIn[i - 1]) << i;
        }
    }
}

// With a frame budget the digests are computed ahead and a frame checks as
// many files as fit: the same lines in the same order, the same first bad
// file, in fewer frames. The budget is generous so that a loaded machine
// still checks several files in one frame.
TEST_F(DriverVerify, AFrameBudgetChecksManyFilesPerFrameWithTheSameLinesAndTheSameFirstBadFile) {
    struct Case {
        const char* name;
        bool damaged;
    } cases[] = {{"intact", false}, {"the 31st file damaged", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PackFiles files = NumberedFiles("f", 60);
        auto a = MakePack("A", "1", files);
        auto config = Config(3, 10, {a});
        PackFiles installed = files;
        if (c.damaged) installed[30].second = "damaged";
        std::vector<std::vector<std::pair<uint64_t, std::string>>> runs;
        std::vector<std::vector<std::string>> counts;
        for (int budget : {0, 1000}) {
            FreshDevice();
            Settings::LauncherSettings settings = Settings::LauncherSettings::Current();
            settings.verificationFrameBudgetMs = budget;
            Settings::ScopedLauncherSettings scoped(settings);
            lines = std::make_unique<VerificationLines>(engine);
            InstalledAndServed(config, config, {{a, installed}});
            StartLaunch();
            // What the loading screen counts as each file passes (the count
            // is raised right after its line).
            std::vector<std::string> seen;
            int sink = Platform::Log::AddSink([&seen](const Platform::LogLine& line) {
                if (line.text.find("校验通过！") == std::string::npos) return;
                seen.push_back(HotUpdateForm::Instance()->fileCountText->text);
            });
            if (c.damaged) {
                EXPECT_TRUE(RunUntilDialog("部分文件损坏！需要重新下载！"));
            } else {
                EXPECT_TRUE(RunUntilInstalled());
            }
            Platform::Log::RemoveSink(sink);
            EXPECT_EQ(HotUpdateForm::Instance()->fileCountText->text, "");
            runs.push_back(lines->Lines());
            counts.push_back(seen);
        }
        std::vector<std::string> oneByOne, budgeted;
        for (auto& [frame, text] : runs[0]) oneByOne.push_back(text);
        for (auto& [frame, text] : runs[1]) budgeted.push_back(text);
        EXPECT_EQ(budgeted, oneByOne);
        std::vector<std::string> expected = Passed(files, c.damaged ? 30 : 60);
        if (c.damaged)
            expected.push_back(
                "[GameEntry]: 文件f31.txtMD5码检验不通过！cur:" +
                Framework::Inner::MD5::GetMD5HashFromFile((fs::path(persistent) / "A/f31.txt").string()) +
                ", check:" + a.MD5Codes[30].md5Code + " ");
        EXPECT_EQ(oneByOne, expected);
        // One file a frame at most without a budget, several per frame with one.
        ASSERT_FALSE(runs[0].empty());
        for (size_t i = 1; i < runs[0].size(); ++i) EXPECT_GT(runs[0][i].first, runs[0][i - 1].first) << i;
        ASSERT_FALSE(runs[1].empty());
        EXPECT_LT(runs[1].back().first - runs[1].front().first, runs[1].size() / 2);
        // The loading screen counted the files verified, n/N, in both modes.
        std::vector<std::string> expectedCounts;
        for (int i = 0; i < (c.damaged ? 30 : 60); ++i) expectedCounts.push_back(std::to_string(i) + "/60");
        EXPECT_EQ(counts[0], expectedCounts);
        EXPECT_EQ(counts[1], expectedCounts);
    }
}

class DriverHandOver : public DriverVerify {
protected:
    void SetUp() override {
        DriverVerify::SetUp();
        Platform::ComponentRegistry::Global().Register(
            "EntryMarker", [](Platform::GameObject& object, const Platform::ComponentFields&) -> Platform::Component* {
                return &object.AddComponent<EntryMarker>();
            });
    }
    static std::string Bundle(const std::string& childName) {
        Platform::ObjectTemplate entry;
        entry.name = "GameStart";
        entry.components.push_back({"EntryMarker", {}});
        Platform::ObjectTemplate child;
        child.name = childName;
        entry.children.push_back(child);
        return Platform::AssetBundle::Serialize({entry});
    }
    // A launch that installs the server's A, B, C over the device's A, B,
    // then (unless the code loader is left to itself) its completion.
    void UpdateAndHandOver(const std::optional<std::string>& packageBundle, bool completeCodeLoading = true) {
        PackFiles aFiles = {{"a.txt", "a"}}, bFiles = {{"b.txt", "b"}};
        auto a = MakePack("A", "1", aFiles);
        auto b = MakePack("B", "1", bFiles);
        auto c = MakePack("C", "1", {{"c.txt", "c"}});
        device = Config(3, 10, {a, b});
        server = Config(3, 11, {a, b, c});
        InstalledAndServed(device, server, {{a, aFiles}, {b, bFiles}});
        if (packageBundle) {
            fs::path assets = root / "package-entry" / "assets";
            fs::create_directories(assets / "NormalAsset");
            std::ofstream(assets / "HotUpdateConfig.json")
                << Config(3, 1, {}).ToJsonText(Platform::Json::Layout::Indented);
            std::ofstream(assets / "NormalAsset" / "gameentry_assets.unity3d") << *packageBundle;
            QuietZip zipped;
            Framework::Inner::Zip::Compress(std::vector<std::string>{assets.string()}, packageFile, &zipped);
        }
        StartLaunch();
        ASSERT_TRUE(RunUntil([&] { return DialogStartsWith("检查到有资源文件需要更新"); }));
        ClickConfirm();
        ASSERT_TRUE(RunUntilInstalled());
        if (completeCodeLoading) Probe().InitOver();
    }
    Platform::GameObject* Entry() {
        auto* marker = engine->FindObjectOfType<EntryMarker>();
        return marker ? &marker->gameObject() : nullptr;
    }
    HotUpdateConfig device, server;
};

TEST_F(DriverHandOver, ThePackListComesFromTheConfigurationInForceBeforeTheUpdate) {
    UpdateAndHandOver(Bundle("FromPackage"));
    EXPECT_EQ(ReadPersistent("AllPackData.txt"), "A|B|");
    EXPECT_EQ(ReadPersistent("HotUpdateConfig.json"), server.ToJsonText(Platform::Json::Layout::Compact));
}

TEST_F(DriverHandOver, TheEntryBundleComesFromThePackageWhenNoneIsInstalled) {
    UpdateAndHandOver(Bundle("FromPackage"));
    ASSERT_TRUE(RunUntil([&] { return LaunchOutcome::IsGameStarted(); }));
    ASSERT_NE(Entry(), nullptr);
    EXPECT_EQ(Entry()->name(), "GameStart");
    EXPECT_NE(Entry()->Find("FromPackage"), nullptr);
}

TEST_F(DriverHandOver, TheEntryBundleInstalledInTheDataFolderWins) {
    WritePersistent("NormalAsset/gameentry_assets.unity3d", Bundle("FromPersistent"));
    UpdateAndHandOver(Bundle("FromPackage"));
    ASSERT_TRUE(RunUntil([&] { return LaunchOutcome::IsGameStarted(); }));
    ASSERT_NE(Entry(), nullptr);
    EXPECT_NE(Entry()->Find("FromPersistent"), nullptr);
}

// A launch that cannot hand over is not left on the loading screen: the
// error is logged and a dialog that can only quit says so.
TEST_F(DriverHandOver, AFailedBundleLoadStopsAtADialogThatCanOnlyQuit) {
    // The code loader of this fixture fails too (no code in the package):
    // the dialogs are collected as they open.
    std::vector<std::pair<std::string, std::string>> shown;
    PopoutHintForm::SetOpenedListener([&shown](PopoutHintForm& dialog) {
        if (dialog.cancelBtnObj->activeSelf()) return;
        shown.emplace_back(dialog.contentText->text, dialog.confirmBtnText->text);
    });
    UpdateAndHandOver(std::nullopt);
    ASSERT_TRUE(
        RunUntil([&] { return log.Contains(Platform::LogLevel::Error, "[GameEntry]: 起始ab包资源加载失败! err: "); }));
    engine->RunFrames(30);
    PopoutHintForm::SetOpenedListener(nullptr);
    EXPECT_FALSE(LaunchOutcome::IsGameStarted());
    EXPECT_EQ(Entry(), nullptr);
    EXPECT_NE(std::find(shown.begin(), shown.end(),
                        std::pair<std::string, std::string>("游戏入口资源加载失败，请退出后重新启动游戏", "退出")),
              shown.end());
    EXPECT_TRUE(Dialog().IsOpen());
    EXPECT_EQ(Hint(), "初始化游戏资源...");
}

// The code loader fails (the package here holds no code): the launch stops at
// a dialog that can only quit, and the report's hand-over names why.
TEST_F(DriverHandOver, ACodeLoaderThatFailsStopsAtADialogThatCanOnlyQuit) {
    Platform::RunRecord::Reset();
    UpdateAndHandOver(std::nullopt, false);
    ASSERT_TRUE(RunUntilDialog("游戏代码加载失败，请退出后重新启动游戏"));
    EXPECT_EQ(Dialog().confirmBtnText->text, "退出");
    EXPECT_FALSE(Dialog().cancelBtnObj->activeSelf());
    EXPECT_TRUE(log.Contains(Platform::LogLevel::Error, "[HotUpdate]：下载HotUpdate.dll数据失败！err : "));
    std::optional<Platform::RunRecord::Stage> handOver;
    for (const Platform::RunRecord::Stage& stage : Platform::RunRecord::Read().stages)
        if (stage.name == "hand_over") handOver = stage;
    ASSERT_TRUE(handOver);
    EXPECT_EQ(handOver->outcome, "failed");
    EXPECT_TRUE(handOver->detail.starts_with("the game's code: cannot read HotUpdate.dll")) << handOver->detail;
    ClickConfirm();
    engine->Tick();
    EXPECT_TRUE(engine->IsQuitRequested());
}

}  // namespace
