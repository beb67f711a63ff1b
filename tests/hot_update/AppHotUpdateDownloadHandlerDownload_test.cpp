// The download stage of whole launches: one pack after another from the dev
// CDN, the progress display, the failure dialog between the primary and the
// backup address, and the unpacking on the worker pool.

#include <sys/mount.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <regex>

#include "AppHotUpdateDownloadHandlerFixture.h"

namespace {

using namespace HotUpdateTesting;

// The same size and seed give the same bytes on each call, so a test can recompute the expected
// content instead of storing it. Random bytes hardly compress, which keeps an archive about as
// large as its content and makes transfer times and break points predictable.
std::string RandomText(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string text(size, '\0');
    for (char& c : text) c = static_cast<char>(random() & 0xff);
    return text;
}

// A whole file as text.
std::string ReadPersistentPath(const fs::path& path) {
    // A missing file gives a marker text, so a comparison fails with a readable message instead of
    // an access to an empty optional.
    return Platform::FileSystem::ReadAllText(path.string()).value_or("<missing>");
}

// The members keep the packs and both configurations after the setup helper returns, because the
// tests need their sizes, folder names and JSON texts for the expected values.
class DriverDownload : public HotUpdateWorld {
protected:
    // The package ships A and B (installed nowhere on the device); the
    // server changes B and adds C.
    void ShipAndServeAnUpdate() {
        // A has version 1 on both sides, B goes from 1 to 2, and C exists only on the server. The
        // inner code rises from 10 to 11 and the version from 1.0.0 to 1.1.0, so reports show
        // which configuration they were built from.
        a = MakePack("A", "1", {{"a.txt", "a1"}});
        auto b1 = MakePack("B", "1", {{"b.txt", "b1"}});
        b = MakePack("B", "2", {{"b.txt", "b2"}, {"sub/b2.txt", "deep"}});
        // C is the large pack, about 300,000 bytes even when zipped, so tests can slow down, break
        // or watch its transfer while B passes almost at once.
        c = MakePack("C", "1", {{"c.txt", RandomText(300000, 7)}});
        installed = Config(3, 10, {a, b1});
        MakePackage(installed);
        server = Config(3, 11, {a, b, c}, "1.1.0");
        ServeConfig(server);
    }
    bool RunUntilUpdateDialog() {
        return RunUntil([&] { return DialogStartsWith("检查到有资源文件需要更新"); });
    }
    // Keeps the order of arrival and leaves out requests with other methods, such as the HEAD that
    // goes before a download.
    std::vector<std::string> ArchiveGets(const CdnService& cdn) {
        std::vector<std::string> paths;
        for (const auto& request : cdn.Requests())
            if (request.method == "GET") paths.push_back(request.path);
        return paths;
    }
    AssetHotUpdateData a, b, c;
    HotUpdateConfig installed, server;
};

TEST_F(DriverDownload, AnUpdateDownloadsExactlyTheChangedAndTheAddedPackAndInstallsThem) {
    ShipAndServeAnUpdate();
    StartLaunch();
    ASSERT_TRUE(RunUntilUpdateDialog());
    ClickConfirm();
    ASSERT_TRUE(RunUntil([&] { return !EventsNamed("endUpdataSource").empty(); }));
    // The list is compared in order: the packs are fetched one after another, B before C, and each
    // just once.
    EXPECT_EQ(ArchiveGets(primary), (std::vector<std::string>{"/primary/B_2/B.zip", "/primary/C_1/C.zip"}));
    EXPECT_EQ(ReadPersistent("B/b.txt"), "b2");
    EXPECT_EQ(ReadPersistent("B/sub/b2.txt"), "deep");
    EXPECT_EQ(ReadPersistent("C/c.txt"), RandomText(300000, 7));
    // A is not on the device and is still not downloaded. The plan compares the versions in the
    // two configurations, not the folders that exist.
    EXPECT_FALSE(PersistentExists("A"));
    EXPECT_EQ(ReadPersistent("HotUpdateConfig.json"), server.ToJsonText(Platform::Json::Layout::Compact));
    // Neither a partial file nor the record of its source may stay behind once the packs are
    // installed.
    EXPECT_TRUE(fs::is_empty(fs::path(persistent) / "Temp"));
    EXPECT_EQ(Hint(), "初始化游戏资源...");
    EXPECT_EQ(Progress(), 1.0f);
    EXPECT_EQ(LoadingText(), "");
    EXPECT_TRUE(log.Contains("[GameEntry]: B下载到的数据长度为：" + std::to_string(b.AssetSize)));
    EXPECT_TRUE(log.Contains("[GameEntry]: 解压C完成！"));
    EXPECT_TRUE(log.Contains("C unzip finished : True"));
    EXPECT_TRUE(log.Contains("[GameEntry]: AllAssetDownloadOver, 本地热更新数据表更新完成！"));
    // The password never reaches the log.
    for (const std::string& line : log.Texts()) EXPECT_EQ(line.find(TestPassword), std::string::npos) << line;

    std::vector<std::string> names = EventNames();
    // Comparing the complete list also catches events that are sent twice or at the wrong moment,
    // which a search for single names would miss.
    EXPECT_EQ(names, (std::vector<std::string>{"gameStart", "hotpatch_start", "beginLoadConfig", "endLoadConfig",
                                               "hotpatch_json_success", "beginUpdataSource", "hotpatch_finish",
                                               "endUpdataSource"}));
    Event finish = EventsNamed("hotpatch_finish").at(0);
    // This path spells the key "needupdate", while quitting after a failure reports "need_update".
    // The exact key lists in the two tests hold each spelling in place.
    EXPECT_EQ(finish.Keys(), (std::vector<std::string>{"using_time", "is_success", "needupdate", "game_version",
                                                       "game_version_code"}));
    // At least two digits stand before the point and exactly one after it: "03.2" matches, "3.2"
    // does not.
    EXPECT_TRUE(std::regex_match(finish.Text("using_time"), std::regex("[0-9]{2,}\\.[0-9]")));
    EXPECT_EQ(finish.Text("is_success"), "True");
    EXPECT_EQ(finish.Text("needupdate"), "True");
    EXPECT_EQ(finish.Text("game_version"), "1.0.0");  // the version installed before the update
    EXPECT_EQ(finish.Text("game_version_code"), "10");
    EXPECT_TRUE(EventsNamed("endUpdataSource").at(0).args.at("duration").is_number_integer());
    // The counter counts attempts, not repeats, so a download that works the first time leaves 1.
    EXPECT_EQ(Probe().RetryTime("B"), 1);
    EXPECT_EQ(Probe().RetryTime("C"), 1);
}

TEST_F(DriverDownload, TheLoadingTextStartsAtZeroAndShowsTwoDecimalsEveryHalfSecond) {
    ShipAndServeAnUpdate();
    CdnService::Faults slow;
    // At this pace C takes about 1.5 seconds (300,000 / 200,000), long enough for the half-second
    // refresh to show up while it is still loading.
    slow.bytesPerSecond = 200000;
    primary.SetFaults(slow);
    StartLaunch();
    ASSERT_TRUE(RunUntilUpdateDialog());
    ClickConfirm();
    engine->Tick();  // the disk test, then the first attempt, in this frame
    float bMegabytes = static_cast<float>(b.AssetSize) / 1024.0f / 1024.0f;
    // The first text has a plain "0M" and "0M/s", and only the total has two decimals. B's total
    // is a fraction of a kilobyte-sized archive in megabytes, so it is formatted from the same
    // float the handler has to compute.
    EXPECT_EQ(LoadingText(), Platform::Format("正在下载B...  0M/{0:0.00}M...0M/s", bMegabytes));
    ASSERT_TRUE(RunUntil([&] { return LoadingText().rfind("正在下载C", 0) == 0; }));
    // The two decimals required in all three numbers tell a refreshed text from the starting one,
    // whose "0M" does not match.
    std::regex detailed("正在下载C\\.\\.\\.  [0-9]+\\.[0-9]{2}M/[0-9]+\\.[0-9]{2}M\\.\\.\\.[0-9]+\\.[0-9]{2}M/s");
    // The tight limit is part of the test: C's text has to be refreshed soon after it first
    // appears.
    ASSERT_TRUE(RunUntil([&] { return std::regex_match(LoadingText(), detailed); }, 60));
    ASSERT_TRUE(RunUntil([&] { return !EventsNamed("endUpdataSource").empty(); }, 200000));
}

// Speed comes from the growth of the byte count between two refreshes. When a transfer starts
// again the count falls back, and the difference must not turn into a negative or a huge number.
TEST_F(DriverDownload, TheSpeedNeverGoesNegativeOrWrapsWhenATransferStartsAgain) {
    ShipAndServeAnUpdate();
    CdnService::Faults slow;
    slow.bytesPerSecond = 100000;
    primary.SetFaults(slow);
    StartLaunch();
    ASSERT_TRUE(RunUntilUpdateDialog());
    ClickConfirm();
    // The optional minus sign is deliberate. Without it a negative speed would not match, and the
    // loop at the end would skip the very text it should reject.
    std::regex detailed("正在下载C\\.\\.\\.  ([0-9]+\\.[0-9]{2})M/[0-9]+\\.[0-9]{2}M\\.\\.\\.(-?[0-9]+\\.[0-9]{2})M/s");
    std::vector<std::string> seen;
    auto watch = [&] {
        std::string text = LoadingText();
        // Only changes are stored, since the same text stays up for many frames.
        if (seen.empty() || seen.back() != text) seen.push_back(text);
    };
    // Some bytes of C have arrived and been shown.
    ASSERT_TRUE(RunUntil(
        [&] {
            watch();
            std::smatch match;
            std::string text = LoadingText();
            // With two decimals, more than 0.01 means at least 0.02 on display, roughly 15 KB or
            // more received, so the restart has a visible count to fall back from.
            return std::regex_match(text, match, detailed) && std::stod(match[1]) > 0.01;
        },
        400000));
    // The app goes to the background and returns within the same half second:
    // the job starts a new transfer whose count begins at 0 again.
    engine->SendAppEvent(Platform::AppEvent::Background);
    // A single frame separates the two events, so the drop in the count falls between two
    // refreshes and is not hidden by one at zero.
    engine->Tick();
    engine->SendAppEvent(Platform::AppEvent::Foreground);
    ASSERT_TRUE(RunUntil(
        [&] {
            watch();
            return !EventsNamed("endUpdataSource").empty();
        },
        400000));
    for (const std::string& text : seen) {
        std::smatch match;
        // Texts of B and the starting text of C do not have the detailed form and carry no speed
        // to check.
        if (!std::regex_match(text, match, detailed)) continue;
        double speed = std::stod(match[2]);
        EXPECT_GE(speed, 0.0) << text;
        // The upper bound catches unsigned wraparound: in 32 bits, 0 - 20,000 becomes
        // 4,294,947,296 bytes, which would show as about 4096M.
        EXPECT_LT(speed, 1000.0) << text;
    }
    EXPECT_EQ(ReadPersistent("C/c.txt"), RandomText(300000, 7));
}

TEST_F(DriverDownload, EachRetrySwitchesBetweenThePrimaryAndTheBackupAddress) {
    ShipAndServeAnUpdate();
    CdnService::Faults missing;
    // The HEAD request already fails, so the failed attempts never get as far as a GET. The count
    // of archive GETs at the end relies on this.
    missing.headStatus = 404;
    primary.SetFaults(missing);
    backup.SetFaults(missing);
    StartLaunch();
    ASSERT_TRUE(RunUntilUpdateDialog());
    ClickConfirm();
    const std::string primaryB = base + "/primary/B_2/B.zip";
    const std::string backupB = base + "/backup/B_2/B.zip";
    // Attempts 1 and 3 go to the primary address and attempt 2 to the backup. The fourth, made
    // after the loop's last click, is the backup's turn again.
    const std::vector<std::string> expected{primaryB, backupB, primaryB};
    for (size_t attempt = 0; attempt < expected.size(); ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_TRUE(RunUntilDialog("下载失败！当前网络不佳，可以切换网络环境再重试！"));
        EXPECT_EQ(Dialog().confirmBtnText->text, "重试");
        EXPECT_EQ(Dialog().cancelBtnText->text, "退出");
        auto fails = EventsNamed("hotpatch_download_fail");
        ASSERT_EQ(fails.size(), attempt + 1);
        const Event& fail = fails.back();
        EXPECT_EQ(fail.Keys(), (std::vector<std::string>{"url", "retry_time", "retry_all_time", "fail_reason",
                                                         "game_version", "game_version_code"}));
        EXPECT_EQ(fail.Text("url"), expected[attempt]);
        // The reported count starts at 1 for the first attempt: the three rounds expect 1, 2 and
        // 3.
        EXPECT_EQ(fail.Text("retry_time"), std::to_string(attempt + 1));
        EXPECT_EQ(fail.Text("retry_all_time"), "True");
        EXPECT_EQ(fail.Text("game_version"), "1.0.0");
        EXPECT_EQ(fail.Text("game_version_code"), "10");
        EXPECT_EQ(EventsNamed("failUpdataSource").size(), attempt + 1);
        EXPECT_TRUE(log.Contains(Platform::LogLevel::Error, "[GameEntry]: 当前资源B下载失败！err: "));
        // The servers are repaired before the last click, because that click starts the attempt
        // that has to succeed.
        if (attempt + 1 == expected.size()) {
            primary.SetFaults({});
            backup.SetFaults({});
        }
        ClickConfirm();
        // The next round waits for a dialog with the same text. Unless this one has closed first,
        // that wait would end at once, before the new failure is counted.
        ASSERT_TRUE(RunUntil([&] { return !Dialog().IsOpen(); }, 5));
    }
    EXPECT_TRUE(log.Contains("[GameEntry]: 切换CDN重试下载当前资源B"));
    ASSERT_TRUE(RunUntil([&] { return !EventsNamed("endUpdataSource").empty(); }));
    EXPECT_EQ(Probe().RetryTime("B"), 4);  // three failed attempts and the one on the backup that worked
    EXPECT_EQ(ReadPersistent("B/b.txt"), "b2");
    EXPECT_EQ(ArchiveGets(backup), std::vector<std::string>{"/backup/B_2/B.zip"});
}

TEST_F(DriverDownload, QuittingAfterAFailedDownloadReportsTheUnfinishedUpdate) {
    ShipAndServeAnUpdate();
    CdnService::Faults broken;
    // HEAD still succeeds here and the GET is refused, so the failure comes one step later than a
    // missing archive would cause.
    broken.getStatus = 503;
    primary.SetFaults(broken);
    StartLaunch();
    ASSERT_TRUE(RunUntilUpdateDialog());
    ClickConfirm();
    ASSERT_TRUE(RunUntilDialog("下载失败！当前网络不佳，可以切换网络环境再重试！"));
    ClickCancel();
    EXPECT_TRUE(engine->IsQuitRequested());
    std::vector<std::string> names = EventNames();
    // Stepping back four places from the end is valid only if there are that many names, so this
    // has to stop the test otherwise.
    ASSERT_GE(names.size(), 4u);
    EXPECT_EQ(
        std::vector<std::string>(names.end() - 4, names.end()),
        (std::vector<std::string>{"hotpatch_download_fail", "failUpdataSource", "hotpatch_finish", "endUpdataSource"}));
    Event finish = EventsNamed("hotpatch_finish").at(0);
    EXPECT_EQ(finish.Keys(), (std::vector<std::string>{"using_time", "is_success", "need_update", "game_version",
                                                       "game_version_code"}));
    EXPECT_EQ(finish.Text("is_success"), "False");
    EXPECT_EQ(finish.Text("need_update"), "True");
    EXPECT_TRUE(std::regex_match(finish.Text("using_time"), std::regex("[0-9]{2,}\\.[0-9]")));
    // The configuration on the device is still the one from before.
    EXPECT_EQ(ReadPersistent("HotUpdateConfig.json"), installed.ToJsonText(Platform::Json::Layout::Indented));
}

// Runs through two failures with opposite outcomes: B's partial file is too long to belong to its
// archive and is removed, while C's is a true beginning and is kept for the retry.
TEST_F(DriverDownload, AnUnusablePartialFileIsDeletedAndAUsableOneIsResumedOnTheOtherAddress) {
    ShipAndServeAnUpdate();
    // Longer than B's archive: the job calls it unusable.
    WritePersistent("Temp/B.temp", std::string(static_cast<size_t>(b.AssetSize) + 10, 'x'));
    StartLaunch();
    ASSERT_TRUE(RunUntilUpdateDialog());
    ClickConfirm();
    ASSERT_TRUE(RunUntilDialog("下载失败！当前网络不佳，可以切换网络环境再重试！"));
    // The file must already be gone when the dialog appears. If it stayed, the retry would meet
    // the same unusable file again.
    EXPECT_FALSE(PersistentExists("Temp/B.temp"));

    // C breaks off part way: its partial file stays and the retry resumes it.
    CdnService::Faults breaking;
    // B's retry goes to the backup, so this fault on the primary meets C's first attempt. It cuts
    // that transfer after 100,000 of roughly 300,000 bytes, and just once.
    breaking.breakAfterBytes = 100000;
    breaking.breakCount = 1;
    primary.SetFaults(breaking);
    ClickConfirm();
    // The first failure was B's, so the second one is C's, as its address confirms below.
    ASSERT_TRUE(RunUntil([&] { return EventsNamed("hotpatch_download_fail").size() == 2; }, 200000));
    EXPECT_EQ(EventsNamed("hotpatch_download_fail").back().Text("url"), base + "/primary/C_1/C.zip");
    // The size has to be read before the retry is confirmed, because the resumed transfer adds to
    // this file.
    auto partial = Platform::FileSystem::FileSize(persistent + "/Temp/C.temp");
    ASSERT_TRUE(partial.has_value());
    EXPECT_GT(*partial, 0);
    ASSERT_TRUE(RunUntilDialog("下载失败！当前网络不佳，可以切换网络环境再重试！"));
    ClickConfirm();
    ASSERT_TRUE(RunUntil([&] { return !EventsNamed("endUpdataSource").empty(); }, 200000));
    bool resumed = false;
    for (const auto& request : backup.Requests())
        if (request.method == "GET" && request.path == "/backup/C_1/C.zip")
            resumed = request.range == "bytes=" + std::to_string(*partial) + "-";
    EXPECT_TRUE(resumed);
    EXPECT_EQ(ReadPersistent("C/c.txt"), RandomText(300000, 7));
}

// Holds every worker of the shared pool until released, so that the
// unpacking queued behind them outlasts the downloads.
class WorkerGate {
public:
    // Returns only when every worker is inside its job. The count must equal the pool's thread
    // count: with fewer a free worker could still unpack, and with more this would wait forever
    // for jobs that cannot start.
    explicit WorkerGate(size_t workers) : workers(workers) {
        for (size_t i = 0; i < workers; ++i)
            Platform::WorkerPool::Shared().Queue([this] {
                std::unique_lock lock(mutex);
                ++held;
                wake.notify_all();
                // Waiting releases the mutex, so the other workers can enter and be counted. The
                // condition is checked again on each wake, because the same variable also
                // announces the changes of both counters.
                wake.wait(lock, [this] { return open; });
                ++left;
                wake.notify_all();
            });
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return held == workers; });
    }
    // Waits until every held worker has let go of the gate, which must not
    // be destroyed under a worker still waking up.
    ~WorkerGate() {
        // Opening here as well keeps a test that ends early at a failed ASSERT from waiting
        // forever for workers nobody has released.
        Open();
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return left == this->workers; });
    }
    void Open() {
        // The flag changes under the mutex, so a worker cannot check it, find it false and then
        // miss the notification before it goes to sleep.
        std::lock_guard lock(mutex);
        open = true;
        wake.notify_all();
    }

private:
    const size_t workers;
    std::mutex mutex;
    std::condition_variable wake;
    // Both counters are guarded by the mutex: this one rises as a worker enters, the next as it
    // leaves. The constructor waits for the first to be full, the destructor for the second.
    size_t held = 0;
    size_t left = 0;
    bool open = false;
};

TEST_F(DriverDownload, VerificationWaitsForTheLastUnpackingToEnd) {
    a = MakePack("A", "1", {{"a.txt", "a"}});
    b = MakePack("B", "1", {{"b.txt", "b"}});
    c = MakePack("C", "1", {{"c.txt", "c"}});
    MakePackage(Config(3, 10, {}));
    ServeConfig(Config(3, 11, {a, b, c}));
    StartLaunch();
    ASSERT_TRUE(RunUntilUpdateDialog());
    // The gate closes while the update dialog is still open. Created after the click, it could
    // come too late and let an unpacking run ahead of it.
    auto gate = std::make_unique<WorkerGate>(Platform::WorkerPool::Shared().ThreadCount());
    ClickConfirm();
    ASSERT_TRUE(RunUntil([&] { return Hint() == "等待资源解压完成..."; }));
    // All three archives arrive while every worker is held, so downloading does not wait for the
    // unpacking of the pack before.
    EXPECT_EQ(ArchiveGets(primary).size(), 3u);
    // Time passes with the gate still closed, so a handler that merely waited a while, instead of
    // for the last unpacking, would start to verify here.
    engine->RunFrames(100);
    EXPECT_EQ(Hint(), "等待资源解压完成...");
    EXPECT_FALSE(log.Contains("校验文件的正确性"));
    EXPECT_FALSE(PersistentExists("C/c.txt"));
    gate->Open();
    ASSERT_TRUE(RunUntil([&] { return Hint() == "资源更新完成"; }));
    EXPECT_TRUE(PersistentExists("C/c.txt"));
    // Verification begins half a second later.
    engine->RunFrames(10);
    EXPECT_EQ(Hint(), "资源更新完成");
    // The stage can be short, so either its log line or its hint counts as a sign that it was
    // reached.
    ASSERT_TRUE(RunUntil([&] { return log.Contains("校验文件的正确性") || Hint() == "校验文件的正确性..."; }, 30));
    ASSERT_TRUE(RunUntil([&] { return !EventsNamed("endUpdataSource").empty(); }));
}

TEST_F(DriverDownload, AnArchiveThatIsNotAZipLowersTheCounterAndVerificationFindsThePackMissing) {
    a = MakePack("A", "1", {{"a.txt", "a"}});
    std::ofstream(root / "cdn" / a.FolderName / "A.zip", std::ios::binary | std::ios::trunc) << "this is no archive";
    // The text written above is 18 bytes long. With the matching size the download itself
    // succeeds, and the damage comes to light only after unpacking.
    a.AssetSize = 18;
    MakePackage(Config(3, 10, {}));
    ServeConfig(Config(3, 11, {a}));
    StartLaunch();
    ASSERT_TRUE(RunUntilUpdateDialog());
    ClickConfirm();
    ASSERT_TRUE(RunUntilDialog("部分文件损坏！需要重新下载！"));
    // This line is logged although nothing could be unpacked. It says that the job ended, and the
    // missing file is found by the verification.
    EXPECT_TRUE(log.Contains("[GameEntry]: 解压A完成！"));
    EXPECT_TRUE(log.Contains(Platform::LogLevel::Error, "[GameEntry]: 文件a.txt缺失！"));
    EXPECT_EQ(Dialog().confirmBtnText->text, "确认");
    EXPECT_FALSE(Dialog().cancelBtnObj->activeSelf());
    // Only the pack that failed the verification is queued again.
    EXPECT_EQ(Probe().Queue(), std::vector<std::string>{"A"});
    // The update is not reported as finished while a pack still has to be downloaded again.
    EXPECT_TRUE(EventsNamed("hotpatch_finish").empty());

    // The CDN gets a real archive; the re-download continues the pack's count.
    MakePack("A", "1", {{"a.txt", "a"}});
    ClickConfirm();
    ASSERT_TRUE(RunUntil([&] { return !EventsNamed("endUpdataSource").empty(); }));
    EXPECT_EQ(ReadPersistent("A/a.txt"), "a");
    EXPECT_EQ(Probe().RetryTime("A"), 2);
    // The download stage begins a second time for the repeated pack, and its start is reported
    // again.
    EXPECT_EQ(EventsNamed("beginUpdataSource").size(), 2u);
}

TEST_F(DriverDownload, AnAttemptEmptiesThePacksFolderOfOldFilesBeforeAnyByteArrives) {
    ShipAndServeAnUpdate();
    // Without a configuration on the device, the first launch would clear B's whole folder while
    // adopting the package's, and the missing old.txt would prove nothing about the download.
    WritePersistentConfig(installed);  // B version 1 is installed on the device
    Install(b, {{"old.txt", "old"}, {"keep/inner.txt", "inner"}});
    CdnService::Faults stalled;
    // The server sends no byte of the body, so whatever has vanished from the folder was removed
    // before any data came.
    stalled.stallAfterBytes = 0;
    primary.SetFaults(stalled);
    StartLaunch();
    ASSERT_TRUE(RunUntilUpdateDialog());
    ClickConfirm();
    ASSERT_TRUE(RunUntil([&] { return LoadingText().rfind("正在下载B", 0) == 0; }));
    EXPECT_FALSE(PersistentExists("B/old.txt"));
    EXPECT_TRUE(PersistentExists("B/keep/inner.txt"));  // subfolders stay
    primary.Stop();
}

// The server's configuration equals the package's, so there is nothing to plan: no update dialog
// appears, yet the stage still reports its start and its end.
TEST_F(DriverDownload, AnEmptyQueueStillRunsTheStageAndVerifies) {
    a = MakePack("A", "1", {{"a.txt", "a"}});
    auto config = Config(3, 10, {a});
    MakePackage(config);
    ServeConfig(config);
    StartLaunch();
    ASSERT_TRUE(RunUntil([&] { return Hint() == "资源更新完成"; }));
    EXPECT_EQ(EventsNamed("beginUpdataSource").size(), 1u);
    EXPECT_EQ(Progress(), 1.0f);
    EXPECT_EQ(LoadingText(), "");
    EXPECT_FALSE(Dialog().IsOpen());
    ASSERT_TRUE(RunUntil([&] { return !EventsNamed("endUpdataSource").empty(); }));
    EXPECT_EQ(EventsNamed("hotpatch_finish").at(0).Text("needupdate"), "False");
    // A is not installed on the device, and still nothing is requested, not even a HEAD.
    EXPECT_EQ(primary.RequestCount(), 0);
}

// A partial file left by another version of a pack is not joined with the
// new version's tail: the download starts from 0.
TEST_F(DriverDownload, APartialFileOfAnotherPackVersionStartsFromZero) {
    // Version 2 is built only so that its archive exists on the CDN and can supply the start of
    // the old partial file.
    auto c2 = MakePack("C", "2", {{"c.txt", RandomText(300000, 2)}});
    c = MakePack("C", "3", {{"c.txt", RandomText(300000, 3)}});
    MakePackage(Config(3, 10, {}));
    ServeConfig(Config(3, 11, {c}));
    std::string older = ReadPersistentPath(root / "cdn" / c2.FolderName / "C.zip");
    // 6000 bytes are far fewer than version 3's archive holds, so by its length alone the file
    // would look fit to be resumed.
    WritePersistent("Temp/C.temp", older.substr(0, 6000));
    // The record beside the partial file names the address it came from. Its folder C_2 does not
    // match the C_3 now wanted, which is the sign that the bytes belong to another version.
    WritePersistent("Temp/C.temp.source", base + "/primary/C_2/C.zip\n\n");
    StartLaunch();
    ASSERT_TRUE(RunUntilUpdateDialog());
    ClickConfirm();
    // The damaged-files dialog also ends the wait, so joining the two versions fails right away on
    // the next check and not by running into the limit.
    ASSERT_TRUE(RunUntil([&] { return !EventsNamed("endUpdataSource").empty() || DialogStartsWith("部分文件损坏"); }));
    EXPECT_FALSE(DialogStartsWith("部分文件损坏"));
    std::vector<std::string> ranges;
    for (const auto& request : primary.Requests())
        if (request.method == "GET") ranges.push_back(request.range);
    // One GET with an empty range: the whole archive was asked for, and no ranged attempt came
    // before it.
    EXPECT_EQ(ranges, std::vector<std::string>{""});
    EXPECT_EQ(ReadPersistent("C/c.txt"), RandomText(300000, 3));
}

// A small tmpfs mounted over the data folder, so that writes fail with
// ENOSPC; Grow frees space. Needs the right to mount (root); otherwise the
// test is skipped.
class SmallDisk {
public:
    SmallDisk(const std::string& folder, const std::string& size) : folder(folder) {
        // The mount hides whatever the folder held until it is removed, so the disk has to be set
        // up before the launch writes there. A refused mount is only noted, and the test decides
        // to skip.
        mounted = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~SmallDisk() {
        // A lazy unmount takes the folder out of the tree even if a file on it is still open,
        // where a plain one would fail as busy.
        if (mounted) ::umount2(folder.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted; }
    bool Grow(const std::string& size) {
        // A remount changes the size limit and keeps the files, so a partial download is still
        // there for the next launch.
        return ::mount("tmpfs", folder.c_str(), "tmpfs", MS_REMOUNT, ("size=" + size).c_str()) == 0;
    }

private:
    std::string folder;
    bool mounted = false;
};

class DriverDiskFaults : public DriverDownload {
protected:
    // Runs the launch to the disk dialog; nothing may take it for a network
    // failure or damaged files.
    void ExpectTheDiskDialog() {
        StartLaunch();
        ASSERT_TRUE(RunUntilUpdateDialog());
        ClickConfirm();
        // The two wrong dialogs end the wait too. A full disk mistaken for a network failure or
        // for damaged files then fails at once, with the dialog's text in the message.
        ASSERT_TRUE(RunUntil([&] {
            return DialogShows("磁盘空间可能不足，建议清理空间再更新") || DialogStartsWith("下载失败") ||
                   DialogStartsWith("部分文件损坏");
        }));
        ASSERT_TRUE(DialogShows("磁盘空间可能不足，建议清理空间再更新")) << Dialog().contentText->text;
        EXPECT_EQ(Dialog().confirmBtnText->text, "退出");
        EXPECT_FALSE(Dialog().cancelBtnObj->activeSelf());
        EXPECT_TRUE(EventsNamed("hotpatch_download_fail").empty());
        EXPECT_TRUE(log.Contains(Platform::LogLevel::Error, "[GameEntry]: 写入磁盘失败"));
        // It stays: the update stopped.
        RunUntil([] { return false; }, 300);
        // The condition just before is never true, so the launch runs on to the limit of 300. The
        // dialog must outlast that time without a retry or a verification starting behind it.
        EXPECT_TRUE(DialogShows("磁盘空间可能不足，建议清理空间再更新"));
        EXPECT_FALSE(log.Contains("校验文件的正确性"));
    }
    // After space is freed, the next launch ends in a verified install.
    void ExpectARelaunchInstalls(SmallDisk& disk) {
        // 64 MB hold the archive and the unpacked files of either test together, so space cannot
        // run out a second time.
        ASSERT_TRUE(disk.Grow("64m"));
        Relaunch();
        StartLaunch();
        ASSERT_TRUE(RunUntilUpdateDialog());
        ClickConfirm();
        ASSERT_TRUE(RunUntil([&] { return !EventsNamed("endUpdataSource").empty(); }));
        EXPECT_EQ(EventsNamed("hotpatch_finish").back().Text("is_success"), "True");
    }
};

TEST_F(DriverDiskFaults, AFullDiskDuringADownloadStopsWithTheDiskDialogAndAfterFreeingSpaceResumes) {
    // Three megabytes of random bytes stay about that large in the archive, so the 1 MB disk fills
    // during the download, before any unpacking.
    c = MakePack("C", "1", {{"c.txt", RandomText(3 * 1024 * 1024, 9)}});
    MakePackage(Config(3, 10, {}));
    ServeConfig(Config(3, 11, {c}));
    SmallDisk disk(persistent, "1m");
    if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    ExpectTheDiskDialog();
    std::string archive = ReadPersistentPath(root / "cdn" / c.FolderName / "C.zip");
    // Read before the relaunch, which continues this file and removes it after the install.
    std::string kept = ReadPersistent("Temp/C.temp");
    ASSERT_GT(kept.size(), 0u);
    ASSERT_LT(kept.size(), archive.size());
    // The kept bytes must be an exact beginning of the archive, because the resumed transfer adds
    // the rest without fetching them again.
    EXPECT_TRUE(archive.compare(0, kept.size(), kept) == 0);

    ExpectARelaunchInstalls(disk);
    // The last request asks only for what follows the kept bytes, so the space failure did not
    // cost the part already loaded.
    EXPECT_EQ(primary.Requests().back().range, "bytes=" + std::to_string(kept.size()) + "-");
    EXPECT_EQ(ReadPersistent("C/c.txt"), RandomText(3 * 1024 * 1024, 9));
}

TEST_F(DriverDiskFaults, AFullDiskDuringUnpackingStopsWithTheDiskDialogInsteadOfTheDamagedFilesDialog) {
    // Four megabytes of one letter compress to a small archive. It fits on the 1 MB disk, so the
    // download succeeds and the space runs out only while the file is being unpacked.
    c = MakePack("C", "1", {{"c.txt", std::string(4 * 1024 * 1024, 'z')}});
    MakePackage(Config(3, 10, {}));
    ServeConfig(Config(3, 11, {c}));
    SmallDisk disk(persistent, "1m");
    if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    ExpectTheDiskDialog();

    // The file cut short by the full disk must not stop the next launch from installing the pack
    // completely.
    ExpectARelaunchInstalls(disk);
    EXPECT_EQ(ReadPersistent("C/c.txt"), std::string(4 * 1024 * 1024, 'z'));
}

}  // namespace
