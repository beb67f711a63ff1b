// The whole road: makes a release of seeded packs with launcher-pack, serves
// it with nginx (the hot patch answer from launcher-devserver), runs
// build/bin/launcher --auto --frame-rate 1000 from a fresh data folder (A),
// and, on the same release, curl + 7z + md5sum one after another (B), in
// interleaved pairs. Prints the ratio A/B of the times (A less the splash and
// the 0.5 s pause), the launcher's peak resident memory (wait4's rusage) and
// the time of each of its stages (from its run report). The release on the
// server is signed; B's pairs run the launcher without releasePublicKeys.
// Then the launcher with the keys (signing on: the statement checked, each
// archive's SHA-256 computed as it is written) is timed against the launcher
// without them (off), in interleaved pairs of their own. Last, the launcher
// with stagedInstall on (each pack built in Staging/, then switched in) is
// timed against it off, the data folder's disk use sampled during each run.
//
//   bench_road [--packs N] [--pack-mib N] [--small-files N] [--large-pack-mib N] [--pairs N]
//              [--signing-pairs N] [--staged-pairs N] [--staged-update] [--keep]
//   (--signing-pairs 0, --staged-pairs 0: none of those pairs; --staged-update:
//   the staged pairs update an installed release to one whose every pack
//   changed, instead of installing from nothing)
//
// Default: 8 packs of about 85 MiB of archive each (120 MiB of content, 40%
// incompressible), the first made of 2,000 small files. --large-pack-mib N
// makes the last pack N MiB of content instead. The game itself is the
// demo's (its code and entry bundle ship in the package). Goals: A/B <= 0.8,
// and the launcher's road alone (the splash's end to the hand-over's end,
// less the pause: e2e) <= 0.30 of B,
// peak resident memory <= 128 MiB (<= 160 MiB with one 1 GiB pack); signing
// on within 5% of signing off (on / off <= 1.05); staged on within 10% of
// off (on / off <= 1.10), and its peak disk use beyond the packs' own size
// printed beside off's; no verification frame longer than 1/fps + 2 ms (the
// run report's longest_frame_us, a frame's start to the next one's).

#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/Nginx.h"

using namespace Bench;
using Json = nlohmann::ordered_json;

namespace {

const std::string password = "rb730415";

// Per stage name: the sum of its entries' durations, in seconds.
std::map<std::string, double> StageSeconds(const Json& report) {
    std::map<std::string, double> stages;
    for (const auto& stage : report.value("stages", Json::array())) {
        stages[stage.value("name", "?")] += stage.value("duration_ms", 0.0) / 1000.0;
    }
    return stages;
}

// The span of the unpacking: from the first unpack's start to the last one's end.
double UnpackSpan(const Json& report) {
    double first = -1, last = 0;
    for (const auto& stage : report.value("stages", Json::array())) {
        if (stage.value("name", "") != "unpack") continue;
        const double start = stage.value("start_ms", 0.0), end = start + stage.value("duration_ms", 0.0);
        if (first < 0 || start < first) first = start;
        last = std::max(last, end);
    }
    return first < 0 ? 0 : (last - first) / 1000.0;
}

// Seconds from the splash's end to the hand-over's end: the launcher's road,
// without the game's own run that follows (its login and real-name check);
// 0 without a hand-over.
double RoadSeconds(const Json& report) {
    double splashEnd = 0, handOverEnd = 0;
    for (const auto& stage : report.value("stages", Json::array())) {
        const double end = stage.value("start_ms", 0.0) + stage.value("duration_ms", 0.0);
        if (stage.value("name", "") == "splash") splashEnd = end;
        if (stage.value("name", "") == "hand_over") handOverEnd = end;
    }
    return handOverEnd > splashEnd ? (handOverEnd - splashEnd) / 1000.0 : 0;
}

// The verification's lines in a launcher log: how many files passed, and
// the longest gap in milliseconds between two consecutive ones (to the
// log's millisecond). One file a frame, its line written at about the same
// point of each frame: a gap is about one frame, or more where frames
// without a file come between. The frames themselves are the report's.
struct VerificationLines {
    int files = 0;
    double longestGapMs = 0;
    // From the first file's line to the last one's.
    double spanMs = 0;
};

VerificationLines ReadVerificationLines(const fs::path& log) {
    VerificationLines found;
    std::ifstream in(log);
    double previous = -1, first = -1;
    for (std::string line; std::getline(in, line);) {
        if (line.find("校验通过！") == std::string::npos || line.size() < 23) continue;
        // "2026-03-14T09:26:53.589+08:00 ...": the time of day in ms.
        double ms = std::stoi(line.substr(11, 2)) * 3600000.0 + std::stoi(line.substr(14, 2)) * 60000.0 +
                    std::stoi(line.substr(17, 2)) * 1000.0 + std::stoi(line.substr(20, 3));
        if (previous >= 0) found.longestGapMs = std::max(found.longestGapMs, ms - previous);
        if (first < 0) first = ms;
        found.spanMs = ms - first;
        previous = ms;
        ++found.files;
    }
    return found;
}

// The verification's frames as its report entries give them: how many, and
// the longest, from a frame's start to the next one's and without the
// pacing sleep, in ms (the longest over the entries of a run that verified
// again).
struct VerificationFrames {
    int64_t frames = 0;
    double longestMs = 0, longestWorkMs = 0;
};

std::optional<VerificationFrames> ReadVerificationFrames(const Json& report) {
    std::optional<VerificationFrames> found;
    for (const auto& stage : report.value("stages", Json::array())) {
        if (stage.value("name", "") != "verification" || !stage.contains("longest_frame_us")) continue;
        if (!found) found.emplace();
        found->frames += stage.value("frames", int64_t{0});
        found->longestMs = std::max(found->longestMs, stage.value("longest_frame_us", 0.0) / 1000.0);
        found->longestWorkMs = std::max(found->longestWorkMs, stage.value("longest_frame_work_us", 0.0) / 1000.0);
    }
    return found;
}

// The machine's own frames, to set the launcher's beside: a loop that does
// nothing but keep this many frames at the interval, paced as the
// launcher's engine paces them (each frame ends an interval after the last
// one's end, or after its own start when it began late), on the cores the
// benchmark runs on. The longest frame, start to next start, in ms: how
// late this machine wakes a thread that sleeps to the next frame.
double BareFramesLongestMs(int64_t frames, double interval) {
    using Steady = std::chrono::steady_clock;
    const Steady::time_point origin = Steady::now();
    auto now = [&] { return std::chrono::duration<double>(Steady::now() - origin).count(); };
    double longest = 0, start = now(), nextEnd = 0;
    for (int64_t i = 0; i < frames; ++i) {
        double end = nextEnd + interval;
        if (nextEnd <= 0 || end <= start || end > start + interval) end = start + interval;
        nextEnd = end;
        std::this_thread::sleep_until(origin +
                                      std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(end)));
        const double next = now();
        longest = std::max(longest, next - start);
        start = next;
    }
    return longest * 1000;
}

// The bytes a folder takes on the disk, as du counts them: each file's
// allocated blocks, a file with several links once. Files that go while it
// is read are skipped.
uint64_t DiskUse(const fs::path& folder) {
    uint64_t bytes = 0;
    std::set<std::pair<dev_t, ino_t>> linked;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        struct stat status {};
        if (::lstat(it->path().c_str(), &status) != 0) continue;
        if (status.st_nlink > 1 && !S_ISDIR(status.st_mode) && !linked.insert({status.st_dev, status.st_ino}).second)
            continue;
        bytes += static_cast<uint64_t>(status.st_blocks) * 512;
    }
    return bytes;
}

// The largest disk use of a folder while the object lives, read every
// 50 ms on a thread of its own.
class PeakDiskUse {
public:
    explicit PeakDiskUse(fs::path folder) : folder(std::move(folder)), sampler([this] { Sample(); }) {}
    ~PeakDiskUse() { Stop(); }
    // Stops the sampling; the peak, with one last reading.
    uint64_t Stop() {
        if (sampler.joinable()) {
            stopping = true;
            sampler.join();
            peak = std::max(peak.load(), DiskUse(folder));
        }
        return peak;
    }

private:
    void Sample() {
        while (!stopping) {
            peak = std::max(peak.load(), DiskUse(folder));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    fs::path folder;
    std::atomic<bool> stopping{false};
    std::atomic<uint64_t> peak{0};
    std::thread sampler;
};

}  // namespace

int main(int argc, char** argv) {
    int packs = 8;
    double packMib = 120;
    int smallFiles = 2000;
    double largePackMib = 0;
    int pairs = 3;
    int signingPairs = -1;  // as many as --pairs
    int stagedPairs = -1;   // as many as --pairs
    bool stagedUpdate = false;
    bool keep = false;
    Options options(
        "usage: bench_road [--packs N] [--pack-mib N] [--small-files N] "
        "[--large-pack-mib N] [--pairs N] [--signing-pairs N] [--staged-pairs N] [--staged-update] [--keep]");
    options.Add("--packs", packs).Add("--pack-mib", packMib).Add("--small-files", smallFiles);
    options.Add("--large-pack-mib", largePackMib).Add("--pairs", pairs).Add("--signing-pairs", signingPairs);
    options.Add("--staged-pairs", stagedPairs).Flag("--staged-update", stagedUpdate);
    options.Flag("--keep", keep);
    if (!options.Parse(argc, argv)) return 2;
    const std::optional<DemoBuild> build = FindDemoBuild("bench_road");
    if (!build) return 1;
    const fs::path& bin = build->bin;
    Scratch root("bench-road");
    root.keep = keep;

    // The content: the demo's code and entry bundle, and the seeded packs.
    const fs::path content = root / "content";
    build->CopyGamePacks(content);
    std::vector<std::string> names;
    std::vector<Release::DescribedPack> described;
    uint64_t contentBytes = 0;
    for (int i = 0; i < packs; ++i) {
        const std::string name = "Pack" + std::to_string(i);
        names.push_back(name);
        described.push_back({name});
        double mib = packMib;
        if (i == packs - 1 && largePackMib > 0) mib = largePackMib;
        contentBytes += MakeContent(content / name, static_cast<uint64_t>(mib * 1024 * 1024), 0.4, 1000 + i,
                                    i == 0 ? smallFiles : 0);
    }
    WriteText(root / "release-v1.json", Release::Description("1.0.0", 1, {}).dump(2));
    WriteText(root / "release-v2.json", Release::Description("1.0.1", 2, described).dump(2));

    // The hot patch service answers with the server's release; nginx is its CDN.
    const fs::path v2 = root / "releases" / "v2";
    fs::create_directories(v2 / "cdn");
    Release::HotPatchService devserver(*build, root.Path(), v2 / "HotUpdateConfig.json", v2 / "cdn");
    if (devserver.Origin().empty()) {
        std::fprintf(stderr, "bench_road: the dev server did not start\n");
        return 1;
    }
    const std::string hotPatchOrigin = devserver.Origin();
    TestSupport::Nginx nginx(v2 / "cdn", root / "nginx");
    if (!nginx.IsRunning()) {
        std::fprintf(stderr, "bench_road: nginx did not start\n");
        return 1;
    }
    const Json settings = Release::Settings(hotPatchOrigin, password, devserver.CaFile());
    WriteText(root / "settings.json", settings.dump(2));
    // The releases are signed; the settings with the key turn the launcher's
    // checks on.
    if (Run({(bin / "launcher-pack").string(), "keygen", "--out", (root / "keys").string()},
            (root / "keygen.out").string())
            .status != 0) {
        std::fprintf(stderr, "bench_road: launcher-pack keygen failed\n");
        return 1;
    }
    Json signedSettings = settings;
    std::string publicKey = TestSupport::ReadText(root / "keys" / "release-signing.pub");
    while (!publicKey.empty() && publicKey.back() == '\n') publicKey.pop_back();
    signedSettings["releasePublicKeys"] = Json::array({publicKey});
    WriteText(root / "settings-signed.json", signedSettings.dump(2));
    // The packs built in Staging/ and switched in once all passed verification.
    Json stagedSettings = settings;
    stagedSettings["stagedInstall"] = true;
    WriteText(root / "settings-staged.json", stagedSettings.dump(2));
    for (const char* version : {"v1", "v2"}) {
        if (!Release::PackVersion(*build, root.Path(), version, content, nginx.Origin(), root / "settings.json",
                                  "bench_road",
                                  {"--signing-key", (root / "keys" / "release-signing.key").string(),
                                   "--release-number", version == std::string("v1") ? "1" : "2"}))
            return 1;
    }
    uint64_t archiveBytes = 0;
    std::vector<std::string> urls;
    for (const auto& name : names) {
        // launcher-pack names each archive by the pack's folder name, NAME_VERSION.
        const fs::path archive = v2 / "cdn" / (name + "_1.zip");
        if (!fs::exists(archive)) {
            std::fprintf(stderr, "bench_road: no archive %s\n", archive.c_str());
            return 1;
        }
        archiveBytes += fs::file_size(archive);
        urls.push_back(nginx.Origin() + "/" + name + "_1.zip");
    }
    std::printf("bench_road: %d packs, %.0f MiB of archives holding %.0f MiB, in %s\n", packs,
                MiB(static_cast<double>(archiveBytes)), MiB(static_cast<double>(contentBytes)), root.Path().c_str());
    std::printf(
        "launcher --auto --frame-rate 1000 (A, less the splash and the 0.5 s pause) vs "
        "curl, 7z x -p, md5sum (B), %d interleaved pairs\n",
        pairs);

    // B: every archive with curl, then every unpacking with 7z, then every file through md5sum.
    std::string tools = "set -e; cd '" + (root / "tools").string() + "'; ";
    for (std::size_t i = 0; i < urls.size(); ++i) tools += "curl -s -o " + names[i] + ".zip '" + urls[i] + "'; ";
    for (const auto& name : names)
        tools += "7z x -y -bd -p" + password + " -o" + name + " " + name + ".zip >/dev/null; ";
    for (const auto& name : names) tools += "find " + name + " -type f -print0 | xargs -0 md5sum > /dev/null; ";

    // What the launcher's runs of one kind report: peak memory, each stage's
    // time, the unpacking's span.
    struct RunFigures {
        std::vector<double> peaks;
        std::map<std::string, std::vector<double>> stageTimes;
        std::vector<double> unpackSpans;
        // The splash's end to the hand-over's end, less the 0.5 s pause.
        std::vector<double> roadSeconds;
        // Verification against its floor of one file a frame (files / fps),
        // and the longest gap between two files' lines.
        std::vector<double> verificationOverFloor;
        std::vector<double> longestGapsMs;
        // The stage's longest frame (start to the next start, and its work
        // alone), and its frames beyond its files (frames without a file).
        std::vector<double> verificationFrames, longestFramesMs, longestFrameWorkMs, framesBeyondFiles;
        // A bare loop's longest frame of as many frames, right after the run.
        std::vector<double> bareLongestFramesMs;
        // The pass alone (first to last file's line) against its n - 1 frames.
        std::vector<double> passOverFloor;
        // The data folder's peak disk use, when sampled, in bytes; the
        // outcome of the switch of staged packs ("" without one).
        std::vector<double> peakDiskBytes;
        std::vector<std::string> switchOutcomes;
    };
    RunFigures signingOff, signingOn, versusTools, stagedOn, stagedOff;
    bool failed = false;
    auto prepare = [&] {
        fs::remove_all(root / "data");
        fs::remove_all(root / "tools");
        fs::create_directories(root / "tools");
        SettleDisk();
    };
    // One launcher run from a fresh data folder with these settings: its time
    // less the splash and the pause; its stages and memory are recorded.
    auto runLauncher = [&](const fs::path& settingsFile, RunFigures& figures, bool sampleDisk = false) {
        const fs::path report = root / "report.json";
        fs::remove(report);
        fs::remove(root / "launcher.log");
        std::optional<PeakDiskUse> disk;
        if (sampleDisk) disk.emplace(root / "data");
        RunResult run = Run({(bin / "launcher").string(), "--package", (root / "releases/v1/package.apk").string(),
                             "--settings", settingsFile.string(), "--data-dir", (root / "data").string(), "--log",
                             (root / "launcher.log").string(), "--report", report.string(), "--auto", "--frame-rate",
                             "1000", "--max-seconds", "900"},
                            (root / "launcher.out").string());
        if (disk) figures.peakDiskBytes.push_back(static_cast<double>(disk->Stop()));
        std::ifstream in(report);
        Json parsed = Json::parse(in, nullptr, false);
        if (run.status != 0 || parsed.is_discarded() || parsed.value("installed_version", Json()).is_null()) {
            std::fprintf(stderr, "bench_road: the launcher ended with %d (see %s)\n", run.status,
                         (root / "launcher.log").c_str());
            failed = true;
            return run.seconds;
        }
        std::map<std::string, double> stages = StageSeconds(parsed);
        for (const auto& [name, seconds] : stages) figures.stageTimes[name].push_back(seconds);
        figures.unpackSpans.push_back(UnpackSpan(parsed));
        figures.roadSeconds.push_back(RoadSeconds(parsed) - 0.5);
        const VerificationLines lines = ReadVerificationLines(root / "launcher.log");
        if (lines.files > 0) {
            figures.verificationOverFloor.push_back(stages["verification"] / (lines.files / 1000.0));
            figures.longestGapsMs.push_back(lines.longestGapMs);
            if (lines.files > 1) figures.passOverFloor.push_back(lines.spanMs / (lines.files - 1));
        }
        if (const std::optional<VerificationFrames> frames = ReadVerificationFrames(parsed)) {
            figures.verificationFrames.push_back(static_cast<double>(frames->frames));
            figures.longestFramesMs.push_back(frames->longestMs);
            figures.longestFrameWorkMs.push_back(frames->longestWorkMs);
            figures.framesBeyondFiles.push_back(static_cast<double>(frames->frames - lines.files));
        }
        std::string switched;
        for (const auto& stage : parsed.value("stages", Json::array()))
            if (stage.value("name", "") == "switch") switched = stage.value("outcome", "");
        figures.switchOutcomes.push_back(switched);
        figures.peaks.push_back(run.peakMiB);
        return run.seconds - stages["splash"] - 0.5;
    };
    PairTimes times = InterleavedPairs(
        pairs, prepare,
        [&] {
            const double seconds = runLauncher(root / "settings.json", versusTools);
            if (versusTools.bareLongestFramesMs.size() < versusTools.longestFramesMs.size())
                versusTools.bareLongestFramesMs.push_back(
                    BareFramesLongestMs(static_cast<int64_t>(versusTools.verificationFrames.back()), 0.001));
            return seconds;
        },
        [&] {
            RunResult run = Shell(tools);
            if (run.status != 0) failed = true;
            return run.seconds;
        },
        RatioOf::TimeOfA);
    if (failed) return 1;
    PrintSpread("whole run time, launcher / (curl + 7z + md5sum):", SpreadOf(times.ratio));
    std::printf("  (goal <= 0.8x; %.2f s against %.2f s at the median)\n", SpreadOf(times.a).median,
                SpreadOf(times.b).median);
    // e2e: what the launcher does for the game's content against what the
    // tools do; the whole run also holds the demo game's own start after the
    // hand-over (its login and real-name check through the SDK stand-in).
    std::vector<double> roadRatios;
    for (std::size_t i = 0; i < times.b.size() && i < versusTools.roadSeconds.size(); ++i)
        roadRatios.push_back(versusTools.roadSeconds[i] / times.b[i]);
    PrintSpread("e2e, launcher to its hand-over / the tools:", SpreadOf(roadRatios));
    std::printf("  (goal <= 0.30x; %.2f s: the splash's end to GameStart, less the 0.5 s pause)\n",
                SpreadOf(versusTools.roadSeconds).median);
    PrintSpread("peak resident memory of the launcher:", SpreadOf(versusTools.peaks), " MiB");
    std::printf("  (goal <= 128 MiB; <= 160 MiB with one 1 GiB pack)\n");
    std::printf("stages of the launcher's run (sum of each stage's entries), median over the runs:\n");
    for (const auto& [name, values] : versusTools.stageTimes) {
        const Spread spread = SpreadOf(values);
        std::printf("  %-20s %7.2f s  (min %.2f, max %.2f)\n", name.c_str(), spread.median, spread.min, spread.max);
    }
    std::printf("  %-20s %7.2f s  (first unpack's start to last one's end)\n", "unpack span",
                SpreadOf(versusTools.unpackSpans).median);
    if (!versusTools.verificationOverFloor.empty()) {
        PrintSpread("verification / its frame floor (files / 1000 fps):", SpreadOf(versusTools.verificationOverFloor));
        std::printf("  (goal <= 1.10x; the stage empties Temp of the archives after the pass)\n");
        PrintSpread("  the pass alone (first to last file's line):", SpreadOf(versusTools.passOverFloor));
        PrintSpread("longest gap between two verified files' log lines:", SpreadOf(versusTools.longestGapsMs), " ms");
        std::printf("  (to the log's millisecond; a gap may hold frames without a file, at a pack's end)\n");
    }
    if (!versusTools.longestFramesMs.empty()) {
        PrintSpread("longest verification frame, start to next start:", SpreadOf(versusTools.longestFramesMs), " ms");
        std::printf("  (goal <= 1/fps + 2 ms = 3 ms; the report's longest_frame_us)\n");
        PrintSpread("  longest work of a frame (no pacing sleep):", SpreadOf(versusTools.longestFrameWorkMs), " ms");
        PrintSpread("  frames of the stage beyond its files:", SpreadOf(versusTools.framesBeyondFiles), "");
        PrintSpread("a bare loop's longest frame of as many, after:", SpreadOf(versusTools.bareLongestFramesMs), " ms");
        std::printf("  (nothing but 1000 fps paced as the engine paces: how late this machine wakes a sleeper)\n");
    }

    if (signingPairs != 0) {
        std::printf(
            "signing on (releasePublicKeys set: statement checked, SHA-256 of each archive as written) vs "
            "off, %d interleaved pairs\n",
            signingPairs < 0 ? pairs : signingPairs);
        PairTimes signing = InterleavedPairs(
            signingPairs < 0 ? pairs : signingPairs, prepare,
            [&] { return runLauncher(root / "settings-signed.json", signingOn); },
            [&] { return runLauncher(root / "settings.json", signingOff); }, RatioOf::TimeOfA);
        if (failed) return 1;
        PrintSpread("whole run time, signing on / signing off:", SpreadOf(signing.ratio));
        std::printf("  (goal <= 1.05x; %.2f s against %.2f s at the median)\n", SpreadOf(signing.a).median,
                    SpreadOf(signing.b).median);
        // Where signing's time goes: the stages that hash or check, on against off.
        std::printf("  stages (sum of each stage's entries), median: signing on / off\n");
        for (const char* name : {"hot_patch_request", "download", "unpack", "verification"}) {
            const Spread on = SpreadOf(signingOn.stageTimes[name]), off = SpreadOf(signingOff.stageTimes[name]);
            std::printf("    %-20s %7.2f s / %7.2f s\n", name, on.median, off.median);
        }
    }

    if (stagedPairs == 0) return 0;
    // What the staged pairs install: the release from nothing, or with
    // --staged-update a release whose every pack changed over the installed
    // one (v3 over v2: the server answers with v3 from now on).
    uint64_t ownBytes = contentBytes, ownArchiveBytes = archiveBytes;
    std::function<void()> prepareStaged = prepare;
    if (stagedUpdate) {
        const fs::path content3 = root / "content3";
        build->CopyGamePacks(content3);
        std::vector<Release::DescribedPack> described3;
        ownBytes = 0;
        for (int i = 0; i < packs; ++i) {
            described3.push_back({names[i], 2});
            double mib = packMib;
            if (i == packs - 1 && largePackMib > 0) mib = largePackMib;
            ownBytes += MakeContent(content3 / names[i], static_cast<uint64_t>(mib * 1024 * 1024), 0.4, 2000 + i,
                                    i == 0 ? smallFiles : 0);
        }
        WriteText(root / "release-v3.json", Release::Description("1.0.2", 3, described3).dump(2));
        if (!Release::PackVersion(
                *build, root.Path(), "v3", content3, nginx.Origin(), root / "settings.json", "bench_road",
                {"--signing-key", (root / "keys" / "release-signing.key").string(), "--release-number", "3"}))
            return 1;
        ownArchiveBytes = 0;
        for (const auto& name : names) {
            const fs::path archive = root / "releases" / "v3" / "cdn" / (name + "_2.zip");
            ownArchiveBytes += fs::file_size(archive);
            fs::copy_file(archive, v2 / "cdn" / archive.filename(), fs::copy_options::overwrite_existing);
        }
        // The installed release: v2, from one run of the launcher.
        RunFigures installing;
        prepare();
        runLauncher(root / "settings.json", installing);
        if (failed) return 1;
        fs::rename(root / "data", root / "installed");
        fs::copy_file(root / "releases" / "v3" / "HotUpdateConfig.json", v2 / "HotUpdateConfig.json",
                      fs::copy_options::overwrite_existing);
        prepareStaged = [&] {
            prepare();
            fs::copy(root / "installed", root / "data", fs::copy_options::recursive);
            SettleDisk();
        };
    }
    std::printf(
        "stagedInstall on (packs built in Staging/, then switched in) vs off, %s, %d interleaved pairs, the data "
        "folder's disk use read every 50 ms\n",
        stagedUpdate ? "every pack changed over an installed release" : "from nothing",
        stagedPairs < 0 ? pairs : stagedPairs);
    PairTimes staged = InterleavedPairs(
        stagedPairs < 0 ? pairs : stagedPairs, prepareStaged,
        [&] { return runLauncher(root / "settings-staged.json", stagedOn, true); },
        [&] { return runLauncher(root / "settings.json", stagedOff, true); }, RatioOf::TimeOfA);
    if (failed) return 1;
    for (const std::string& outcome : stagedOn.switchOutcomes) {
        if (outcome == "ok") continue;
        std::fprintf(stderr, "bench_road: a staged run did not switch its packs in (switch: \"%s\")\n",
                     outcome.c_str());
        return 1;
    }
    PrintSpread("whole run time, staged on / off:", SpreadOf(staged.ratio));
    std::printf("  (goal <= 1.10x; %.2f s against %.2f s at the median)\n", SpreadOf(staged.a).median,
                SpreadOf(staged.b).median);
    std::printf("  stages (sum of each stage's entries), median: staged on / off\n");
    for (const char* name : {"download", "unpack", "verification", "switch", "hand_over"}) {
        const Spread on = SpreadOf(stagedOn.stageTimes[name]), off = SpreadOf(stagedOff.stageTimes[name]);
        std::printf("    %-20s %7.2f s / %7.2f s\n", name, on.median, off.median);
    }
    // Beyond the packs' own size: what the data folder holds at its peak
    // besides the content of the installed packs (archives in Temp, stages).
    std::vector<double> diskRatio, beyondOn, beyondOff;
    for (std::size_t i = 0; i < stagedOn.peakDiskBytes.size() && i < stagedOff.peakDiskBytes.size(); ++i) {
        diskRatio.push_back(stagedOn.peakDiskBytes[i] / stagedOff.peakDiskBytes[i]);
        beyondOn.push_back(MiB(stagedOn.peakDiskBytes[i] - static_cast<double>(ownBytes)));
        beyondOff.push_back(MiB(stagedOff.peakDiskBytes[i] - static_cast<double>(ownBytes)));
    }
    PrintSpread("peak disk use of the data folder, staged on / off:", SpreadOf(diskRatio));
    PrintSpread("  beyond the packs' own size, staged on:", SpreadOf(beyondOn), " MiB");
    PrintSpread("  beyond the packs' own size, staged off:", SpreadOf(beyondOff), " MiB");
    std::printf("  (the packs' own size: %.0f MiB of content, %.0f MiB of archives)\n",
                MiB(static_cast<double>(ownBytes)), MiB(static_cast<double>(ownArchiveBytes)));
    return 0;
}
