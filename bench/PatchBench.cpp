// A content patch: makes an 8-pack release (v1) and a patch (v2) that
// changes a share of the files in three packs, installs v1 with the
// launcher, then updates to v2 through nginx with limit_rate, with the
// setting entryLevelUpdates off (A) and on (B), in interleaved pairs. Prints
// the bytes nginx sent, the update's time and the launcher's peak resident
// memory. Then, on the installed v1 with nothing to download, verification
// at 60 frames a second with verificationFrameBudgetMs 0 (A) and 8 (B).
//
//   bench_patch [--packs N] [--archive-mib N] [--files N] [--changed-packs N] [--changed-share X]
//               [--rate R] [--pairs N] [--verify-pairs N] [--keep]
//
// Default: 8 packs, about 700 MiB of archives (40% incompressible content),
// 5,000 files, 3% of the files changed in 3 packs, nginx's limit_rate 20m,
// 3 pairs, 1 verification pair (at 60 fps one file per frame takes 83 s).
// Goals: B's bytes <= 1.1x the changed entries' bytes plus the directories;
// B's update time <= 0.15x A's; peak resident memory <= 128 MiB.

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "support/ChildProcess.h"
#include "support/Nginx.h"

using namespace Bench;
using Json = nlohmann::ordered_json;

namespace {

const std::string password = "pb583920";

// A stage's start and end in seconds from the run's start, the first and
// the last entry of that name.
struct Span {
    double start = -1, end = -1;
};
Span StageSpan(const Json& report, const std::string& name) {
    Span span;
    for (const auto& stage : report.value("stages", Json::array())) {
        if (stage.value("name", "") != name) continue;
        double start = stage.value("start_ms", 0.0) / 1000.0, end = start + stage.value("duration_ms", 0.0) / 1000.0;
        if (span.start < 0 || start < span.start) span.start = start;
        span.end = std::max(span.end, end);
    }
    return span;
}

// Bytes nginx sent, from its access log in the combined format.
uint64_t BytesSent(const fs::path& log) {
    std::ifstream in(log);
    std::string line;
    uint64_t total = 0;
    while (std::getline(in, line)) {
        // ... "GET /x HTTP/1.1" 206 12345 "-" "agent"
        auto quote = line.find('"');
        quote = quote == std::string::npos ? quote : line.find('"', quote + 1);
        if (quote == std::string::npos) continue;
        unsigned status = 0;
        unsigned long long bytes = 0;
        if (std::sscanf(line.c_str() + quote + 1, " %u %llu", &status, &bytes) == 2) total += bytes;
    }
    return total;
}

struct LauncherRun {
    bool ok = false;
    double seconds = 0;
    double peakMiB = 0;
    Json report;
};

}  // namespace

int main(int argc, char** argv) {
    int packs = 8;
    double archiveMib = 700;
    int files = 5000;
    int changedPacks = 3;
    double changedShare = 0.03;
    std::string rate = "20m";
    int pairs = 3;
    int verifyPairs = 1;
    bool keep = false;
    Options options(
        "usage: bench_patch [--packs N] [--archive-mib N] [--files N] [--changed-packs N] "
        "[--changed-share X] [--rate R] [--pairs N] [--verify-pairs N] [--keep]");
    options.Add("--packs", packs).Add("--archive-mib", archiveMib).Add("--files", files);
    options.Add("--changed-packs", changedPacks).Add("--changed-share", changedShare).Add("--rate", rate);
    options.Add("--pairs", pairs).Add("--verify-pairs", verifyPairs).Flag("--keep", keep);
    if (!options.Parse(argc, argv)) return 2;
    changedPacks = std::min(changedPacks, packs);
    const std::optional<DemoBuild> build = FindDemoBuild("bench_patch");
    if (!build) return 1;
    const fs::path& bin = build->bin;
    Scratch root("bench-patch");
    root.keep = keep;

    // Content: about 0.7 bytes of archive per byte of content (40% stored
    // as it is, the rest deflated to half).
    const fs::path content = root / "content";
    fs::create_directories(content / "v2");
    build->CopyGamePacks(content);
    const uint64_t packContent = static_cast<uint64_t>(archiveMib / 0.7 / packs * 1024 * 1024);
    std::vector<Release::DescribedPack> v1Packs, v2Packs;
    std::mt19937_64 pick(4242);
    uint64_t changedFiles = 0;
    for (int i = 0; i < packs; ++i) {
        const std::string name = "Pack" + std::to_string(i);
        MakeContent(content / "v1" / name, packContent, 0.4, 2000 + i, files / packs);
        v1Packs.push_back({name, 1, "v1/" + name});
        v2Packs.push_back({name, i < changedPacks ? 2 : 1, std::string(i < changedPacks ? "v2/" : "v1/") + name});
        if (i >= changedPacks) continue;
        // Version 2: the same files, a share of them rewritten with new
        // content of about the same size.
        fs::copy(content / "v1" / name, content / "v2" / name, fs::copy_options::recursive);
        std::vector<fs::path> all;
        for (const auto& item : fs::recursive_directory_iterator(content / "v2" / name))
            if (item.is_regular_file()) all.push_back(item.path());
        std::sort(all.begin(), all.end());
        std::shuffle(all.begin(), all.end(), pick);
        const size_t count = std::max<size_t>(1, static_cast<size_t>(changedShare * static_cast<double>(all.size())));
        for (size_t k = 0; k < count && k < all.size(); ++k) {
            const auto size = static_cast<size_t>(fs::file_size(all[k]));
            WriteFile(all[k], Content(size, k % 5 < 2, pick));
            ++changedFiles;
        }
    }
    WriteText(root / "release-v1.json", Release::Description("1.0.0", 1, v1Packs).dump(2));
    WriteText(root / "release-v2.json", Release::Description("1.0.1", 2, v2Packs).dump(2));

    // nginx serves every archive of both releases, rate-limited, and logs
    // what it sent; the dev server answers the hot patch request.
    const fs::path served = root / "served";
    fs::create_directories(served);
    TestSupport::Nginx nginx(served, root / "nginx", {}, {},
                             "limit_rate " + rate + "; access_log " + (root / "access.log").string() + " combined;");
    if (!nginx.IsRunning()) {
        std::fprintf(stderr, "bench_patch: nginx did not start\n");
        return 1;
    }
    // One hot patch service; it reads current.json at each request, so a
    // copy of a release's configuration there chooses what it answers.
    const fs::path current = root / "current.json";
    Release::HotPatchService server(*build, root.Path(), current, served);
    if (server.Origin().empty()) {
        std::fprintf(stderr, "bench_patch: the dev server did not start\n");
        return 1;
    }
    const std::string origin = server.Origin();
    auto serve = [&](const std::string& version) {
        fs::copy_file(root / "releases" / version / "HotUpdateConfig.json", current,
                      fs::copy_options::overwrite_existing);
    };
    auto settingsFor = [&](const std::string& origin, bool entryLevel, int budget) {
        Json settings = Release::Settings(origin, password, server.CaFile());
        settings["entryLevelUpdates"] = entryLevel;
        settings["verificationFrameBudgetMs"] = budget;
        return settings;
    };
    WriteText(root / "pack-settings.json", settingsFor(origin, false, 0).dump(2));
    uint64_t archiveBytes = 0;
    for (const char* version : {"v1", "v2"}) {
        if (!Release::PackVersion(*build, root.Path(), version, content, nginx.Origin(), root / "pack-settings.json",
                                  "bench_patch"))
            return 1;
        for (const auto& item : fs::directory_iterator(root / "releases" / version / "cdn")) {
            fs::path target = served / item.path().filename();
            if (fs::exists(target)) continue;
            fs::create_hard_link(item.path(), target);
            if (std::string(version) == "v1") archiveBytes += fs::file_size(item.path());
        }
    }
    // The entries the patch changes, as launcher-pack's diff plans them.
    RunResult diffRun = Run({(bin / "launcher-pack").string(), "diff", (root / "releases" / "v1").string(),
                             (root / "releases" / "v2").string(), "--json"},
                            (root / "diff.json").string());
    Json diff = Json::parse(std::ifstream(root / "diff.json"), nullptr, false);
    if (diff.is_discarded()) {
        std::fprintf(stderr, "bench_patch: launcher-pack diff failed (%d)\n", diffRun.status);
        return 1;
    }
    const uint64_t wholeBytes = diff.value("downloadBytes", uint64_t(0));
    const uint64_t entryBytes = diff.value("entryLevelDownloadBytes", uint64_t(0));
    const uint64_t entryDirectoryBytes = diff.value("entryLevelDirectoryBytes", uint64_t(0));

    auto launch = [&](const fs::path& data, const fs::path& settings, int frameRate) {
        LauncherRun result;
        const fs::path report = root / "report.json";
        fs::remove(report);
        RunResult run =
            Run({(bin / "launcher").string(), "--package", (root / "releases/v1/package.apk").string(), "--settings",
                 settings.string(), "--data-dir", data.string(), "--log", (root / "launcher.log").string(), "--report",
                 report.string(), "--auto", "--frame-rate", std::to_string(frameRate), "--max-seconds", "1800"},
                (root / "launcher.out").string());
        result.seconds = run.seconds;
        result.peakMiB = run.peakMiB;
        result.report = Json::parse(std::ifstream(report), nullptr, false);
        result.ok = run.status == 0 && !result.report.is_discarded();
        if (!result.ok)
            std::fprintf(stderr, "bench_patch: the launcher ended with %d (see %s)\n", run.status,
                         (root / "launcher.log").c_str());
        return result;
    };

    // v1 installed once; each run starts from a copy of it.
    const fs::path installed = root / "installed-v1";
    {
        serve("v1");
        WriteText(root / "settings-v1.json", settingsFor(origin, false, 8).dump(2));
        if (!launch(installed, root / "settings-v1.json", 1000).ok) return 1;

        std::printf("bench_patch: %d packs, %.0f MiB of archives, %d files; the patch changes %llu files in %d packs\n",
                    packs, MiB(static_cast<double>(archiveBytes)), files, static_cast<unsigned long long>(changedFiles),
                    changedPacks);
        // Verification alone: nothing to download, at 60 frames a second.
        std::printf("verification of the installed files at 60 fps, budget 0 (A) vs 8 ms (B), %d pairs\n", verifyPairs);
        WriteText(root / "verify-0.json", settingsFor(origin, false, 0).dump(2));
        WriteText(root / "verify-8.json", settingsFor(origin, false, 8).dump(2));
        bool failed = false;
        auto verify = [&](const char* settings) {
            LauncherRun run = launch(installed, root / settings, 60);
            if (!run.ok) failed = true;
            Span span = StageSpan(run.report, "verification");
            return span.end - span.start;
        };
        PairTimes verifyTimes = InterleavedPairs(
            verifyPairs, [] {}, [&] { return verify("verify-0.json"); }, [&] { return verify("verify-8.json"); },
            RatioOf::TimeOfA);
        if (failed) return 1;
        PrintSpread("verification time, budget 0 / budget 8 ms:", SpreadOf(verifyTimes.ratio));
        std::printf("  (%.2f s against %.2f s at the median)\n", SpreadOf(verifyTimes.a).median,
                    SpreadOf(verifyTimes.b).median);
    }

    serve("v2");
    WriteText(root / "settings-off.json", settingsFor(origin, false, 0).dump(2));
    WriteText(root / "settings-on.json", settingsFor(origin, true, 0).dump(2));
    std::set<std::string> changed;
    for (int i = 0; i < changedPacks; ++i) changed.insert("Pack" + std::to_string(i));
    auto prepare = [&] {
        // Unchanged packs are only read: hard links will do. Changed packs
        // are written: real copies.
        fs::remove_all(root / "data");
        Shell("cp -al '" + installed.string() + "' '" + (root / "data").string() + "'");
        for (const std::string& name : changed) {
            fs::remove_all(root / "data" / name);
            fs::copy(installed / name, root / "data" / name, fs::copy_options::recursive);
        }
        fs::remove(root / "data" / "HotUpdateConfig.json");
        fs::copy(installed / "HotUpdateConfig.json", root / "data" / "HotUpdateConfig.json");
        std::ofstream(root / "access.log", std::ios::trunc);
        SettleDisk();
    };
    std::map<char, std::vector<double>> sent, peaks, totals;
    bool failed = false;
    auto update = [&](char side, const char* settings) {
        LauncherRun run = launch(root / "data", root / settings, 1000);
        if (!run.ok) failed = true;
        sent[side].push_back(static_cast<double>(BytesSent(root / "access.log")));
        peaks[side].push_back(run.peakMiB);
        totals[side].push_back(run.seconds);
        // The update: from the plan (the directories are read there) to the
        // start of verification, which is the same work either way, less
        // the 0.5 s pause before it.
        Span plan = StageSpan(run.report, "plan");
        Span verification = StageSpan(run.report, "verification");
        return verification.start - plan.start - 0.5;
    };
    std::printf("update v1 -> v2 through nginx (limit_rate %s), entryLevelUpdates off (A) vs on (B), %d pairs\n",
                rate.c_str(), pairs);
    PairTimes times = InterleavedPairs(
        pairs, prepare, [&] { return update('A', "settings-off.json"); },
        [&] { return update('B', "settings-on.json"); }, RatioOf::TimeOfA);
    if (failed) return 1;
    std::vector<double> timeRatio;
    for (double ratio : times.ratio) timeRatio.push_back(1.0 / ratio);
    PrintSpread("update time (plan to verification, less the 0.5 s pause), on / off:", SpreadOf(timeRatio));
    std::printf("  (goal <= 0.15x; %.2f s against %.2f s at the median)\n", SpreadOf(times.b).median,
                SpreadOf(times.a).median);
    std::vector<double> totalRatio;
    for (size_t i = 0; i < totals['A'].size(); ++i) totalRatio.push_back(totals['B'][i] / totals['A'][i]);
    PrintSpread("whole launcher run, on / off:", SpreadOf(totalRatio));
    std::printf("bytes nginx sent: off %.2f MiB, on %.2f MiB (median)\n", MiB(SpreadOf(sent['A']).median),
                MiB(SpreadOf(sent['B']).median));
    // The changed entries (as ranges: local headers and merged gaps
    // included) plus the end of each changed archive read to plan, which
    // diff counts in entryLevelDownloadBytes.
    const double directories = static_cast<double>(entryDirectoryBytes);
    std::printf("  on: %.3fx the entries' bytes (%.2f MiB) plus the directories read (%.2f MiB) (goal <= 1.1x)\n",
                SpreadOf(sent['B']).median / static_cast<double>(entryBytes),
                MiB(static_cast<double>(entryBytes) - directories), MiB(directories));
    std::printf("  off: %.3fx the whole archives (%.2f MiB)\n",
                SpreadOf(sent['A']).median / static_cast<double>(wholeBytes), MiB(static_cast<double>(wholeBytes)));
    PrintSpread("peak resident memory, off:", SpreadOf(peaks['A']), " MiB");
    PrintSpread("peak resident memory, on:", SpreadOf(peaks['B']), " MiB");
    std::printf("  (goal <= 128 MiB)\n");
    return 0;
}
