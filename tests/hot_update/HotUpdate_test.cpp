/*
 * Runs HotUpdate::Init on a real engine against a temporary persistent folder and a zip archive
 * used as the application package, and checks what it fetches, loads and refuses. A test fills the
 * two places with MakePackage, InstallListedModule and WriteInstalledConfig, then RunInit starts
 * the run and turns frames until it has ended. The outcome is read from the captured log, which
 * also yields the requested addresses, from the completion counter, and from the module and
 * metadata counts of CodeRuntime. That runtime is one shared instance, so tests take its counts
 * before a run and compare differences, not totals.
 */
#include "hot_update/HotUpdate.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/MD5.h"
#include "archive/Zip.h"
#include "download/Download.h"
#include "hot_update/HotUpdateConfig.h"
#include "platform/base/Log.h"
#include "platform/engine/Engine.h"
#include "platform/engine/runtime/CodeRuntime.h"
#include "support/Files.h"
#include "support/TempFolder.h"
#include "support/ZipOutcome.h"

namespace {

namespace fs = std::filesystem;
using Framework::Inner::HotUpdate;
using Framework::Inner::HotUpdateConfig;
using namespace Platform;
using TestSupport::ReadText;
using TestSupport::WriteFile;

using ZipResult = TestSupport::ZipOutcome;

// The runtime wants the magic at the start and reports the text after it as the library's name, so
// the loaded list can be compared with file names.
std::string Metadata(const std::string& library) { return std::string(kMetadataMagic) + library + "\n"; }

// The members depend on their order: root is read from temp, and persistent and package are built
// from root, so temp has to stay first.
struct HotUpdateTest : ::testing::Test {
    TestSupport::TempFolder temp{"hot_update_loader_test"};
    fs::path root = temp.Path();
    fs::path persistent = root / "data";
    fs::path package = root / "package.apk";
    std::unique_ptr<Engine> engine;
    LogCapture log;
    int completions = 0;

    void SetUp() override {
        fs::create_directories(persistent);
        // Local reads run on the engine's network thread: real time passes.
        engine = std::make_unique<Engine>(std::make_unique<RealClock>());
        engine->SetTargetFrameRate(240);
        engine->App().persistentDataPath = persistent.string();
        engine->App().dataPath = package.string();
    }
    void TearDown() override { engine.reset(); }

    // The package with "HotUpdateDlls" holding the module (unless left out)
    // and every metadata file except those named.
    void MakePackage(bool withModule, const std::vector<std::string>& leftOut = {}) {
        // The folder is named assets because its name becomes the first part of the archive's
        // entries, matching the path after "!/" in PackageAddress.
        fs::path staging = root / "staging" / "assets";
        // A test may build the package twice; without this, a file left out the second time would
        // still be there from the first.
        fs::remove_all(staging);
        if (withModule) WriteFile(staging / "HotUpdateDlls" / "HotUpdate.dll", ReadText(PROBE_MODULE_PATH));
        for (const std::string& name : HotUpdate::AOTMetaAssemblyNames())
            if (std::find(leftOut.begin(), leftOut.end(), name) == leftOut.end())
                WriteFile(staging / "HotUpdateDlls" / name, Metadata(name));
        WriteFile(staging / "HotUpdateConfig.json", "{}");
        ZipResult result;
        Framework::Inner::Zip::Compress(std::vector<std::string>{staging.string()}, package.string(), &result);
        ASSERT_TRUE(result.ok);
    }

    // The addresses the download manager was asked for, in order.
    std::vector<std::string> Requested() const {
        std::vector<std::string> urls;
        const std::string marker = "[下载]: 开始下载：";
        // Position and length are both counted in bytes, so the marker's multi-byte characters do
        // no harm. The whole captured log is read; a test with two runs has to clear it in
        // between.
        for (const std::string& text : log.Texts())
            if (auto at = text.find(marker); at != std::string::npos) urls.push_back(text.substr(at + marker.size()));
        return urls;
    }

    // Runs frames until the run has ended one way or the other, then a few
    // more, in which nothing further may happen.
    void RunInit(bool isOverwrite) {
        // Both marks are taken before Init, so that a completion or an error line of an earlier
        // run in the same test does not end the wait at once.
        int before = completions;
        size_t linesBefore = log.Texts().size();
        HotUpdate::Instance()->Init(isOverwrite, [this] { ++completions; });
        // A failed run leaves the callback uncalled, so its end shows in the log. The three texts
        // stand for a failed download, a module that does not load, and a file refused for its
        // listing or digest. They are matched byte for byte: the first has a full-width colon
        // after the bracket, the second a plain one.
        engine->RunUntil(
            [&] {
                if (completions != before) return true;
                auto texts = log.Texts();
                for (size_t i = linesBefore; i < texts.size(); ++i)
                    if (texts[i].find("[HotUpdate]：下载热更新dll的时候") != std::string::npos ||
                        texts[i].find("[HotUpdate]: 加载") != std::string::npos ||
                        texts[i].find("，不加载！") != std::string::npos)
                        return true;
                return false;
            },
            5000);
        engine->RunFrames(10);
    }

    // The installed configuration, listing the given files in the
    // "HotUpdateDlls" pack with the given digests.
    void WriteInstalledConfig(const std::vector<Framework::Inner::File2MD5Code>& listed) {
        HotUpdateConfig config;
        config.AddNewAssetHotUpdateData("HotUpdateDlls").MD5Codes = listed;
        config.AddNewAssetHotUpdateData("NormalAsset");
        ASSERT_TRUE(config.SaveJsonFile((persistent / "HotUpdateConfig.json").string(), Json::Layout::Indented).Ok());
    }

    // A module in the persistent folder, listed with its own digest.
    fs::path InstallListedModule(const std::string& bytes) {
        fs::path installed = persistent / "HotUpdateDlls" / "HotUpdate.dll";
        WriteFile(installed, bytes);
        // The digest is computed from the file on disk, so the module has to be written before the
        // configuration. Bytes that are no valid module get a matching digest too.
        WriteInstalledConfig({{"HotUpdate.dll", Framework::Inner::MD5::GetMD5HashFromFile(installed.string())}});
        return installed;
    }

    std::string PackageAddress(const std::string& name) const {
        return "jar:file://" + package.string() + "!/assets/HotUpdateDlls/" + name;
    }
};

TEST_F(HotUpdateTest, ThePackageAddressIsTheJarFormOfTheDataPath) {
    EXPECT_EQ(HotUpdate::GetAllPlatformStreamingAssetsRequestPath(), "jar:file://" + package.string() + "!/assets");
}

// The source is chosen file by file: the module has a copy in the persistent folder and is read
// there, while the metadata files have none and come from the package.
TEST_F(HotUpdateTest, ModuleFromThePersistentFolderAndMetadataFromThePackage) {
    MakePackage(false);
    fs::path installed = InstallListedModule(ReadText(PROBE_MODULE_PATH));
    auto& runtime = CodeRuntime::Instance();
    size_t modulesBefore = runtime.LoadedModuleCount();
    size_t metadataBefore = runtime.LoadedMetadata().size();

    RunInit(false);

    // The module is requested first, then the metadata in the order of AOTMetaAssemblyNames. The
    // prefix ends in three slashes and an absolute path brings its own, so the address has four.
    std::vector<std::string> expected = {"file:///" + installed.string()};
    for (const std::string& name : HotUpdate::AOTMetaAssemblyNames()) expected.push_back(PackageAddress(name));
    EXPECT_EQ(Requested(), expected);
    EXPECT_TRUE(HotUpdate::Instance()->IsInit());
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(runtime.LoadedModuleCount(), modulesBefore + 1);
    ASSERT_EQ(runtime.LoadedMetadata().size(), metadataBefore + 8);
    EXPECT_EQ(runtime.LoadedMetadata()[metadataBefore], "mscorlib.dll");
    EXPECT_TRUE(log.Contains("[HotUpdate]：下载HotUpdate.dll数据完成！"));
    EXPECT_TRUE(log.Contains("[HotUpdate]：下载UnityEngine.ParticleSystemModule.dll数据完成！"));
    EXPECT_TRUE(log.Contains(LogLevel::Info, "[HotUpdate]: 初始化热更新结束！"));
}

TEST_F(HotUpdateTest, MetadataFromThePersistentFolderAndModuleFromThePackage) {
    MakePackage(true);
    std::vector<Framework::Inner::File2MD5Code> listed;
    for (const std::string& name : HotUpdate::AOTMetaAssemblyNames()) {
        fs::path file = persistent / "HotUpdateDlls" / name;
        WriteFile(file, Metadata(name));
        listed.emplace_back(name, Framework::Inner::MD5::GetMD5HashFromFile(file.string()));
    }
    // HotUpdate.dll is not listed here and the run still completes, since the module comes from
    // the package: the listing is demanded of files from the persistent folder.
    WriteInstalledConfig(listed);
    RunInit(false);
    std::vector<std::string> expected = {PackageAddress("HotUpdate.dll")};
    for (const std::string& name : HotUpdate::AOTMetaAssemblyNames())
        expected.push_back("file:///" + (persistent / "HotUpdateDlls" / name).string());
    EXPECT_EQ(Requested(), expected);
    EXPECT_EQ(completions, 1);
}

TEST_F(HotUpdateTest, AMissingModuleStopsBeforeAnyMetadataIsRequested) {
    MakePackage(false);
    RunInit(false);
    EXPECT_EQ(Requested(), std::vector<std::string>{PackageAddress("HotUpdate.dll")});
    EXPECT_TRUE(log.Contains(LogLevel::Error, "[HotUpdate]：下载HotUpdate.dll数据失败！err : "));
    EXPECT_TRUE(log.Contains(LogLevel::Error, "[HotUpdate]：下载热更新dll的时候出现网络问题，切换网络之后重试！"));
    EXPECT_FALSE(HotUpdate::Instance()->IsInit());
    EXPECT_EQ(completions, 0);
}

TEST_F(HotUpdateTest, TheFifthFileFailingDropsEverythingFetched) {
    // The fifth file is the fourth metadata file.
    const std::string fifth = HotUpdate::AOTMetaAssemblyNames()[3];
    MakePackage(true, {fifth});
    auto& runtime = CodeRuntime::Instance();
    size_t modulesBefore = runtime.LoadedModuleCount();
    size_t metadataBefore = runtime.LoadedMetadata().size();

    RunInit(false);

    // The module plus four metadata files, the last of them at index 3, make 1 + 4 = 5 requests;
    // the remaining four files are not asked for.
    EXPECT_EQ(Requested().size(), 5u);
    EXPECT_EQ(Requested().back(), PackageAddress(fifth));
    EXPECT_TRUE(log.Contains(LogLevel::Error, "[HotUpdate]：下载" + fifth + "数据失败！err : "));
    EXPECT_TRUE(log.Contains(LogLevel::Error, "[HotUpdate]：下载热更新dll的时候出现网络问题，切换网络之后重试！"));
    // Four files had arrived by then, the module among them. The unchanged counts show that
    // nothing goes to the runtime until the whole set has been fetched.
    EXPECT_EQ(runtime.LoadedModuleCount(), modulesBefore);
    EXPECT_EQ(runtime.LoadedMetadata().size(), metadataBefore);
    EXPECT_FALSE(HotUpdate::Instance()->IsInit());
    EXPECT_EQ(completions, 0);

    // A new call after the failure starts a fresh run.
    MakePackage(true);
    // Without clearing, Requested would count the five addresses of the failed run too and give
    // 14.
    log.Clear();
    RunInit(false);
    EXPECT_EQ(Requested().size(), 9u);
    EXPECT_EQ(completions, 1);
}

TEST_F(HotUpdateTest, InitAfterSuccessDoesNothingUnlessOverwriting) {
    MakePackage(true);
    RunInit(false);
    ASSERT_EQ(completions, 1);

    log.Clear();
    // Init is called directly, because an ignored call gives neither a completion nor an error
    // line for RunInit to wait for. The 30 frames leave time for an unwanted request to appear.
    HotUpdate::Instance()->Init(false, [this] { ++completions; });
    engine->RunFrames(30);
    EXPECT_TRUE(Requested().empty());
    // The callback of an ignored call is dropped, not invoked, so a caller cannot rely on it when
    // IsInit is already true.
    EXPECT_EQ(completions, 1);

    RunInit(true);
    EXPECT_EQ(Requested().size(), 9u);
    EXPECT_EQ(completions, 2);
    EXPECT_TRUE(HotUpdate::Instance()->IsInit());
}

TEST_F(HotUpdateTest, MetadataTheRuntimeRejectsIsHandedOverAndLoadingGoesOn) {
    MakePackage(true);
    fs::path rejected = persistent / "HotUpdateDlls" / "System.dll";
    // Lacks the magic, but the digest listed below is that of these very bytes, so the file passes
    // the digest check and is turned down by the runtime alone.
    WriteFile(rejected, "not metadata");
    WriteInstalledConfig({{"System.dll", Framework::Inner::MD5::GetMD5HashFromFile(rejected.string())}});
    RunInit(false);
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(HotUpdate::Instance()->IsInit());
}

TEST_F(HotUpdateTest, AModuleThatCannotBeLoadedEndsTheRunWithoutCompletion) {
    MakePackage(true);
    // Listed with its own digest, so it gets past the check and fails only when the runtime loads
    // it.
    InstallListedModule("damaged module");
    RunInit(false);
    EXPECT_EQ(Requested().size(), 9u);
    EXPECT_TRUE(log.Contains(LogLevel::Error, "[HotUpdate]: 加载HotUpdate.dll失败！"));
    EXPECT_FALSE(HotUpdate::Instance()->IsInit());
    EXPECT_EQ(completions, 0);
}

// Downloaded code runs only when the installed configuration lists it with
// the digest of its bytes; otherwise the run ends as after a failed download.
TEST_F(HotUpdateTest, APersistentModuleNotListedWithItsDigestIsNotLoaded) {
    struct Case {
        const char* what;
        std::vector<Framework::Inner::File2MD5Code> listed;  // empty: no configuration at all
        const char* line;
    };
    const std::string moduleBytes = ReadText(PROBE_MODULE_PATH);
    // The module's bytes are the loadable ones in each case, so the listing alone decides. Listing
    // System.dll does not demand a copy of it in the persistent folder; that file comes from the
    // package.
    const std::vector<Case> cases = {
        {"no installed configuration", {}, "[HotUpdate]: HotUpdate.dll不在已安装的配置中，不加载！"},
        {"another file listed",
         {{"System.dll", "0123456789abcdef0123456789abcdef"}},
         "[HotUpdate]: HotUpdate.dll不在已安装的配置中，不加载！"},
        {"a tampered module",
         {{"HotUpdate.dll", "0123456789abcdef0123456789abcdef"}},
         "[HotUpdate]: HotUpdate.dllMD5码检验不通过，不加载！cur:"},
    };
    MakePackage(true);
    auto& runtime = CodeRuntime::Instance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without the configuration of the one before. On the first pass there is
        // no such file, which fs::remove does not treat as an error.
        fs::remove(persistent / "HotUpdateConfig.json");
        WriteFile(persistent / "HotUpdateDlls" / "HotUpdate.dll", moduleBytes);
        if (!c.listed.empty()) WriteInstalledConfig(c.listed);
        size_t modulesBefore = runtime.LoadedModuleCount();
        size_t metadataBefore = runtime.LoadedMetadata().size();
        log.Clear();

        RunInit(false);

        EXPECT_TRUE(log.Contains(LogLevel::Error, c.line));
        EXPECT_EQ(runtime.LoadedModuleCount(), modulesBefore);
        EXPECT_EQ(runtime.LoadedMetadata().size(), metadataBefore);
        EXPECT_FALSE(HotUpdate::Instance()->IsInit());
        EXPECT_FALSE(log.Contains("[HotUpdate]: 初始化热更新结束！"));
        EXPECT_EQ(completions, 0);
    }

    // The same bytes, listed with their digest, are loaded.
    InstallListedModule(moduleBytes);
    RunInit(false);
    EXPECT_TRUE(HotUpdate::Instance()->IsInit());
    EXPECT_EQ(completions, 1);
}

// The metadata files of the persistent folder follow the module's rule: one
// that the installed configuration does not list with the digest of its
// bytes ends the run before anything reaches the runtime.
TEST_F(HotUpdateTest, APersistentMetadataFileNotListedWithItsDigestIsNotLoaded) {
    struct Case {
        const char* what;
        std::vector<Framework::Inner::File2MD5Code> listed;  // empty: no configuration at all
        const char* line;
    };
    const std::string metadataBytes = Metadata("System.dll");
    const std::vector<Case> cases = {
        {"no installed configuration", {}, "[HotUpdate]: System.dll不在已安装的配置中，不加载！"},
        {"another file listed",
         {{"mscorlib.dll", "0123456789abcdef0123456789abcdef"}},
         "[HotUpdate]: System.dll不在已安装的配置中，不加载！"},
        {"tampered metadata",
         {{"System.dll", "0123456789abcdef0123456789abcdef"}},
         "[HotUpdate]: System.dllMD5码检验不通过，不加载！cur:"},
    };
    MakePackage(true);
    auto& runtime = CodeRuntime::Instance();
    fs::path installed = persistent / "HotUpdateDlls" / "System.dll";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(persistent / "HotUpdateConfig.json");
        WriteFile(installed, metadataBytes);
        if (!c.listed.empty()) WriteInstalledConfig(c.listed);
        size_t modulesBefore = runtime.LoadedModuleCount();
        size_t metadataBefore = runtime.LoadedMetadata().size();
        log.Clear();

        RunInit(false);

        EXPECT_EQ(Requested().size(), 9u);
        EXPECT_TRUE(log.Contains(LogLevel::Error, c.line));
        // The module came from the package and was acceptable, yet it is not loaded either. The
        // digests are checked after all nine downloads and before the first handover, so one
        // refused metadata file holds back the whole set.
        EXPECT_EQ(runtime.LoadedModuleCount(), modulesBefore);
        EXPECT_EQ(runtime.LoadedMetadata().size(), metadataBefore);
        EXPECT_FALSE(HotUpdate::Instance()->IsInit());
        EXPECT_FALSE(log.Contains("[HotUpdate]: 初始化热更新结束！"));
        EXPECT_EQ(completions, 0);
    }

    // The same bytes, listed with their digest, are handed over.
    WriteInstalledConfig({{"System.dll", Framework::Inner::MD5::GetMD5HashFromFile(installed.string())}});
    size_t metadataBefore = runtime.LoadedMetadata().size();
    RunInit(false);
    EXPECT_TRUE(HotUpdate::Instance()->IsInit());
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(runtime.LoadedMetadata().size(), metadataBefore + 8);
}

}  // namespace
