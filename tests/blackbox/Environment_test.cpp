// The fault matrix of the launcher's surroundings: TLS it must not trust, a
// secret that must never leave the settings, a kill without warning in the
// middle of a download, a full, tiny or read-only disk.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "BlackBox.h"
#include "Zips.h"

namespace {

using namespace BlackBox;
using namespace std::chrono_literals;

const std::vector<std::string> kAcceptUpdateOnly = {"确定"};
const Expect kInstall{.installAllowed = true, .namedAllowed = false};
const Expect kNamed{.installAllowed = false, .namedAllowed = true};
// The disk dialog (and its log) names the lack of space.
const Expect kDiskDialog{.installAllowed = false, .namedAllowed = true, .namedTexts = {"磁盘空间"}};
// A read-only file system is no lack of space: its dialog says that the
// data folder cannot be written.
const Expect kNotWritableDialog{
    .installAllowed = false, .namedAllowed = true, .namedTexts = {"游戏数据文件夹无法写入"}};

nlohmann::json Settings(World& world) { return nlohmann::json::parse(ReadText(world.SettingsFile())); }
void WriteSettings(World& world, const nlohmann::json& settings) { WriteText(world.SettingsFile(), settings.dump(2)); }

// Serves Voices as one file of the given text, listed with its MD5: content
// of a size the test chooses, whatever the build makes of the game's code.
bool ServeVoicesHolding(World& world, const std::string& text) {
    fs::path archive = world.Root() / "large.zip";
    if (!WriteZip(archive, {{"greeting.txt", text}}, DemoPassword())) return false;
    nlohmann::json config = world.ServedConfig();
    World::Pack(config, "Voices")["MD5Codes"] =
        nlohmann::json::array({{{"fileName", "greeting.txt"}, {"md5Code", Md5OfBytes(text)}}});
    world.WriteServedConfig(config);
    ServeArchive(world, "Voices", archive);
    return true;
}

// Waits (bounded) until the run's log has the text.
bool WaitForLog(const fs::path& log, const std::string& text, std::chrono::milliseconds bound) {
    auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
        if (ReadText(log).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

fs::path LogOfRun(World& world, int run) {
    return world.Root() / ("run-" + std::to_string(run)) / "out" / "launcher.log";
}

// --- TLS ---

struct TlsCase {
    const char* name;
    // The caFile setting, given the world's folder; empty: the setting is left out.
    std::string (*caFile)(World& world);
};

void PrintTo(const TlsCase& c, std::ostream* out) { *out << c.name; }

const TlsCase kTlsCases[] = {
    // The system's CA bundle does not know the test's CA.
    {"SystemCasOnly", [](World&) { return std::string(); }},
    // A CA of its own that did not sign the server's certificate.
    {"AnotherCa",
     [](World& world) {
         fs::path folder = world.Root() / "other-ca";
         TestSupport::ChildProcess maker({.arguments = {(fs::path(LAUNCHER_BIN_DIR) / "launcher-devserver").string(),
                                                        "--generate-certificates", folder.string(), "--port", "0"},
                                          .error = TestSupport::Stream::Null()});
         maker.WaitForLine("listening on ", 30);
         maker.Stop(10);
         return (folder / "ca.pem").string();
     }},
    {"ACaFileThatIsNoCertificate",
     [](World& world) {
         WriteText(world.Root() / "garbage-ca.pem",
                   "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n");
         return (world.Root() / "garbage-ca.pem").string();
     }},
};

struct UntrustedTls : ::testing::TestWithParam<TlsCase> {};

TEST_P(UntrustedTls, IsANamedOutcomeAndNothingIsFetched) {
    const TlsCase& c = GetParam();
    World world;
    ASSERT_TRUE(world.Start());
    nlohmann::json settings = Settings(world);
    std::string caFile = c.caFile(world);
    if (caFile.empty())
        settings.erase("caFile");
    else
        settings["caFile"] = caFile;
    WriteSettings(world, settings);
    RunResult run = world.Launch({.autoConfirm = false});
    ExpectSound(world, c.name, run, {.installAllowed = false, .namedAllowed = true, .servedVersion = false});
    // Nothing came over the connection: no hot patch answer, no download.
    EXPECT_EQ(run.log.find("get response from"), std::string::npos) << run.log;
    EXPECT_EQ(run.events.find("hotpatch_json_success"), std::string::npos) << run.events;
    EXPECT_TRUE(E2e::DownloadedPacks(run.report).empty()) << run.report.dump(2);
    EXPECT_FALSE(fs::exists(world.Data() / "Voices"));
}

INSTANTIATE_TEST_SUITE_P(BlackBox, UntrustedTls, ::testing::ValuesIn(kTlsCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A CA file that is not there never reaches TLS: every request would fail as
// a bad network, and --auto would retry for ever. It is a settings error at
// start, naming the key and the path.
TEST(BlackBoxSettings, ACaFileThatIsMissingIsASettingsErrorAtStart) {
    World world;
    ASSERT_TRUE(world.Start());
    nlohmann::json settings = Settings(world);
    const std::string missing = (world.Root() / "no-such-ca.pem").string();
    settings["caFile"] = missing;
    WriteSettings(world, settings);
    RunResult run = world.Launch({.autoConfirm = true});
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(run.output.find("caFile names " + missing + ", which cannot be read: No such file or directory"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.report["outcome"], "bad command line") << run.report.dump(2);
    EXPECT_EQ(run.log.find("get response from"), std::string::npos) << run.log;
    EXPECT_FALSE(fs::exists(world.Data() / "Voices"));
}

// --- the archive password ---

// Every file under the folder that holds the text, but the inputs that must.
std::vector<std::string> FilesHolding(const fs::path& folder, const std::string& text,
                                      const std::vector<fs::path>& allowed) {
    std::vector<std::string> found;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (error) break;
        if (!it->is_regular_file(error)) continue;
        bool input = false;
        for (const fs::path& path : allowed) input = input || it->path() == path;
        if (!input && ReadText(it->path()).find(text) != std::string::npos) found.push_back(it->path().string());
    }
    return found;
}

TEST(BlackBoxSecrets, TheArchivePasswordNeverLeavesTheSettings) {
    World world;
    ASSERT_TRUE(world.Start());
    std::random_device seed;
    std::string canary = "Canary-" + std::to_string(seed()) + "-" + std::to_string(::getpid()) + "-q7Zx";
    // The release is packed with the canary, and the launcher knows it.
    WriteText(world.Root() / "pack-settings.json", nlohmann::json{{"archivePassword", canary}}.dump());
    ASSERT_TRUE(world.Demo().MakeRelease("v2-canary", world.Demo().Content() / "release-v2.json"));
    world.Demo().Serve("v2-canary");
    nlohmann::json settings = Settings(world);
    settings["archivePassword"] = canary;
    WriteSettings(world, settings);
    std::vector<fs::path> inputs = {world.SettingsFile(), world.Root() / "pack-settings.json"};

    RunResult installed = world.Launch();
    ExpectSound(world, "SecretsCanary/Install", installed, kInstall);
    // A failing unpack is where a password is tempting to log: packs of
    // another password, the canary in the launcher's settings.
    fs::remove_all(world.Data());
    WriteText(world.Root() / "pack-settings.json", R"({"archivePassword": "another-password"})");
    ASSERT_TRUE(world.Demo().MakeRelease("v2-other", world.Demo().Content() / "release-v2.json"));
    world.Demo().Serve("v2-other");
    RunResult failed = world.Launch({.answers = kAcceptUpdateOnly});
    ExpectSound(world, "SecretsCanary/WrongPassword", failed, kNamed);

    for (const RunResult* run : {&installed, &failed}) {
        EXPECT_EQ(run->output.find(canary), std::string::npos) << "standard output or error";
        EXPECT_EQ(run->log.find(canary), std::string::npos) << "log";
        EXPECT_EQ(run->events.find(canary), std::string::npos) << "events";
        EXPECT_EQ(run->report.dump().find(canary), std::string::npos) << "report";
    }
    // Nor in anything the launcher wrote: the data folder, the runs' folders.
    EXPECT_EQ(FilesHolding(world.Root(), canary, inputs), std::vector<std::string>{});
}

// --- a kill without warning ---

struct KillCase {
    const char* name;
    // The kill comes once this share of the large pack's archive is in its
    // partial file (0: as soon as the first download starts)...
    double shareOnDisk = 0;
    // ...or once the log holds this text.
    const char* logText = nullptr;
    // Bytes of the large pack had reached the disk: the partial file keeps them.
    bool somethingKept = false;
};

void PrintTo(const KillCase& c, std::ostream* out) { *out << c.name; }

const KillCase kKillCases[] = {
    {"AtOnce"},
    {"EarlyInTheDownload", 0.1},
    {"LateInTheDownload", 0.8, nullptr, true},
    {"AroundTheUnpacking", 0, "Voices资源下载成功"},
};

// The large pack's archive on the server.
fs::path ServedArchive(World& world, const std::string& pack) {
    for (const auto& entry : fs::directory_iterator(world.Served() / "cdn"))
        if (entry.path().filename().string().starts_with(pack + "_")) return entry.path();
    return {};
}

// Waits (bounded) until the file holds at least that many bytes.
bool WaitForSize(const fs::path& file, uintmax_t bytes, std::chrono::milliseconds bound) {
    auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
        std::error_code error;
        uintmax_t size = fs::file_size(file, error);
        if (!error && size >= bytes) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

struct KilledLaunch : ::testing::TestWithParam<KillCase> {};

TEST_P(KilledLaunch, IsCompletedByTheNextLaunch) {
    const KillCase& c = GetParam();
    World world;
    // A pack of its own size, which takes about four seconds on the paced
    // server in every build, so each moment of the kill can be waited for.
    world.Demo().AddNoise("v2/Voices/noise.bin", 400'000);
    ASSERT_TRUE(world.Start({"--bytes-per-second", "100000"}));
    fs::path large = ServedArchive(world, "Voices");
    ASSERT_FALSE(large.empty());
    fs::path partialFile = world.Data() / "Temp" / "Voices.temp";
    uintmax_t reached = 0;
    {
        auto child = world.StartLaunch();
        bool downloading = WaitForLog(LogOfRun(world, 1), "开始下载：https://", 20s);
        bool moment = downloading;
        if (downloading && c.shareOnDisk > 0) {
            reached = static_cast<uintmax_t>(c.shareOnDisk * static_cast<double>(fs::file_size(large)));
            moment = WaitForSize(partialFile, reached, 60s);
        }
        if (downloading && c.logText) moment = WaitForLog(LogOfRun(world, 1), c.logText, 60s);
        child->Kill();
        RunResult killed = world.Finish(*child);
        ASSERT_TRUE(downloading) << killed.log;
        ASSERT_TRUE(moment) << "the moment of the kill never came\n" << killed.log;
        EXPECT_EQ(killed.strayWrites, std::vector<std::string>{});
    }
    // What the kill left of each pack is a prefix of the remote file.
    for (const char* pack : {"HotUpdateDlls", "Voices"}) {
        std::string partial = ReadText(world.Data() / "Temp" / (std::string(pack) + ".temp"));
        std::string remote = ReadText(ServedArchive(world, pack));
        std::cout << "[matrix] SigKill" << c.name << ": partial file of " << pack << " of " << partial.size()
                  << " bytes kept" << std::endl;
        EXPECT_TRUE(remote.starts_with(partial))
            << "the partial file of " << pack << " is no prefix of the remote file";
    }
    if (c.somethingKept) {
        EXPECT_GE(ReadText(partialFile).size(), reached) << "the bytes that had arrived were lost with the process";
    }
    ASSERT_TRUE(world.Restart());
    ExpectSound(world, std::string("SigKill") + c.name + "/Relaunch", world.Launch(), kInstall);
}

INSTANTIATE_TEST_SUITE_P(BlackBox, KilledLaunch, ::testing::ValuesIn(kKillCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// --- the disk ---

// A tmpfs of its own mounted on a folder for one test, unmounted when the
// object goes. Mounting needs root (or CAP_SYS_ADMIN); the tests skip when
// it is refused.
class Tmpfs {
public:
    // extraOptions: more mount options ("nr_inodes=16").
    Tmpfs(fs::path folder, const std::string& size, bool readOnly = false, const std::string& extraOptions = "")
        : path(std::move(folder)) {
        fs::create_directories(path);
        std::string options = "size=" + size + ",mode=0755" + (extraOptions.empty() ? "" : "," + extraOptions);
        if (::mount("tmpfs", path.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, options.c_str()) == 0)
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
    const fs::path& Path() const { return path; }
    bool Remount(const std::string& size, bool readOnly) {
        std::string options = "size=" + size;
        return ::mount("tmpfs", path.c_str(), "tmpfs", MS_REMOUNT | (readOnly ? MS_RDONLY : 0), options.c_str()) == 0;
    }
    uint64_t FreeBytes() const {
        struct statvfs info {};
        ::statvfs(path.c_str(), &info);
        return uint64_t(info.f_bavail) * info.f_frsize;
    }
    // Fills the disk with a file until only about `leave` bytes are free.
    void FillLeaving(uint64_t leave) {
        std::ofstream filler(path / "filler.bin", std::ios::binary | std::ios::app);
        std::string block(4096, 'F');
        while (FreeBytes() > leave + block.size() && filler.write(block.data(), std::streamsize(block.size())))
            filler.flush();
    }
    void RemoveFiller() { fs::remove(path / "filler.bin"); }
    // Takes every inode left with empty files; false when none was refused
    // for want of one.
    bool FillInodes() {
        for (int i = 0; i < 100000; ++i) {
            int fd = ::open((path / ("inode-" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd < 0) return errno == ENOSPC;
            ::close(fd);
        }
        return false;
    }

private:
    fs::path path;
    bool mounted = false;
    std::string error;
};

#define MOUNT_OR_SKIP(disk) \
    if (!(disk).Mounted()) GTEST_SKIP() << "cannot mount a tmpfs on " << (disk).Path() << ": " << (disk).Error()

TEST(BlackBoxDisk, ATinyDiskIsTheDiskDialogAndFreedSpaceInstalls) {
    World world;
    ASSERT_TRUE(world.Start());
    Tmpfs disk(world.Root() / "disk", "2m");
    MOUNT_OR_SKIP(disk);
    ExpectSound(world, "TinyDisk", world.Launch({.answers = kAcceptUpdateOnly, .dataFolder = disk.Path()}),
                kDiskDialog);
    ASSERT_TRUE(disk.Remount("32m", false));
    ExpectSound(world, "TinyDisk/AfterFreeing", world.Launch({.dataFolder = disk.Path()}), kInstall);
}

// The events of the run, by name, in order.
std::vector<std::string> EventNames(const RunResult& run) {
    std::vector<std::string> names;
    std::istringstream lines(run.events);
    for (std::string line; std::getline(lines, line);) {
        nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
        if (event.is_object()) names.push_back(event.value("event", ""));
    }
    return names;
}

bool Has(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

const char* const kUpdateDialogStart = "检查到有资源文件需要更新";
const char* const kDiskDialogText = "磁盘空间可能不足，建议清理空间再更新";

// A disk full from the start refuses the first writes (the partial files'
// folder, the adopted configuration, the lock file when no inode is left)
// for want of space: the launch still asks the service, plans, reports the
// plan and asks about the update, and its disk test then stops at the disk
// dialog. A permission refusal stops at once instead (the RefusedWrite
// matrix).
struct FullFromTheStartCase {
    const char* name;
    const char* extraOptions;
    bool noInodeLeft;  // else no byte left
};

void PrintTo(const FullFromTheStartCase& c, std::ostream* out) { *out << c.name; }

const FullFromTheStartCase kFullFromTheStartCases[] = {
    {"NoByteLeft", "", false},
    {"NoInodeLeft", "nr_inodes=16", true},
};

struct DiskFullFromTheStart : ::testing::TestWithParam<FullFromTheStartCase> {};

TEST_P(DiskFullFromTheStart, AsksTheServicePlansAndStopsAtTheDiskDialog) {
    const FullFromTheStartCase& c = GetParam();
    World world;
    ASSERT_TRUE(world.Start());
    Tmpfs disk(world.Root() / "disk", "1m", false, c.extraOptions);
    MOUNT_OR_SKIP(disk);
    if (c.noInodeLeft)
        ASSERT_TRUE(disk.FillInodes()) << "the tmpfs never ran out of inodes";
    else
        disk.FillLeaving(0);
    RunResult run = world.Launch({.dataFolder = disk.Path()});
    ExpectSound(world, std::string("DiskFullFromTheStart/") + c.name, run, kDiskDialog);
    EXPECT_EQ(run.exitCode, 10) << run.output;
    std::vector<std::string> events = EventNames(run);
    EXPECT_TRUE(Has(events, "endLoadConfig")) << run.events;
    EXPECT_TRUE(Has(events, "hotpatch_json_success")) << run.events;
    ASSERT_EQ(run.dialogs.size(), 2u) << run.output;
    EXPECT_EQ(run.dialogs[0].rfind(kUpdateDialogStart, 0), 0u) << run.dialogs[0];
    EXPECT_EQ(run.dialogs[1], kDiskDialogText);
}

INSTANTIATE_TEST_SUITE_P(BlackBox, DiskFullFromTheStart, ::testing::ValuesIn(kFullFromTheStartCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

struct FullDiskCase {
    const char* name;
    uint64_t leaveBytes;  // free once the update has been planned
    std::vector<std::string> answers;
};

void PrintTo(const FullDiskCase& c, std::ostream* out) { *out << c.name; }

const FullDiskCase kFullDiskCases[] = {
    // The archives (a few hundred KB) do not fit.
    {"DuringTheDownload", 16 * 1024, kAcceptUpdateOnly},
    // The archives fit, their content (over 2 MiB, see below) does not.
    {"DuringTheUnpacking", 400 * 1024, kAcceptUpdateOnly},
    // --auto takes the disk dialog's first button: it must not loop.
    {"DuringTheUnpackingUnderAuto", 400 * 1024, {}},
};

struct FullDisk : ::testing::TestWithParam<FullDiskCase> {};

TEST_P(FullDisk, IsTheDiskDialogAndFreedSpaceInstalls) {
    const FullDiskCase& c = GetParam();
    World world;
    // Slow enough to fill the disk between the plan and the end of the download.
    ASSERT_TRUE(world.Start({"--bytes-per-second", "100000"}));
    Tmpfs disk(world.Root() / "disk", "12m");
    MOUNT_OR_SKIP(disk);
    // 2 MiB that pack into an archive of a few KB.
    ASSERT_TRUE(ServeVoicesHolding(world, std::string(2 << 20, 'g')));
    auto child = world.StartLaunch({.answers = c.answers, .dataFolder = disk.Path()});
    bool planned = WaitForLog(LogOfRun(world, 1), "检测磁盘空间状态", 20s);
    disk.FillLeaving(c.leaveBytes);
    RunResult full = world.Finish(*child);
    ASSERT_TRUE(planned) << full.log;
    ExpectSound(world, std::string("FullDisk") + c.name, full, kDiskDialog);
    disk.RemoveFiller();
    ASSERT_TRUE(world.Restart());
    ExpectSound(world, std::string("FullDisk") + c.name + "/AfterFreeing", world.Launch({.dataFolder = disk.Path()}),
                kInstall);
}

INSTANTIATE_TEST_SUITE_P(BlackBox, FullDisk, ::testing::ValuesIn(kFullDiskCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// On a read-only data folder the partial files' folder cannot be made
// (EROFS): that is the dialog for a data folder that cannot be written,
// never "下载失败！当前网络不佳…".
TEST(BlackBoxDisk, AReadOnlyEmptyDataFolderIsTheNotWritableDialog) {
    World world;
    ASSERT_TRUE(world.Start());
    Tmpfs disk(world.Root() / "disk", "32m", true);
    MOUNT_OR_SKIP(disk);
    ExpectSound(world, "ReadOnlyEmptyDataFolder",
                world.Launch({.answers = kAcceptUpdateOnly, .dataFolder = disk.Path()}), kNotWritableDialog);
}

TEST(BlackBoxDisk, AReadOnlyInstalledDataFolderIsANamedOutcomeUntilWritableAgain) {
    World world;
    ASSERT_TRUE(world.Start());
    Tmpfs disk(world.Root() / "disk", "32m");
    MOUNT_OR_SKIP(disk);
    world.Demo().Serve("v1");
    ExpectSound(world, "ReadOnlyInstalled/FirstInstall", world.Launch({.dataFolder = disk.Path()}), kInstall);
    ASSERT_TRUE(disk.Remount("32m", true));
    world.Demo().Serve("v2");
    ExpectSound(world, "ReadOnlyInstalled/Update",
                world.Launch({.answers = kAcceptUpdateOnly, .dataFolder = disk.Path()}), kNotWritableDialog);
    ASSERT_TRUE(disk.Remount("32m", false));
    ExpectSound(world, "ReadOnlyInstalled/Writable", world.Launch({.dataFolder = disk.Path()}), kInstall);
}

// The unpacking refuses only what cannot fit: a pack whose content fits in
// the free space installs, even when it leaves much less than 10 MiB free.
TEST(BlackBoxDisk, APackThatFitsTheFreeSpaceInstallsWithLittleRoomToSpare) {
    World world;
    ASSERT_TRUE(world.Start());
    Tmpfs disk(world.Root() / "disk", "12m");
    MOUNT_OR_SKIP(disk);
    // About 3 MiB of content in an archive of a few KB: the disk test (which
    // counts the archives) passes, and the content leaves some 7 MiB free.
    const std::string greeting(3 << 20, 'g');
    ASSERT_TRUE(ServeVoicesHolding(world, greeting));
    RunResult run = world.Launch({.answers = kAcceptUpdateOnly, .dataFolder = disk.Path()});
    ExpectSound(world, "PackThatFitsTheFreeSpace", run, kInstall);
    EXPECT_EQ(Md5OfFile(disk.Path() / "Voices" / "greeting.txt"), Md5OfBytes(greeting));
}

TEST(BlackBoxDisk, AZipBombThatDoesNotFitIsRefused) {
    World world;
    ASSERT_TRUE(world.Start());
    Tmpfs disk(world.Root() / "disk", "12m");
    MOUNT_OR_SKIP(disk);
    // An archive of about 64 KB that says, truly, it holds 64 MiB.
    fs::path archive = world.Root() / "bomb.zip";
    ASSERT_TRUE(WriteZip(archive, {{"greeting.txt", std::string(64 << 20, '\0')}}, DemoPassword()));
    ServeArchive(world, "Voices", archive);
    ExpectSound(world, "ZipBombThatDoesNotFit", world.Launch({.answers = kAcceptUpdateOnly, .dataFolder = disk.Path()}),
                kNamed);
}

}  // namespace
