/*
 * Runs complete launches of the updater in one process against real HTTP servers, so tests can
 * check the data folder, the dialogs, the requests and the events. A test builds packs with
 * MakePack, gathers them with Config, publishes the result with ServeConfig and prepares the
 * device with MakePackage, Install and WritePersistentConfig. StartLaunch then loads the scene,
 * and RunUntil drives frames while the server thread answers. The servers and the CDN folder live
 * as long as the test, whereas engine, SDK and driver are replaced by FreshDevice or Relaunch, so
 * references taken from an earlier launch must not be kept.
 */
#pragma once

// A whole launch of the hot update, for tests: a temporary data folder, a
// package file holding "assets/HotUpdateConfig.json", the dev hot patch
// service and two CDN mounts (primary and backup) on 127.0.0.1, real pack
// archives made with Zip::Compress, the forms of the scene "Load" and the
// local publishing SDK that records the analytics events.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CdnService.h"
#include "HotPatchService.h"
#include "archive/MD5.h"
#include "archive/Zip.h"
#include "hot_update/AppHotUpdateDownloadHandler.h"
#include "hot_update/HotUpdateConfig.h"
#include "launch/FlashHintForm.h"
#include "launch/GameEntry.h"
#include "launch/HotUpdateForm.h"
#include "launch/LaunchOutcome.h"
#include "launch/LaunchScenes.h"
#include "launch/PopoutHintForm.h"
#include "platform/base/Format.h"
#include "platform/base/Log.h"
#include "platform/engine/Engine.h"
#include "platform/engine/ui/Widgets.h"
#include "platform/os/fs/FileSystem.h"
#include "platform/os/threading/WorkerPool.h"
#include "platform/stand_ins/sdk/LocalPublishingSdk.h"
#include "platform/stand_ins/sdk/PublishingSdk.h"
#include "sdk_adapter/GlobalSDKAdapter.h"
#include "settings/LauncherSettings.h"
#include "support/ZipOutcome.h"

namespace Framework::Inner {

// Reads and drives the driver's private plan from tests.
struct AppHotUpdateDownloadHandlerProbe {
    // Borrowed, not owned: take a new probe through Probe() after each new launch.
    AppHotUpdateDownloadHandler& driver;

    std::vector<std::string> Queue() const {
        std::vector<std::string> names;
        for (const auto& asset : driver.run.downloadingAssets) names.push_back(asset.AssetName);
        return names;
    }
    std::vector<std::string> Deleted() const {
        std::vector<std::string> names;
        for (const auto& asset : driver.plan.DroppedPacks()) names.push_back(asset.AssetName);
        return names;
    }
    bool NeedHotUpdate() const { return driver.needHotUpdate; }
    // Looks the name up with find, so asking about a pack that was never retried gives 0 and adds
    // no entry to the driver's map.
    int32_t RetryTime(const std::string& name) const {
        auto found = driver.run.fileDownloadRetryTime.find(name);
        return found == driver.run.fileDownloadRetryTime.end() ? 0 : found->second;
    }
    const std::optional<HotUpdateConfig>& Persistant() const { return driver.persistantHotUpdateConfig; }
    const std::optional<HotUpdateConfig>& Server() const { return driver.serverHotUpdateConfig; }
    void Plan(const HotUpdateConfig& server, const HotUpdateConfig& local) {
        // Both configurations are copied into the driver first and the planning step gets
        // references to those copies, so a test may pass temporaries.
        driver.serverHotUpdateConfig = server;
        driver.persistantHotUpdateConfig = local;
        driver.TryDownloadHotUpdateIssueFromServer(*driver.serverHotUpdateConfig, *driver.persistantHotUpdateConfig);
    }
    void DiskTest(int64_t bytes) { driver.TryDownloadAllNeedDownloadAssets(bytes); }
    void InitOver() { driver.OnHotUpdateInitOver(); }
};

}  // namespace Framework::Inner

namespace HotUpdateTesting {

namespace fs = std::filesystem;
using Framework::Inner::AssetHotUpdateData;
using Framework::Inner::File2MD5Code;
using Framework::Inner::HotUpdateConfig;

// Shared by the launcher's settings and MakePack's default argument, so the driver can open the
// packs. A test that wants an archive the settings do not match passes MakePack another password.
inline constexpr const char* TestPassword = "kq204815";

// Compress wants a callback; the tests only need the archive.
using QuietZip = TestSupport::ZipOutcome;

// The files of one pack version: relative path -> content.
using PackFiles = std::vector<std::pair<std::string, std::string>>;

// The servers are set up once per test, the engine once per launch. A derived fixture that
// overrides SetUp or TearDown has to call these as well, and should release its own settings scope
// before calling TearDown here.
class HotUpdateWorld : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        std::random_device random;
        // The process id separates test programs running side by side, the counter separates tests
        // within one program, and the random number guards against a folder left by an earlier
        // process with the same id.
        root = fs::temp_directory_path() / ("driver-test-" + std::to_string(::getpid()) + "-" +
                                            std::to_string(counter++) + "-" + std::to_string(random()));
        fs::create_directories(root / "persistent");
        fs::create_directories(root / "cdn");
        fs::create_directories(root / "sources");
        persistent = (root / "persistent").string();
        packageFile = (root / "package.apk").string();

        Settings::LauncherSettings settings;
        settings.archivePassword = TestPassword;
        // Binding comes first because the system picks the port, and the settings' hosts and every
        // pack address are built from it. Nothing is answered until the thread below starts
        // listening.
        port = server.bind_to_any_port("127.0.0.1");
        base = "http://127.0.0.1:" + std::to_string(port);
        settings.productionHost = base;
        settings.testHost = base;
        scopedSettings = std::make_unique<Settings::ScopedLauncherSettings>(settings);

        // Both mounts serve the same folder, so an archive placed once is available from either
        // address; faults and recorded requests are still kept per mount.
        primary.SetRoot((root / "cdn").string());
        backup.SetRoot((root / "cdn").string());
        hotPatch.Mount(server);
        primary.Mount(server, "/primary/");
        backup.Mount(server, "/backup/");
        // listen_after_bind blocks until the server is stopped, so it needs a thread of its own.
        // It starts after the mounts are in place, and the loop below keeps SetUp from going on
        // before the server is running.
        serverThread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

        NewEngine();
    }

    void NewEngine() {
        engine = std::make_unique<Platform::Engine>(std::make_unique<Platform::ManualClock>(1.0 / 30.0));
        // Each new engine gets the same two paths, so whatever the last launch left on disk is
        // what the next one finds.
        engine->App().persistentDataPath = persistent;
        engine->App().dataPath = packageFile;
        Platform::LocalSdkProfile profile;
        profile.callbackDelaySeconds = 0;
        // The SDK refers to the engine and the scope refers to the SDK, so they are made in this
        // order and released in the reverse order by EndEngine.
        sdk = std::make_unique<Platform::LocalPublishingSdk>(*engine, profile);
        scopedSdk = std::make_unique<Platform::ScopedPublishingSdk>(*sdk);
        // This state is static and outlives an engine. The two flags are set after the reset, so
        // that the launch finds the SDK already initialised.
        GlobalSDKAdapter::ResetState();
        GlobalSDKAdapter::IsInit = true;
        GlobalSDKAdapter::IsSDKInitSuccess = true;
        GameEntry::ResetLaunchEventsForTests();
        // The driver runs with the settings a test has in force when it starts.
        GameEntry::SetHandlerFactory([] {
            return std::make_unique<Framework::Inner::AppHotUpdateDownloadHandler>(
                Settings::LauncherSettings::Current());
        });
        LaunchOutcome::Reset();
        // Keeps results independent of the machine's real disk. As every new engine sets it again,
        // a test that wants another value must set it after FreshDevice or Relaunch.
        Platform::FileSystem::SetFreeSpaceOverride(100000.0f);
    }

    void EndEngine() {
        // Tasks in the shared pool may still be using objects of this launch, so they have to
        // finish before anything is destroyed.
        Platform::WorkerPool::Shared().WaitIdle();
        scopedSdk.reset();
        sdk.reset();
        engine.reset();
        GlobalSDKAdapter::ResetState();
    }

    // Another launch on a new device: a new engine, an empty data folder and
    // no package file; the servers stay.
    void FreshDevice() {
        // The engine goes first, so that no work is still writing to the folder while it is
        // removed. The request records of the CDN mounts are not cleared here, which is why tests
        // that loop over devices compare against a count taken before the launch.
        EndEngine();
        fs::remove_all(root / "persistent");
        fs::create_directories(root / "persistent");
        fs::remove(packageFile);
        log.Clear();
        NewEngine();
    }

    // The next launch on the same device.
    void Relaunch() {
        // The data folder and the package file are left as they are, including anything half
        // finished. Only the log is emptied, so that later checks see the new launch's lines
        // alone.
        EndEngine();
        log.Clear();
        NewEngine();
    }

    void TearDown() override {
        // The services are told to stop before EndEngine waits for the worker pool, so that a
        // slowed or delayed answer does not hold up the end of the test.
        primary.Stop();
        backup.Stop();
        hotPatch.CancelDelays();
        EndEngine();
        // The factory and the free space override are process-wide, so both are put back for the
        // tests that follow.
        GameEntry::SetHandlerFactory(nullptr);
        // Stopping the server makes listen_after_bind return, and only then can the join finish.
        server.stop();
        if (serverThread.joinable()) serverThread.join();
        Platform::FileSystem::SetFreeSpaceOverride(std::nullopt);
        std::error_code ignored;
        // The error code overload keeps a failed removal from throwing out of TearDown.
        fs::remove_all(root, ignored);
    }

    // ---- content ----

    // Writes the pack's files, compresses them with the archive password and
    // places the archive on the CDN; the entry points both addresses at it.
    AssetHotUpdateData MakePack(const std::string& name, const std::string& version, const PackFiles& files,
                                const std::string& password = TestPassword) {
        // The counter gives each call an empty source folder, so files of an earlier pack with the
        // same name and version cannot slip into the archive. The archive's own path has no
        // counter: making "A" version "2" again writes to cdn/A_2/A.zip once more.
        fs::path source = root / "sources" / (name + "-" + version + "-" + std::to_string(packCounter++));
        fs::create_directories(source);
        AssetHotUpdateData pack;
        pack.AssetName = name;
        pack.AssetVer = version;
        pack.FolderName = name + "_" + version;
        std::vector<std::string> tops;
        for (const auto& [path, content] : files) {
            fs::path file = source / path;
            fs::create_directories(file.parent_path());
            // The stream is a temporary that closes at the end of this statement, so the content
            // is completely on disk when the next line hashes it.
            std::ofstream(file, std::ios::binary) << content;
            pack.MD5Codes.emplace_back(path, Framework::Inner::MD5::GetMD5HashFromFile(file.string()));
        }
        // Only the top level is listed, since a folder such as "sub" brings its files along.
        // Sorting follows because directory iteration has no fixed order, and the archive's layout
        // should not change between runs.
        for (const auto& entry : fs::directory_iterator(source)) tops.push_back(entry.path().string());
        std::sort(tops.begin(), tops.end());
        fs::create_directories(root / "cdn" / pack.FolderName);
        std::string archive = (root / "cdn" / pack.FolderName / (name + ".zip")).string();
        QuietZip zipped;
        Framework::Inner::Zip::Compress(tops, archive, &zipped, password);
        // ASSERT_TRUE cannot be used in a function that returns a value, so a failure is recorded
        // and the function goes on.
        EXPECT_TRUE(zipped.ok);
        pack.AssetSize = static_cast<int64_t>(fs::file_size(archive));
        // The "{0}" is left for the launcher to fill with the folder name: for "A" version "2" the
        // request arrives as /primary/A_2/A.zip.
        pack.DownloadUrl = base + "/primary/{0}/" + name + ".zip";
        pack.DownloadUrl_Backup = base + "/backup/{0}/" + name + ".zip";
        return pack;
    }

    // The two numbers are easy to swap: Config(3, 11, packs) means ShopVer 3 and GameVerInnerCode
    // 11.
    static HotUpdateConfig Config(int32_t shopVer, int32_t innerCode, std::vector<AssetHotUpdateData> packs,
                                  std::string gameVer = "1.0.0") {
        HotUpdateConfig config;
        config.GameVer = std::move(gameVer);
        config.GameVerInnerCode = innerCode;
        config.ShopVer = shopVer;
        config.VersionAccumulate = 1;
        config.AllNormalAssets = std::move(packs);
        return config;
    }

    // The package file: a zip holding assets/HotUpdateConfig.json (a config
    // text as given, so damaged ones can be shipped too).
    void MakePackage(const std::string& configText) {
        fs::path assets = root / ("package-" + std::to_string(packCounter++)) / "assets";
        fs::create_directories(assets);
        std::ofstream(assets / "HotUpdateConfig.json", std::ios::binary) << configText;
        QuietZip zipped;
        // Passing the folder rather than the file inside it is what puts "assets/" in front of the
        // entry's name. Unlike the packs, this archive is given no password.
        Framework::Inner::Zip::Compress(std::vector<std::string>{assets.string()}, packageFile, &zipped);
        EXPECT_TRUE(zipped.ok);
    }
    void MakePackage(const HotUpdateConfig& config) {
        MakePackage(config.ToJsonText(Platform::Json::Layout::Indented));
    }

    void ServeConfig(const HotUpdateConfig& config) {
        ServeConfigText(config.ToJsonText(Platform::Json::Layout::Compact));
    }
    void ServeConfigText(const std::string& text) {
        // Starts from a default behaviour each time, so serving a configuration also drops any
        // other behaviour a test had set on the service.
        HotPatchService::Behaviour behaviour;
        behaviour.configText = text;
        hotPatch.SetBehaviour(behaviour);
    }

    // Installs a pack on the device as if it had been unpacked there.
    void Install(const AssetHotUpdateData& pack, const PackFiles& files) {
        // Only adds or overwrites files; it neither clears the pack's folder nor records the
        // version. Call WritePersistentConfig too for the device to list the pack as installed.
        for (const auto& [path, content] : files) {
            fs::path file = fs::path(persistent) / pack.AssetName / path;
            fs::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary) << content;
        }
    }
    void WritePersistentConfig(const HotUpdateConfig& config) {
        // Written indented while ServeConfig sends compact text, so a test that finds the compact
        // text on disk knows this file was replaced.
        WritePersistent("HotUpdateConfig.json", config.ToJsonText(Platform::Json::Layout::Indented));
    }
    void WritePersistent(const std::string& name, const std::string& content) {
        fs::path file = fs::path(persistent) / name;
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
    }
    std::string ReadPersistent(const std::string& name) const {
        // A missing file yields a marker text, so a comparison fails with a readable message.
        return Platform::FileSystem::ReadAllText((fs::path(persistent) / name).string()).value_or("<missing>");
    }
    bool PersistentExists(const std::string& name) const { return fs::exists(fs::path(persistent) / name); }

    // ---- the launch ----

    // Builds the scene "Load" with the three forms and a GameEntry whose
    // driver starts once the SDK is up.
    void StartLaunch() {
        // Scenes are registered with the engine, so this is repeated for each launch and comes
        // before loading by name. Packages, served configurations and installed packs should be
        // ready by now.
        LaunchScenes::RegisterScenes(*engine);
        engine->LoadScene(LaunchScenes::LoadSceneName);
        engine->Tick();
    }

    Framework::Inner::AppHotUpdateDownloadHandler& Driver() {
        // Usable only once a launch has created its handler, and only while the factory from
        // NewEngine is in force, because the cast gives null for any other handler type.
        auto* driver = dynamic_cast<Framework::Inner::AppHotUpdateDownloadHandler*>(
            GameEntry::Instance()->CurrentDownloadHandler());
        EXPECT_NE(driver, nullptr);
        return *driver;
    }
    Framework::Inner::AppHotUpdateDownloadHandlerProbe Probe() { return {Driver()}; }

    // ---- events ----

    struct Event {
        std::string name;
        // The ordered variant keeps the arguments in the order they were written, so Keys() can be
        // used to check that order.
        nlohmann::ordered_json args;
        std::vector<std::string> Keys() const {
            std::vector<std::string> keys;
            for (auto it = args.begin(); it != args.end(); ++it) keys.push_back(it.key());
            return keys;
        }
        std::string Text(const std::string& key) const { return args.at(key).get<std::string>(); }
    };
    std::vector<Event> Events() const {
        std::vector<Event> events;
        // Parses the lines afresh on every call, and reads them from the current SDK object, which
        // NewEngine replaces.
        for (const std::string& line : sdk->EventLines()) {
            auto json = nlohmann::ordered_json::parse(line);
            events.push_back({json.at("event").get<std::string>(), json.at("args")});
        }
        return events;
    }
    std::vector<std::string> EventNames() const {
        std::vector<std::string> names;
        for (const Event& event : Events()) names.push_back(event.name);
        return names;
    }
    std::vector<Event> EventsNamed(const std::string& name) const {
        std::vector<Event> found;
        for (const Event& event : Events())
            if (event.name == name) found.push_back(event);
        return found;
    }

    // Frames until the condition holds, at most maxFrames. The manual clock
    // never sleeps, so every tenth frame yields a millisecond of real time to
    // the servers and the network thread.
    bool RunUntil(const std::function<bool()>& condition, uint64_t maxFrames = 100000) {
        // The condition is checked before each frame, so one that already holds costs no frame,
        // and once more after the last. It may also act, as when a test clicks dialogs inside it.
        // With the default limit there are 10000 pauses of 1 ms, so giving up takes at least 10
        // seconds; a limit of 300 frames gives 30 pauses.
        for (uint64_t frame = 0; frame < maxFrames; ++frame) {
            if (condition()) return true;
            engine->Tick();
            if (frame % 10 == 9) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return condition();
    }
    PopoutHintForm& Dialog() { return *PopoutHintForm::Instance(); }
    bool DialogShows(const std::string& content) {
        // Being open is checked first, so text remaining in a closed dialog does not count as
        // shown.
        return Dialog().IsOpen() && Dialog().contentText && Dialog().contentText->text == content;
    }
    bool DialogStartsWith(const std::string& prefix) {
        // rfind with position 0 can match only at the very start, which suits dialogs whose later
        // text holds a varying size.
        return Dialog().IsOpen() && Dialog().contentText && Dialog().contentText->text.rfind(prefix, 0) == 0;
    }
    bool RunUntilDialog(const std::string& content, uint64_t maxFrames = 100000) {
        return RunUntil([&] { return DialogShows(content); }, maxFrames);
    }
    void ClickConfirm() {
        auto* button = Dialog().gameObject().Find("Bottom/BtnRoot/ConfirmBtn")->GetComponent<Platform::Button>();
        // A failed assertion leaves only this helper, not the calling test, which goes on to its
        // next statement.
        ASSERT_TRUE(button->Click());
    }
    void ClickCancel() {
        auto* button = Dialog().gameObject().Find("Bottom/BtnRoot/CancelBtn")->GetComponent<Platform::Button>();
        ASSERT_TRUE(button->Click());
    }
    // These three read the live form, so they need a launch whose scene has been loaded.
    std::string Hint() { return HotUpdateForm::Instance()->hintText->text; }
    std::string LoadingText() { return HotUpdateForm::Instance()->loadingText->text; }
    float Progress() { return HotUpdateForm::Instance()->progressBarImg->fillAmount; }

    fs::path root;
    std::string persistent;
    std::string packageFile;
    std::string base;
    int port = 0;
    int packCounter = 0;
    httplib::Server server;
    // Must be joined before the fixture is destroyed, since destroying a joinable std::thread
    // terminates the program.
    std::thread serverThread;
    HotPatchService hotPatch;
    CdnService primary;
    CdnService backup;
    std::unique_ptr<Settings::ScopedLauncherSettings> scopedSettings;
    // Members are destroyed in reverse order of declaration, so engine, SDK and scope keep the
    // order EndEngine relies on even if it was never called.
    std::unique_ptr<Platform::Engine> engine;
    std::unique_ptr<Platform::LocalPublishingSdk> sdk;
    std::unique_ptr<Platform::ScopedPublishingSdk> scopedSdk;
    // Captures from the fixture's construction on, so lines logged during SetUp are included until
    // FreshDevice or Relaunch clears them.
    Platform::LogCapture log;
};

}  // namespace HotUpdateTesting
