#pragma once

// What the benchmarks share: seeded content, child processes timed with
// their peak resident memory, ratios from interleaved pairs, and the build
// whose launcher and demo content the whole-launcher benchmarks run.
//
// A comparison runs A and B one after the other, n times (A B A B ...), so
// that a slow spell of the machine lands on both sides; each pair gives one
// ratio, and the benchmark prints their median and range.

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/ChildProcess.h"

extern char** environ;

namespace Bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double MiB(double bytes) { return bytes / (1024.0 * 1024.0); }

// Median, smallest and largest of a set of figures.
struct Spread {
    double median = 0, min = 0, max = 0;
};

inline Spread SpreadOf(std::vector<double> values) {
    Spread spread;
    if (values.empty()) return spread;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    spread.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    spread.min = values.front();
    spread.max = values.back();
    return spread;
}

inline void PrintSpread(const char* label, const Spread& spread, const char* unit = "x") {
    std::printf("%-48s median %6.3f%s  (min %.3f%s, max %.3f%s)\n", label, spread.median, unit, spread.min, unit,
                spread.max, unit);
}

// One run of a program: its exit status, wall time and peak resident memory.
struct RunResult {
    int status = -1;
    double seconds = 0;
    double peakMiB = 0;
};

// Runs a program (no shell) and waits for it; output goes to the files given
// (empty: /dev/null). The peak resident memory comes from wait4's rusage.
inline RunResult Run(const std::vector<std::string>& arguments, const std::string& outputFile = {},
                     const std::string& errorFile = {}) {
    std::vector<std::string> args = arguments;
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = outputFile.empty() ? "/dev/null" : outputFile;
    const std::string err = errorFile.empty() ? "/dev/null" : errorFile;
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    RunResult result;
    const Clock::time_point start = Clock::now();
    pid_t child = -1;
    const int spawned = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return result;
    int status = 0;
    struct rusage usage {};
    while (::wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {}
    result.seconds = SecondsSince(start);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return result;
}

// Runs a shell command line; its time.
inline RunResult Shell(const std::string& command) { return Run({"/bin/sh", "-c", command}); }

// Writes dirty pages out and, as root, drops clean ones, so that each side
// of a pair starts from the same state of the disk cache.
inline void SettleDisk() { ::sync(); }

// Content of a given size: compressible (about 2:1) or random (not at all).
inline std::vector<uint8_t> Content(std::size_t size, bool incompressible, std::mt19937_64& random) {
    std::vector<uint8_t> bytes(size);
    if (incompressible) {
        std::size_t i = 0;
        for (; i + 8 <= size; i += 8) {
            const uint64_t value = random();
            std::memcpy(bytes.data() + i, &value, 8);
        }
        for (; i < size; ++i) bytes[i] = static_cast<uint8_t>(random());
        return bytes;
    }
    // Sixteen letters in random order: about 4 bits of entropy a byte, so
    // deflate halves it, as it does game assets.
    std::size_t i = 0;
    while (i < size) {
        uint64_t value = random();
        for (int k = 0; k < 16 && i < size; ++k, ++i, value >>= 4) bytes[i] = static_cast<uint8_t>('a' + (value & 15));
    }
    return bytes;
}

inline void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Fills folder with about totalBytes of files, a share of them (by bytes)
// incompressible. files > 0 gives that many small files instead of the
// default mix of sizes (64 KiB to 2 MiB). The same seed gives the same tree.
inline uint64_t MakeContent(const fs::path& folder, uint64_t totalBytes, double incompressibleShare, uint64_t seed,
                            int files = 0) {
    std::mt19937_64 random(seed);
    uint64_t written = 0, incompressible = 0;
    int index = 0;
    while (written < totalBytes && (files == 0 || index < files)) {
        std::size_t size;
        if (files > 0) {
            size = static_cast<std::size_t>(totalBytes / static_cast<uint64_t>(files));
            size = size / 2 + random() % (size + 1);
        } else {
            size = 64 * 1024 + random() % (2 * 1024 * 1024 - 64 * 1024);
        }
        size = static_cast<std::size_t>(std::min<uint64_t>(size, totalBytes - written + 1));
        const bool random_ =
            static_cast<double>(incompressible) < incompressibleShare * static_cast<double>(written + size);
        const fs::path path = folder / ("d" + std::to_string(index % 16)) / ("f" + std::to_string(index) + ".bin");
        WriteFile(path, Content(size, random_, random));
        if (random_) incompressible += size;
        written += size;
        ++index;
    }
    return written;
}

// Which ratio a pair gives: A's speed against B's (B's time over A's; above
// 1, A is faster), or A's time against B's (below 1, A is faster).
enum class RatioOf { SpeedOfA, TimeOfA };

// Runs the pair n times, A then B, each side timed by its function, and
// gives each pair's ratio. prepare runs before each side, untimed.
struct PairTimes {
    std::vector<double> a, b, ratio;
};

inline PairTimes InterleavedPairs(int n, const std::function<void()>& prepare, const std::function<double()>& runA,
                                  const std::function<double()>& runB, RatioOf ratioOf = RatioOf::SpeedOfA) {
    PairTimes times;
    for (int i = 0; i < n; ++i) {
        prepare();
        const double a = runA();
        prepare();
        const double b = runB();
        times.a.push_back(a);
        times.b.push_back(b);
        const double ratio = ratioOf == RatioOf::SpeedOfA ? b / a : a / b;
        times.ratio.push_back(ratio);
        std::printf("  pair %d: A %.3f s, B %.3f s -> %.3fx\n", i + 1, a, b, ratio);
        std::fflush(stdout);
    }
    return times;
}

// A fresh folder under the temporary folder, removed when the object goes.
class Scratch {
public:
    explicit Scratch(const std::string& tag) {
        std::string pattern = (fs::temp_directory_path() / (tag + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = pattern;
        // nginx workers may run as another user.
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    }
    ~Scratch() {
        if (!keep) {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    }
    const fs::path& Path() const { return path; }
    fs::path operator/(const std::string& name) const { return path / name; }
    bool keep = false;

private:
    fs::path path;
};

// A benchmark's command line: "--name VALUE" options read into their
// variables, and "--name" flags. Parse prints the usage and fails on
// anything else: an unknown option, a missing value, or a value that does
// not read whole as its variable's type.
//
//     Options options("usage: bench_x [--pairs N] [--keep]");
//     options.Add("--pairs", pairs).Flag("--keep", keep);
//     if (!options.Parse(argc, argv)) return 2;
class Options {
public:
    explicit Options(std::string usage) : usage(std::move(usage)) {}

    Options& Add(const char* name, int& value) {
        return Add(name, [&value](const std::string& text) {
            auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            return error == std::errc() && end == text.data() + text.size();
        });
    }
    Options& Add(const char* name, double& value) {
        return Add(name, [&value](const std::string& text) {
            char* end = nullptr;
            value = std::strtod(text.c_str(), &end);
            return !text.empty() && end == text.c_str() + text.size();
        });
    }
    Options& Add(const char* name, std::string& value) {
        return Add(name, [&value](const std::string& text) {
            value = text;
            return true;
        });
    }
    Options& Flag(const char* name, bool& value, bool setTo = true) {
        options.push_back({name, false, [&value, setTo](const std::string&) {
                               value = setTo;
                               return true;
                           }});
        return *this;
    }

    bool Parse(int argc, char** argv) const {
        for (int i = 1; i < argc; ++i) {
            const Option* option = nullptr;
            for (const Option& known : options)
                if (known.name == argv[i]) option = &known;
            bool read = option != nullptr;
            if (read && option->takesValue) read = i + 1 < argc && option->read(argv[++i]);
            if (read && !option->takesValue) read = option->read("");
            if (!read) {
                std::fprintf(stderr, "%s\n", usage.c_str());
                return false;
            }
        }
        return true;
    }

private:
    struct Option {
        std::string name;
        bool takesValue;
        std::function<bool(const std::string&)> read;
    };

    Options& Add(const char* name, std::function<bool(const std::string&)> read) {
        options.push_back({name, true, std::move(read)});
        return *this;
    }

    std::string usage;
    std::vector<Option> options;
};

// The folder of this executable: build/bin, where the launcher and its
// tools are built too.
inline fs::path BinaryFolder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

inline void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::trunc) << text;
}

// The executables and the demo's staged content the whole-launcher
// benchmarks run: the build this benchmark belongs to.
struct DemoBuild {
    fs::path bin;          // launcher, launcher-pack, launcher-devserver
    fs::path demoContent;  // HotUpdateDlls/, v1/NormalAsset/, ...

    // The two packs every release needs, the game's code and the entry
    // bundle, copied into a content folder as HotUpdateDlls/ and NormalAsset/.
    void CopyGamePacks(const fs::path& content) const {
        fs::create_directories(content);
        fs::copy(demoContent / "HotUpdateDlls", content / "HotUpdateDlls", fs::copy_options::recursive);
        fs::copy(demoContent / "v1" / "NormalAsset", content / "NormalAsset", fs::copy_options::recursive);
    }
};

// The build beside this executable; none, with a message naming the
// benchmark and what is missing, when the demo is not built.
inline std::optional<DemoBuild> FindDemoBuild(const char* benchmark) {
    DemoBuild build{BinaryFolder(), BinaryFolder().parent_path() / "demo" / "content"};
    for (const char* tool : {"launcher", "launcher-pack", "launcher-devserver"}) {
        if (!fs::exists(build.bin / tool)) {
            std::fprintf(stderr, "%s: %s is missing: build the demo first (scripts/setup)\n", benchmark, tool);
            return std::nullopt;
        }
    }
    if (!fs::exists(build.demoContent / "HotUpdateDlls") || !fs::exists(build.demoContent / "v1" / "NormalAsset")) {
        std::fprintf(stderr, "%s: the demo content is missing in %s\n", benchmark, build.demoContent.c_str());
        return std::nullopt;
    }
    return build;
}

// ---- The release fixture of the whole-launcher benchmarks ----
//
// bench_road, bench_patch and bench_fleet each make releases of the demo's
// game with launcher-pack, answer the hot patch request with
// launcher-devserver and run the launcher against them.
namespace Release {

using Json = nlohmann::ordered_json;

// A pack of a release description besides the two every release ships in
// its package (the game's code, HotUpdateDlls, and its entry bundle,
// NormalAsset). folder: its content folder under the content folder (empty:
// its name).
struct DescribedPack {
    std::string name;
    int version = 1;
    std::string folder;
};

// launcher-pack's description of a release: game version, its counters
// (accumulate), the URL templates of the CDN and the packs.
inline Json Description(const std::string& gameVer, int accumulate, const std::vector<DescribedPack>& packs) {
    Json packList = Json::array();
    packList.push_back(
        {{"AssetName", "HotUpdateDlls"}, {"AssetVer", "1"}, {"Folder", "HotUpdateDlls"}, {"InPackage", true}});
    packList.push_back(
        {{"AssetName", "NormalAsset"}, {"AssetVer", "1"}, {"Folder", "NormalAsset"}, {"InPackage", true}});
    for (const DescribedPack& pack : packs)
        packList.push_back({{"AssetName", pack.name},
                            {"AssetVer", std::to_string(pack.version)},
                            {"Folder", pack.folder.empty() ? pack.name : pack.folder}});
    return {{"GameVer", gameVer},
            {"GameVerInnerCode", 100 + accumulate},
            {"ShopVer", 1},
            {"VersionAccumulate", accumulate},
            {"HotUpdateVersion", accumulate},
            {"WxTextureCDN", ""},
            {"DownloadUrl", "${CDN}/{0}.zip"},
            {"DownloadUrl_Backup", "${CDN_BACKUP}/{0}.zip"},
            {"Packs", packList}};
}

// The launcher settings for a hot patch service at origin, trusted through
// the CA file; the benchmark adds its own keys.
inline Json Settings(const std::string& origin, const std::string& password, const fs::path& caFile) {
    return {{"productionHost", origin},
            {"testHost", origin},
            {"archivePassword", password},
            {"caFile", caFile.string()},
            {"targetFrameRate", 60}};
}

// launcher-devserver as the hot patch service over HTTPS, with certificates
// it makes in root/certs (the CA is root/certs/ca.pem), answering with the
// configuration file (read at each request) and serving root folder. Its
// output goes to root/devserver.out, which nobody has to read while the runs
// go on. Stops with the object.
class HotPatchService {
public:
    HotPatchService(const DemoBuild& build, const fs::path& root, const fs::path& configFile, const fs::path& serveRoot)
        : server({.arguments = {(build.bin / "launcher-devserver").string(), "--port", "0", "--generate-certificates",
                                (root / "certs").string(), "--cert", (root / "certs" / "server.pem").string(), "--key",
                                (root / "certs" / "server-key.pem").string(), "--config", configFile.string(), "--root",
                                serveRoot.string()},
                  .output = TestSupport::Stream::ToFile(root / "devserver.out"),
                  .error = TestSupport::Stream::Null()}),
          caFile(root / "certs" / "ca.pem") {
        for (int i = 0; i < 3000 && origin.empty(); ++i) {
            std::ifstream in(root / "devserver.out");
            std::string line;
            while (std::getline(in, line)) {
                std::size_t at = line.find("listening on ");
                if (at != std::string::npos && line.find("https://", at) != std::string::npos)
                    origin = line.substr(line.find("https://", at));
            }
            if (origin.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // "https://127.0.0.1:PORT"; empty when it did not start.
    const std::string& Origin() const { return origin; }
    const fs::path& CaFile() const { return caFile; }

private:
    TestSupport::ChildProcess server;
    fs::path caFile;
    std::string origin;
};

// Packs root/release-VERSION.json from the content folder into
// root/releases/VERSION with launcher-pack (output in root/pack-VERSION.out
// and .err), with the archives' addresses at cdnOrigin and any extra
// arguments. False, with a line naming the benchmark, when it failed.
inline bool PackVersion(const DemoBuild& build, const fs::path& root, const std::string& version,
                        const fs::path& content, const std::string& cdnOrigin, const fs::path& settingsFile,
                        const char* benchmark, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> arguments = {(build.bin / "launcher-pack").string(),
                                          "--description",
                                          (root / ("release-" + version + ".json")).string(),
                                          "--content",
                                          content.string(),
                                          "--out",
                                          (root / "releases" / version).string(),
                                          "--cdn",
                                          cdnOrigin,
                                          "--settings",
                                          settingsFile.string()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const fs::path errors = root / ("pack-" + version + ".err");
    if (Run(arguments, (root / ("pack-" + version + ".out")).string(), errors.string()).status == 0) return true;
    std::fprintf(stderr, "%s: launcher-pack failed for %s (see %s)\n", benchmark, version.c_str(), errors.c_str());
    return false;
}

}  // namespace Release

}  // namespace Bench
