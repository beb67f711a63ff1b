// The content tools at content scale: makes a release's content the size of
// bench_patch's (8 packs beside the game's two, about 700 MiB of archives
// from about 1 GB of content, 5,000 files), then, in interleaved pairs:
//
//   build: `launcher-pack build` (A) against `zip -r -P` run on every pack
//          folder at once through `xargs -P` (B), one process a CPU;
//   check: `launcher-pack check` (A) against the check of another
//          launcher-pack, the one before a change (B, --previous-tool);
//
// and prints each pair's speed ratio (B's time over A's: above 1, A is
// faster), their median and range, and the peak resident memory of each
// side (wait4's rusage, which covers the children of the shell and xargs).
//
//   bench_pack [--archive-mib N] [--files N] [--packs N] [--pairs N]
//              [--previous-tool PATH] [--keep]
//
// Default: 70 MiB of archives and 500 files, which runs in seconds; the
// content-scale figures come from --archive-mib 700 --files 5000. Run it
// under `taskset -c 0,1` for a 2-core machine: every side then runs on the
// CPUs it may use. Goals: build at least 0.9x the speed of zip -P; peak
// resident memory of build and check at most 256 MiB.

#include <sched.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "support/ChildProcess.h"

using namespace Bench;
using Json = nlohmann::ordered_json;

namespace {

const std::string password = "pk602113";

Json Description(int packs) {
    Json packList = Json::array();
    packList.push_back(
        {{"AssetName", "HotUpdateDlls"}, {"AssetVer", "1"}, {"Folder", "HotUpdateDlls"}, {"InPackage", true}});
    packList.push_back(
        {{"AssetName", "NormalAsset"}, {"AssetVer", "1"}, {"Folder", "NormalAsset"}, {"InPackage", true}});
    for (int i = 0; i < packs; ++i)
        packList.push_back(
            {{"AssetName", "Pack" + std::to_string(i)}, {"AssetVer", "1"}, {"Folder", "v1/Pack" + std::to_string(i)}});
    return {{"GameVer", "1.0.0"}, {"GameVerInnerCode", 101}, {"ShopVer", 1}, {"Packs", packList}};
}

int UsableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

struct Side {
    std::vector<double> peakMiB;
    bool failed = false;
};

double Timed(const RunResult& run, Side& side) {
    if (run.status != 0) side.failed = true;
    side.peakMiB.push_back(run.peakMiB);
    return run.seconds;
}

void PrintPeaks(const char* label, const Side& side) { PrintSpread(label, SpreadOf(side.peakMiB), " MiB"); }

}  // namespace

int main(int argc, char** argv) {
    double archiveMib = 70;
    int files = 500;
    int packs = 8;
    int pairs = 3;
    std::string previousTool;
    bool keep = false;
    Options options(
        "usage: bench_pack [--archive-mib N] [--files N] [--packs N] [--pairs N] [--previous-tool PATH] [--keep]");
    options.Add("--archive-mib", archiveMib).Add("--files", files).Add("--packs", packs).Add("--pairs", pairs);
    options.Add("--previous-tool", previousTool).Flag("--keep", keep);
    if (!options.Parse(argc, argv)) return 2;
    const std::optional<DemoBuild> build = FindDemoBuild("bench_pack");
    if (!build) return 1;
    const fs::path tool = build->bin / "launcher-pack";
    if (!previousTool.empty() && !fs::exists(previousTool)) {
        std::fprintf(stderr, "bench_pack: no %s\n", previousTool.c_str());
        return 2;
    }
    if (TestSupport::FindProgram("zip").empty() || TestSupport::FindProgram("xargs").empty()) {
        std::fprintf(stderr, "bench_pack: zip and xargs are needed (apt-get install zip)\n");
        return 1;
    }
    Scratch root("bench-pack");
    root.keep = keep;

    // Content: about 0.7 bytes of archive per byte of content (40% stored
    // as it is, the rest deflated to half), as bench_patch makes it.
    const fs::path content = root / "content";
    build->CopyGamePacks(content);
    const uint64_t packContent = static_cast<uint64_t>(archiveMib / 0.7 / packs * 1024 * 1024);
    uint64_t contentBytes = 0;
    std::vector<fs::path> folders = {content / "HotUpdateDlls", content / "NormalAsset"};
    for (int i = 0; i < packs; ++i) {
        folders.push_back(content / "v1" / ("Pack" + std::to_string(i)));
        contentBytes += MakeContent(folders.back(), packContent, 0.4, 2000 + i, files / packs);
    }
    WriteText(root / "release.json", Description(packs).dump(2));
    WriteText(root / "settings.json", Json{{"archivePassword", password}}.dump(2));
    {
        std::ofstream list(root / "folders.txt");
        for (const fs::path& folder : folders) list << folder.string() << "\n";
    }
    const int cpus = UsableCpus();
    std::printf("bench_pack: %d packs, %.0f MiB of content, %d files, %d CPUs, %d pairs\n", packs + 2,
                MiB(static_cast<double>(contentBytes)), files, cpus, pairs);

    const fs::path release = root / "release";
    const fs::path zipped = root / "zipped";
    auto buildRun = [&](Side& side) {
        return Timed(Run({tool.string(), "build", "--description", (root / "release.json").string(), "--content",
                          content.string(), "--out", release.string(), "--cdn", "https://cdn.example.com", "--settings",
                          (root / "settings.json").string(), "--force"},
                         (root / "build.out").string(), (root / "build.err").string()),
                     side);
    };
    // zip -P on every pack folder at once, one process a CPU, each writing
    // its archive of the folder's content as launcher-pack does.
    const std::string zipCommand = "xargs -P " + std::to_string(cpus) + " -I{} sh -c 'cd \"$1\" && zip -q -r -P " +
                                   password + " " + Quote(zipped) + "/$(basename \"$1\").zip .' _ {} < " +
                                   Quote(root / "folders.txt");
    auto zipRun = [&](Side& side) { return Timed(Shell(zipCommand), side); };
    auto prepare = [&] {
        std::error_code ignored;
        fs::remove_all(zipped, ignored);
        fs::create_directories(zipped);
        SettleDisk();
    };

    std::printf("build: launcher-pack build (A) against zip -P on every folder at once (B)\n");
    Side buildSide, zipSide;
    PairTimes built = InterleavedPairs(
        pairs, prepare, [&] { return buildRun(buildSide); }, [&] { return zipRun(zipSide); });
    if (buildSide.failed || zipSide.failed) {
        std::fprintf(stderr, "bench_pack: a side failed (see %s)\n", (root / "build.err").c_str());
        root.keep = true;
        return 1;
    }
    uint64_t archiveBytes = 0;
    for (const auto& item : fs::directory_iterator(release / "cdn")) archiveBytes += fs::file_size(item.path());

    Side checkSide, previousSide;
    PairTimes checked;
    const std::vector<std::string> checkArguments = {"check", release.string(), "--settings",
                                                     (root / "settings.json").string()};
    auto checkWith = [&](const std::string& program, Side& side) {
        std::vector<std::string> arguments = {program};
        arguments.insert(arguments.end(), checkArguments.begin(), checkArguments.end());
        return Timed(Run(arguments, (root / "check.out").string(), (root / "check.err").string()), side);
    };
    if (!previousTool.empty()) {
        std::printf("check: launcher-pack check (A) against %s check (B)\n", previousTool.c_str());
        checked = InterleavedPairs(
            pairs, SettleDisk, [&] { return checkWith(tool.string(), checkSide); },
            [&] { return checkWith(previousTool, previousSide); });
    } else {
        std::printf("check: launcher-pack check alone (no --previous-tool)\n");
        for (int i = 0; i < pairs; ++i) checked.a.push_back(checkWith(tool.string(), checkSide));
    }
    if (checkSide.failed || previousSide.failed) {
        std::fprintf(stderr, "bench_pack: check failed (see %s)\n", (root / "check.out").c_str());
        root.keep = true;
        return 1;
    }

    std::printf("\n%.0f MiB of content in %.0f MiB of archives, %d CPUs\n", MiB(static_cast<double>(contentBytes)),
                MiB(static_cast<double>(archiveBytes)), cpus);
    PrintSpread("build time", SpreadOf(built.a), " s");
    PrintSpread("zip -P time", SpreadOf(built.b), " s");
    PrintSpread("build speed / zip -P speed (goal >= 0.9)", SpreadOf(built.ratio));
    PrintPeaks("build peak RSS (goal <= 256)", buildSide);
    PrintPeaks("zip -P peak RSS (largest process)", zipSide);
    PrintSpread("check time", SpreadOf(checked.a), " s");
    if (!checked.b.empty()) {
        PrintSpread("previous check time", SpreadOf(checked.b), " s");
        PrintSpread("check speed / previous check speed", SpreadOf(checked.ratio));
        PrintPeaks("previous check peak RSS", previousSide);
    }
    PrintPeaks("check peak RSS (goal <= 256)", checkSide);
    return 0;
}
