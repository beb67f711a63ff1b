/*
 * Runs the launcher as a separate process inside a prepared world of server, releases and package,
 * and judges from the traces it leaves how the run ended. World::Start sets the scene, StartLaunch
 * records a snapshot of the folder tree and starts the child, and Finish gathers exit code, log,
 * events, report and stray writes into a RunResult. Judge turns that result into a Verdict with
 * the help of VerifyInstall, and ExpectSound reports it to the test framework. The pending member
 * carries the snapshot and folders from StartLaunch to Finish, so the two must be called in pairs.
 */
#include "BlackBox.h"

#include <openssl/evp.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

namespace BlackBox {

namespace {

fs::path Bin(const std::string& name) { return fs::path(LAUNCHER_BIN_DIR) / name; }

// setpriv (util-linux), which starts a program with fewer capabilities.
fs::path Setpriv() {
    // Tries two fixed places and takes the first that may be executed. An empty path means the
    // tool was not found, which callers test with empty().
    for (const char* path : {"/usr/bin/setpriv", "/bin/setpriv"})
        if (::access(path, X_OK) == 0) return path;
    return {};
}

// taskset (util-linux), which starts a program on chosen CPUs.
fs::path Taskset() {
    for (const char* path : {"/usr/bin/taskset", "/bin/taskset"})
        if (::access(path, X_OK) == 0) return path;
    return {};
}

// Judge looks for this text in the launcher's log; an exit code of 0 without it does not count as
// a started game. It has to match the log byte for byte.
const char* const kGameStart = "[GameStart]: 游戏开始运行！";
// The same dialog more often than this under one run is a loop.
constexpr int kLoopShows = 4;
// The demo's releases take about 1 MB unpacked; a data folder past this
// holds what no release sent (an endless body, a zip bomb).
constexpr uintmax_t kMostDataBytes = 16 * 1024 * 1024;

// Writes two lowercase digits per byte, high half first, so 0x3f becomes "3f". The case matters,
// because the result is compared as plain text with the MD5 values in the configurations.
std::string Hex(const unsigned char* bytes, unsigned length) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

std::string Md5OfBytes(const std::string& bytes) {
    // The buffer fits the longest digest OpenSSL has; EVP_Digest sets length to the 16 bytes of
    // MD5, which gives 32 hex digits.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    return Hex(digest, length);
}

std::string Md5OfFile(const fs::path& path) { return Md5OfBytes(ReadText(path)); }

// Reads one whole entry into memory. The result is nullopt when the archive does not open, the
// entry is absent or the read comes up short.
std::optional<std::string> ZipEntry(const fs::path& zip, const std::string& name) {
    int error = 0;
    zip_t* archive = zip_open(zip.c_str(), ZIP_RDONLY, &error);
    if (!archive) return std::nullopt;
    std::optional<std::string> bytes;
    zip_stat_t stat;
    zip_file_t* file = nullptr;
    // The entry is opened only after its unpacked size is known, since that size sets the length
    // of the buffer.
    if (zip_stat(archive, name.c_str(), 0, &stat) == 0 && (file = zip_fopen(archive, name.c_str(), 0))) {
        std::string content(static_cast<size_t>(stat.size), '\0');
        // A short read or an error of -1 fails this comparison, so a partly read entry is never
        // returned.
        if (zip_fread(file, content.data(), content.size()) == static_cast<zip_int64_t>(content.size()))
            bytes = std::move(content);
        zip_fclose(file);
    }
    // Frees the archive without writing anything back, which suits one opened for reading only.
    zip_discard(archive);
    return bytes;
}

// Joins the arguments into one line for a POSIX shell, quoting just those that need it, so that a
// failed run can be repeated by hand.
std::string CommandLine(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& argument : arguments) {
        if (!line.empty()) line += ' ';
        // An empty argument is not plain: it has to appear as '' or it would vanish from the line.
        bool plain = !argument.empty() && argument.find_first_of(" \t\"'\\$*?[]{}()<>|&;!`") == std::string::npos;
        if (plain) {
            line += argument;
            continue;
        }
        line += '\'';
        // A single quote cannot stand inside single quotes, so the quoting is closed, an escaped
        // quote added and the quoting opened again: it's becomes 'it'\''s'.
        for (char c : argument) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
        line += '\'';
    }
    return line;
}

// Checks each file that the installed configuration lists against its MD5, on disk first and then
// in the package. An empty result means that every listed file was found with the right content;
// otherwise there is one line per problem.
std::vector<std::string> VerifyInstall(const fs::path& data, const fs::path& package) {
    std::vector<std::string> problems;
    // With exceptions turned off, broken JSON gives a discarded value that is no object, so the
    // check below covers both bad syntax and a wrong shape.
    nlohmann::json installed = nlohmann::json::parse(ReadText(data / "HotUpdateConfig.json"), nullptr, false);
    if (!installed.is_object() || !installed.contains("AllNormalAssets") || !installed["AllNormalAssets"].is_array())
        return {"no readable installed configuration in " + data.string()};
    std::map<std::string, std::string> shipped;  // pack -> version the package ships
    auto packageConfigText = ZipEntry(package, "assets/HotUpdateConfig.json");
    // If this does not parse to an object, shipped stays empty and every listed file has to be on
    // disk.
    nlohmann::json packageConfig = nlohmann::json::parse(packageConfigText.value_or(""), nullptr, false);
    if (packageConfig.is_object() && packageConfig.contains("AllNormalAssets"))
        for (const nlohmann::json& pack : packageConfig["AllNormalAssets"])
            shipped[pack.value("AssetName", "")] = pack.value("AssetVer", "");
    for (const nlohmann::json& pack : installed["AllNormalAssets"]) {
        std::string name = pack.value("AssetName", "");
        std::string version = pack.value("AssetVer", "");
        if (!pack.contains("MD5Codes") || !pack["MD5Codes"].is_array()) {
            problems.push_back("pack " + name + " lists no files");
            continue;
        }
        // The package vouches for a pack only at the very version it ships. If it ships a pack at
        // v1 and the installed configuration lists v2, the files must be in the data folder.
        // Asking count first keeps the lookup from adding an empty entry.
        bool inPackage = shipped.count(name) && shipped[name] == version;
        for (const nlohmann::json& file : pack["MD5Codes"]) {
            std::string fileName = file.value("fileName", "");
            std::string expected = file.value("md5Code", "");
            fs::path onDisk = data / name / fileName;
            std::error_code error;
            if (fs::is_regular_file(onDisk, error) && Md5OfFile(onDisk) == expected) continue;
            if (inPackage) {
                // A pack at the shipped version need not be copied to the data folder; its files
                // may stay in the package under assets/.
                auto bytes = ZipEntry(package, "assets/" + name + "/" + fileName);
                if (bytes && Md5OfBytes(*bytes) == expected) continue;
            }
            problems.push_back("pack " + name + " " + version + ": " + fileName +
                               (fs::exists(onDisk, error) ? " has another MD5" : " is missing"));
        }
    }
    return problems;
}

std::string ToString(Ending ending) {
    switch (ending) {
        case Ending::VerifiedInstall: return "verified install";
        case Ending::NamedOutcome: return "named outcome";
        case Ending::Hang: return "hang";
        case Ending::Loop: return "loop";
        case Ending::FalseSuccess: return "failure reported as success";
        case Ending::Unnamed: return "ending without a reason";
    }
    // Reached only by a value outside the enum. The switch has no default, so compilers can warn
    // when a new ending is not handled.
    return "?";
}

std::string Verdict::Describe() const {
    std::string text = ToString(ending) + (why.empty() ? "" : " (" + why + ")");
    for (const std::string& problem : problems) text += "\n  - " + problem;
    return text;
}

// Every file and folder of the world's folder with its size and time, but
// the data folder and the runs' own folders.
struct World::Snapshot {
    // Maps a path to its size and modification time in nanoseconds; folders hold zero for both.
    std::map<std::string, std::pair<uintmax_t, int64_t>> entries;
};

// What StartLaunch has to remember until Finish: the state of the tree before the launch, where
// the run writes, and the command for failure messages.
struct World::Pending {
    Snapshot before;
    fs::path runFolder;
    fs::path dataFolder;
    std::string command;
};

namespace {

// Walks the tree under root and records every entry that is not skipped. Skipped folders are
// matched by how their path is spelled, so they must be written the way the walk from root yields
// them.
void Take(const fs::path& root, const std::vector<fs::path>& skipped,
          std::map<std::string, std::pair<uintmax_t, int64_t>>& into) {
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) break;
        const fs::path& path = it->path();
        bool skip = false;
        for (const fs::path& other : skipped)
            if (path == other) skip = true;
        std::string name = path.filename().string();
        // The dev server's and the helpers' own logs.
        if (name == "server.err" || name == "launcher.err") skip = true;
        if (skip) {
            // Passing over the entry alone would still let the walk go down into the folder, so
            // its content has to be ruled out as well.
            if (it->is_directory(error)) it.disable_recursion_pending();
            continue;
        }
        struct stat info {};
        // lstat records a symbolic link itself and not its target. An entry that is gone by now is
        // left out.
        if (::lstat(path.c_str(), &info) != 0) continue;
        int64_t time = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
        // A folder's own time changes whenever something is created in it. With zeros, only the
        // appearing or vanishing of a folder counts, and the file that caused the change is
        // reported by itself.
        into[path.string()] = {S_ISDIR(info.st_mode) ? 0 : uintmax_t(info.st_size), S_ISDIR(info.st_mode) ? 0 : time};
    }
}

}  // namespace

// Tells whether a test that relies on permission bits makes sense here. Root passes over those
// bits, so it needs setpriv to give up its capabilities. The reason is filled in only when the
// answer is false.
bool PermissionsBind(std::string& why) {
    if (::geteuid() != 0) return true;
    if (Setpriv().empty()) {
        why = "running as root, and setpriv (util-linux) is missing to drop the capabilities";
        return false;
    }
    return true;
}

// Ask this before setting RunOptions::cpu, because StartLaunch uses the path of taskset without
// checking it.
bool CanPinToACpu() { return !Taskset().empty(); }

// CPU 0 may be closed to this process, as in a container limited to CPUs 2 and 3, where the answer
// is 2. If the set cannot be read, the answer is 0.
int FirstAllowedCpu() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) return cpu;
    return 0;
}

// Constructor and destructor are defined here because Pending is a complete type only in this
// file, and destroying the pointer to it needs that.
World::World() = default;
World::~World() = default;

// Unlike the parsing in Judge's event loop, this throws on broken JSON, so a damaged served
// configuration stops the test.
nlohmann::json World::ServedConfig() const { return nlohmann::json::parse(ReadText(ServedConfigFile())); }

void World::WriteServedConfig(const nlohmann::json& config) { WriteText(ServedConfigFile(), config.dump(4)); }

// Returns a reference into the config passed in, so edits change that object and reach the
// server's file only through WriteServedConfig. The reference is good as long as the config lives
// and its pack array is not resized. An unknown name throws.
nlohmann::json& World::Pack(nlohmann::json& config, const std::string& name) {
    for (nlohmann::json& pack : config["AllNormalAssets"])
        if (pack["AssetName"] == name) return pack;
    throw std::runtime_error("no pack " + name);
}

// Installs v1 and serves v2, so the first launch has an update to fetch. It stops with false at
// the first server or release step that fails.
bool World::Start(const std::vector<std::string>& serverFaults) {
    faults = serverFaults;
    if (!demo.StartServer(serverFaults)) return false;
    if (!demo.MakeRelease("v1", demo.Content() / "release-v1.json")) return false;
    if (!demo.MakeRelease("v2", demo.Content() / "release-v2.json")) return false;
    demo.InstallPackage("v1");
    demo.Serve("v2");
    return true;
}

// Starts the server with other faults but builds no release and installs no package, so a test can
// go on from the state an earlier launch left.
bool World::Restart(const std::vector<std::string>& serverFaults) {
    faults = serverFaults;
    return demo.StartServer(serverFaults);
}

// Starts the launcher and returns while it runs, so a test can act on it meanwhile. Finish must
// follow before the next StartLaunch, which replaces pending and with it the snapshot.
std::unique_ptr<TestSupport::ChildProcess> World::StartLaunch(const RunOptions& options) {
    ++runs;
    pending = std::make_unique<Pending>();
    pending->runFolder = Root() / ("run-" + std::to_string(runs));
    pending->dataFolder = options.dataFolder.empty() ? Data() : options.dataFolder;
    const fs::path& run = pending->runFolder;
    for (const char* folder : {"work", "home", "config", "cache", "share", "state", "runtime", "tmp", "out"})
        fs::create_directories(run / folder);
    // The XDG rules ask for a runtime folder that only its owner can access.
    fs::permissions(run / "runtime", fs::perms::owner_all);
    fs::path out = run / "out";
    std::vector<std::string> arguments = {
        Bin("launcher").string(),        "--data-dir",    pending->dataFolder.string(),      "--package",
        demo.Package().string(),         "--settings",    SettingsFile().string(),           "--log",
        (out / "launcher.log").string(), "--events",      (out / "events.jsonl").string(),   "--report",
        (out / "report.json").string(),  "--max-seconds", std::to_string(options.maxSeconds)};
    if (!options.sdkProfile.empty()) {
        // An input of the run, beside the world's other inputs.
        fs::path profile = Root() / ("sdk-profile-" + std::to_string(runs) + ".json");
        WriteText(profile, options.sdkProfile);
        arguments.insert(arguments.end(), {"--sdk-profile", profile.string()});
    }
    // Scripted answers win: with any given, --auto is not passed even if autoConfirm is set.
    if (options.answers.empty() && options.autoConfirm) arguments.push_back("--auto");
    for (const std::string& answer : options.answers) arguments.insert(arguments.end(), {"--answer", answer});
    if (options.withoutPrivileges && ::geteuid() == 0) {
        // Root with no capability at all: its own files stay its own, but
        // the permission bits bind it as they bind anyone.
        arguments.insert(arguments.begin(), {Setpriv().string(), "--bounding-set=-all", "--inh-caps=-all", "--"});
    }
    // Added last and therefore first on the line. With both options the order is taskset, setpriv,
    // launcher, each one starting the next on the CPU already chosen.
    if (options.cpu >= 0) arguments.insert(arguments.begin(), {Taskset().string(), "-c", std::to_string(options.cpu)});
    pending->command = "cd " + (run / "work").string() + " && " + CommandLine(arguments);
    // Taken after the run's folders and the profile are written and before the child starts.
    // Earlier, the profile would count as a stray write; later, the launcher's first writes could
    // be missed.
    Take(Root(), {run, pending->dataFolder}, pending->before.entries);
    // Home, XDG and temporary folders all point into the run's folder, where ChangedOutside finds
    // anything written to them. Standard error joins the output because Judge searches it for
    // sanitizer reports.
    return std::make_unique<TestSupport::ChildProcess>(TestSupport::ChildProcess::Options{
        .arguments = arguments,
        .environment = {"HOME=" + (run / "home").string(), "XDG_CONFIG_HOME=" + (run / "config").string(),
                        "XDG_CACHE_HOME=" + (run / "cache").string(), "XDG_DATA_HOME=" + (run / "share").string(),
                        "XDG_STATE_HOME=" + (run / "state").string(), "XDG_RUNTIME_DIR=" + (run / "runtime").string(),
                        "TMPDIR=" + (run / "tmp").string()},
        .folder = run / "work",
        .error = TestSupport::Stream::SameAsOutput()});
}

RunResult World::Launch(const RunOptions& options) {
    auto child = StartLaunch(options);
    // The launcher ends itself at --max-seconds; the extra time covers a
    // launcher that does not.
    child->Wait(options.maxSeconds + 20);
    return Finish(*child);
}

// Collects the traces of the launch begun by the last StartLaunch. It uses up pending, so it can
// be called once per launch.
RunResult World::Finish(TestSupport::ChildProcess& child) {
    RunResult run;
    run.exitCode = child.Wait(60);
    run.output = child.Output();
    run.command = pending->command;
    run.dataFolder = pending->dataFolder;
    run.outFolder = pending->runFolder / "out";
    run.log = ReadText(run.outFolder / "launcher.log");
    run.events = ReadText(run.outFolder / "events.jsonl");
    std::string report = ReadText(run.outFolder / "report.json");
    // A broken report becomes a discarded value, which later is_object checks treat like no
    // report.
    if (!report.empty()) run.report = nlohmann::json::parse(report, nullptr, false);
    if (run.report.is_object() && run.report.contains("dialogs"))
        for (const nlohmann::json& dialog : run.report["dialogs"]) run.dialogs.push_back(dialog.value("content", ""));
    if (run.dialogs.empty()) {
        // No report: the dialogs as the terminal view printed them.
        std::istringstream lines(run.output);
        // size() counts bytes, not characters, so the cut falls right behind the prefix although
        // its Chinese characters take three bytes each.
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("[对话框] ")) run.dialogs.push_back(line.substr(std::string("[对话框] ").size()));
    }
    run.strayWrites = ChangedOutside(pending->before, pending->runFolder, pending->dataFolder);
    pending.reset();
    return run;
}

// Compares the tree now with the snapshot in both directions: new and changed entries by walking
// the new state, removed ones by walking the old.
std::vector<std::string> World::ChangedOutside(const Snapshot& before, const fs::path& runFolder,
                                               const fs::path& dataFolder) const {
    std::vector<std::string> changed;
    Snapshot after;
    // The skipped folders must be the same as in StartLaunch, or their content would show up as
    // new or removed.
    Take(Root(), {runFolder, dataFolder}, after.entries);
    for (const auto& [path, state] : after.entries) {
        auto was = before.entries.find(path);
        if (was == before.entries.end())
            changed.push_back("new: " + path);
        else if (was->second != state)
            changed.push_back("changed: " + path);
    }
    for (const auto& [path, state] : before.entries)
        if (!after.entries.count(path)) changed.push_back("removed: " + path);
    // The run's own folders stay empty, but for the three files it was asked
    // to write.
    std::error_code error;
    // The snapshots leave out the run's folder, so it is searched separately. Folders in it are
    // ignored; only files count.
    for (auto it = fs::recursive_directory_iterator(runFolder, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (error) break;
        if (it->is_directory(error)) continue;
        fs::path relative = it->path().lexically_relative(runFolder);
        if (relative == "out/launcher.log" || relative == "out/events.jsonl" || relative == "out/report.json") continue;
        changed.push_back("new: " + it->path().string());
    }
    return changed;
}

// Picks one ending from the first branch that fits, loop before hang before exit code, and then
// adds problems that hold whatever the ending. The order matters: a looping launcher that also
// runs out of time is called a loop.
Verdict World::Judge(const RunResult& run, const Expect& expect) const {
    Verdict verdict;
    std::map<std::string, int> shows;
    std::string repeated;
    // Four shows of the same text are still accepted; the fifth marks it as repeated.
    for (const std::string& dialog : run.dialogs)
        if (++shows[dialog] > kLoopShows) repeated = dialog;
    std::string message = run.report.is_object() ? run.report.value("message", "") : "";
    bool finishTrue = false;
    std::istringstream events(run.events);
    for (std::string line; std::getline(events, line);) {
        // Each line is an event of its own, and one that does not parse, such as a line cut off by
        // a kill, is passed over.
        nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
        if (event.is_object() && event.value("event", "") == "hotpatch_finish" && event.contains("args") &&
            event["args"].value("is_success", "") == "True")
            finishTrue = true;
    }
    std::vector<std::string> installProblems = VerifyInstall(run.dataFolder, demo.Package());
    // VerifyInstall also reports a problem when there is no configuration at all. This flag lets a
    // failed launch that never wrote one be told from one that wrote a wrong one.
    bool configWritten = fs::is_regular_file(run.dataFolder / "HotUpdateConfig.json");

    std::string outcome = run.report.is_object() ? run.report.value("outcome", "") : "";
    // Automatic answers back off and give up after a bounded number: the
    // repeats of a dialog that ends so are no loop.
    bool gaveUp = run.exitCode == 20 && outcome == "gave up";
    if (!repeated.empty() && !gaveUp) {
        verdict.ending = Ending::Loop;
        verdict.why = "the dialog \"" + repeated + "\" came " + std::to_string(shows[repeated]) + " times";
    } else if (!run.exitCode || *run.exitCode == 124) {
        verdict.ending = Ending::Hang;
        verdict.why = run.exitCode ? "--max-seconds ran out" : "it had to be killed";
    } else if (*run.exitCode == 0) {
        // Every reason is collected; the first becomes the headline and the others go to the
        // problem list.
        std::vector<std::string> why = installProblems;
        if (!Contains(run.log, kGameStart)) why.push_back("the game did not start");
        // The comparison waits for an install without problems, since it parses the installed file
        // again and reads its packs without checking their shape.
        if (expect.servedVersion && why.empty()) {
            nlohmann::json installed = nlohmann::json::parse(ReadText(run.dataFolder / "HotUpdateConfig.json"));
            nlohmann::json served = nlohmann::json::parse(ReadText(ServedConfigFile()));
            for (const char* key : {"GameVer", "HotUpdateVersion"})
                if (installed[key] != served[key]) why.push_back(std::string(key) + " is not the served one");
            std::map<std::string, std::string> versions;
            for (const nlohmann::json& pack : installed["AllNormalAssets"])
                versions[pack.value("AssetName", "")] = pack.value("AssetVer", "");
            // A served pack that is not installed has an empty version here and so counts as a
            // mismatch. Packs installed beyond the served ones are not looked at.
            for (const nlohmann::json& pack : served["AllNormalAssets"])
                if (versions[pack.value("AssetName", "")] != pack.value("AssetVer", ""))
                    why.push_back("pack " + pack.value("AssetName", "") + " is not the served version");
        }
        if (why.empty()) {
            verdict.ending = Ending::VerifiedInstall;
        } else {
            verdict.ending = Ending::FalseSuccess;
            verdict.why = "exit 0: " + why.front();
            for (size_t i = 1; i < why.size(); ++i) verdict.problems.push_back(why[i]);
        }
    } else if (*run.exitCode == 10 || *run.exitCode == 20) {
        bool errorLogged = Contains(run.log, "[error]");
        // A success event outweighs everything else in a failed launch, however well the failure
        // is explained.
        if (finishTrue) {
            verdict.ending = Ending::FalseSuccess;
            verdict.why =
                "\"hotpatch_finish\" says \"True\" but the launch ended with " + std::to_string(*run.exitCode);
        } else if (configWritten && !installProblems.empty()) {
            verdict.ending = Ending::FalseSuccess;
            verdict.why = "the installed configuration lists what is not installed: " + installProblems.front();
        } else if (message.empty() || (run.dialogs.empty() && !errorLogged)) {
            // A message alone is not enough: the player must have seen a dialog or the log must
            // hold an error line.
            verdict.ending = Ending::Unnamed;
            verdict.why = "exit " + std::to_string(*run.exitCode) + " with message \"" + message + "\"";
        } else {
            verdict.ending = Ending::NamedOutcome;
            verdict.why = "exit " + std::to_string(*run.exitCode) + ": " + message;
            if (!expect.namedTexts.empty()) {
                // One match is enough, of any expected text in any dialog or in the report's
                // message.
                bool named = false;
                for (const std::string& text : expect.namedTexts) {
                    for (const std::string& dialog : run.dialogs) named = named || Contains(dialog, text);
                    named = named || Contains(message, text);
                }
                if (!named) verdict.problems.push_back("no dialog names the expected reason");
            }
        }
    } else if ((*run.exitCode == 129 || *run.exitCode == 130 || *run.exitCode == 143) && outcome == "interrupted" &&
               !finishTrue) {
        // Stopped by a signal, which the report names.
        verdict.ending = Ending::NamedOutcome;
        // These exit codes are 128 plus the signal number, for instance 130 for SIGINT, which is
        // 2.
        verdict.why = "exit " + std::to_string(*run.exitCode) + ": " + message;
    } else {
        verdict.ending = Ending::Unnamed;
        verdict.why = "exit " + std::to_string(*run.exitCode) + " is not a documented ending of a launch";
    }

    // Applies to loops, hangs and unnamed endings; a named outcome is reached only without the
    // success event.
    if (finishTrue && verdict.ending != Ending::VerifiedInstall && verdict.ending != Ending::FalseSuccess)
        verdict.problems.push_back("\"hotpatch_finish\" says \"True\" without a verified install");
    bool allowed = (verdict.ending == Ending::VerifiedInstall && expect.installAllowed) ||
                   (verdict.ending == Ending::NamedOutcome && expect.namedAllowed);
    // Put at the front so that the list opens with the ending itself. Loop, hang, false success
    // and unnamed are not allowed under any expectation.
    if (!allowed) verdict.problems.insert(verdict.problems.begin(), "ending: " + ToString(verdict.ending));
    // In a sanitizer build, a report of the launcher's is a fault whatever
    // the ending.
    for (const char* report :
         {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error: ", "WARNING: ThreadSanitizer"})
        if (Contains(run.output, report)) verdict.problems.push_back(std::string("sanitizer: ") + report);
    uintmax_t dataBytes = 0;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(run.dataFolder, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (error) break;
        if (it->is_regular_file(error)) dataBytes += it->file_size(error);
    }
    if (dataBytes > kMostDataBytes)
        verdict.problems.push_back("the data folder grew to " + std::to_string(dataBytes) + " bytes");
    for (const std::string& stray : run.strayWrites)
        verdict.problems.push_back("wrote outside its data folder: " + stray);
    return verdict;
}

namespace {

// The last lines of a text, for a failure message.
std::string Tail(const std::string& text, size_t lines) {
    size_t at = text.size();
    // Steps back over one line break more than the lines wanted, because the text normally ends
    // with one. For "a\nb\nc\n" and one line, the breaks at 5 and 3 are passed and "c\n" is left.
    for (size_t i = 0; i <= lines && at != std::string::npos && at > 0; ++i) at = text.rfind('\n', at - 1);
    return at == std::string::npos ? text : text.substr(at + 1);
}

}  // namespace

// Prints a matrix line for every run, sound or not. A fault is recorded with EXPECT_TRUE, so the
// test goes on and the caller still gets the verdict to check further.
Verdict ExpectSound(const World& world, const std::string& name, const RunResult& run, const Expect& expect) {
    Verdict verdict = world.Judge(run, expect);
    std::cout << "[matrix] " << name << ": " << ToString(verdict.ending) << (verdict.why.empty() ? "" : " - ")
              << verdict.why << (verdict.Sound() ? "" : "  [FAULT]") << std::endl;
    std::string server = CommandLine(world.ServerFaults());
    EXPECT_TRUE(verdict.Sound()) << name << ": " << verdict.Describe() << "\nserver faults: " << server
                                 << "\nlauncher: " << run.command << "\n--- output (tail) ---\n"
                                 << Tail(run.output, 25) << "\n--- log (tail) ---\n"
                                 << Tail(run.log, 25);
    return verdict;
}

}  // namespace BlackBox
