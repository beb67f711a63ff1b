// The download over a phone's network: the launcher (A) against
// curl -C - --retry 10 --retry-all-errors (B) fetching the same archive in
// the phone's network namespace, through a link with a mobile network's
// delay, jitter, bandwidth and loss (tests/mobile/mobile-net), from nginx in
// the server's namespace, in interleaved pairs for each profile:
//   4g     50 ms +- 10 ms, 0.1 % loss, 20 Mbit/s
//   3g     300 ms +- 50 ms, 1 % loss, 1.5 Mbit/s
//   train  4g, the link cut for 10 s every 60 s (the first cut 1 MiB into the
//          archive, for both sides alike)
// The release: the demo's code and entry bundle in the package, and one pack
// of incompressible content on the server. A's time is its download stage
// (the HEAD and the ranged GET included, from the run report); B's is curl's
// whole run. Prints the ratio A/B of the times, and for each side the bytes
// received beyond the archive (A: the run report's bytes; B: curl's
// size_download; both also as nginx sent them).
//
//   bench_mobile [--profiles 4g,3g,train] [--mib N] [--pairs N] [--train-up S] [--keep]
//
// Default: 30 MiB of content, 3 pairs, the train's link up 50 s between
// cuts. Root only (network namespaces). Goals: A/B <= 1.05; bytes beyond
// the archive <= 1 %.

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "mobile/MobileNet.h"
#include "support/Files.h"

using namespace Bench;
using Json = nlohmann::ordered_json;

namespace {

const std::string password = "mb274613";

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, separator);)
        if (!part.empty()) parts.push_back(part);
    return parts;
}

// One side's run: its time and the bytes it received and nginx sent.
struct Side {
    double seconds = 0;
    double received = 0;
    double sent = 0;
    int cuts = 0;
    std::vector<double> resumeDelays;  // seconds from each mend to the first new byte
    bool ok = false;
};

double Beyond(double bytes, double archive) { return (bytes - archive) / archive * 100; }

}  // namespace

int main(int argc, char** argv) {
    std::string profileList = "4g,3g,train";
    double mib = 30;
    int pairs = 3;
    double trainUp = 50;
    bool keep = false;
    Options options("usage: bench_mobile [--profiles 4g,3g,train] [--mib N] [--pairs N] [--train-up S] [--keep]");
    options.Add("--profiles", profileList).Add("--mib", mib).Add("--pairs", pairs).Add("--train-up", trainUp);
    options.Flag("--keep", keep);
    if (!options.Parse(argc, argv)) return 2;
    if (auto why = Mobile::Unavailable()) {
        std::fprintf(stderr, "bench_mobile: %s\n", why->c_str());
        return 1;
    }
    const std::optional<DemoBuild> build = FindDemoBuild("bench_mobile");
    if (!build) return 1;
    const fs::path& bin = build->bin;
    Scratch root("bench-mobile");
    root.keep = keep;

    const fs::path content = root / "content";
    build->CopyGamePacks(content);
    MakeContent(content / "Noise", static_cast<uint64_t>(mib * 1024 * 1024), 1.0, 2027);
    WriteText(root / "release-v1.json", Release::Description("1.0.0", 1, {}).dump(2));
    WriteText(root / "release-v2.json", Release::Description("1.0.1", 2, {{"Noise"}}).dump(2));
    WriteText(root / "pack-settings.json", Json({{"archivePassword", password}}).dump());
    for (const char* version : {"v1", "v2"}) {
        RunResult made =
            Run({(bin / "launcher-pack").string(), "--description",
                 (root / (std::string("release-") + version + ".json")).string(), "--content", content.string(),
                 "--out", (root / "releases" / version).string(), "--cdn", Mobile::Origin, "--cdn-backup",
                 Mobile::BackupOrigin, "--settings", (root / "pack-settings.json").string()},
                (root / (std::string("pack-") + version + ".out")).string(),
                (root / (std::string("pack-") + version + ".err")).string());
        if (made.status != 0) {
            std::fprintf(stderr, "bench_mobile: launcher-pack failed for %s\n", version);
            return 1;
        }
    }
    const fs::path v2 = root / "releases" / "v2";
    const fs::path archive = v2 / "cdn" / "Noise_1.zip";
    if (!fs::exists(archive)) {
        std::fprintf(stderr, "bench_mobile: no archive %s\n", archive.c_str());
        return 1;
    }
    const double archiveBytes = static_cast<double>(fs::file_size(archive));
    std::printf("bench_mobile: one archive of %.1f MiB, %d interleaved pairs a profile, in %s\n", MiB(archiveBytes),
                pairs, root.Path().c_str());
    std::printf("launcher's download stage (A) vs curl -C - --retry 10 --retry-all-errors (B)\n");

    bool failed = false;
    for (const std::string& profileName : Split(profileList, ',')) {
        const bool train = profileName == "train";
        const Mobile::Profile profile = Mobile::ProfileNamed(profileName);
        Mobile::Network net(profileName, "bench" + profileName);
        if (!net.IsUp()) {
            std::fprintf(stderr, "bench_mobile: %s\n", net.Error().c_str());
            return 1;
        }
        const fs::path work = root / ("servers-" + profileName);
        Mobile::Servers servers(net, bin, work, v2 / "HotUpdateConfig.json", v2 / "cdn");
        if (!servers.IsRunning()) {
            std::fprintf(stderr, "bench_mobile: %s\n", servers.Error().c_str());
            return 1;
        }
        const Json settings = {{"productionHost", Mobile::Origin},
                               {"testHost", Mobile::Origin},
                               {"archivePassword", password},
                               {"caFile", servers.CaFile().string()},
                               {"targetFrameRate", 60}};
        WriteText(root / "settings.json", settings.dump(2));
        const std::string cutText =
            train ? ", the link cut for 10 s every " + std::to_string(static_cast<int>(trainUp + 10)) + " s" : "";
        std::printf("== %s: round trip %.0f ms +- %.0f ms, %.1f %% loss, %.1f Mbit/s%s ==\n", profileName.c_str(),
                    profile.roundTripMs, profile.jitterMs, profile.lossPercent, profile.megabitsPerSecond,
                    cutText.c_str());
        std::fflush(stdout);
        // nginx's body bytes for the archive since the last ClearRequests.
        auto sentByNginx = [&] {
            double sent = 0;
            for (const Mobile::Request& request : servers.Requests())
                if (request.method == "GET" && request.path == "/Noise_1.zip") sent += request.bodyBytes;
            return sent;
        };
        std::vector<Side> launcherSides, curlSides;
        auto prepare = [&] {
            fs::remove_all(root / "data");
            fs::remove_all(root / "curl");
            fs::create_directories(root / "curl");
            SettleDisk();
            servers.ClearRequests();
        };
        auto schedule = [&](const fs::path& growing) -> std::unique_ptr<Mobile::CutSchedule> {
            if (!train) return nullptr;
            return std::make_unique<Mobile::CutSchedule>(
                net, [growing] { return Mobile::SizeOf(growing) >= 1024 * 1024; }, 10, trainUp,
                [growing] { return Mobile::SizeOf(growing); });
        };
        auto runLauncher = [&] {
            Side side;
            const fs::path report = root / "report.json";
            fs::remove(report);
            auto cuts = schedule(root / "data" / "Temp" / "Noise.temp");
            RunResult run =
                Run(net.InPhone({(bin / "launcher").string(), "--package", (root / "releases/v1/package.apk").string(),
                                 "--settings", (root / "settings.json").string(), "--data-dir",
                                 (root / "data").string(), "--log", (root / "launcher.log").string(), "--report",
                                 report.string(), "--auto", "--max-seconds", "1800"}),
                    (root / "launcher.out").string());
            if (cuts) {
                cuts->Stop();
                side.cuts = cuts->Cuts();
                side.resumeDelays = cuts->ResumeDelays();
            }
            Json parsed = Json::parse(TestSupport::ReadText(report), nullptr, false);
            int attempts = 0;
            for (const auto& stage : parsed.value("stages", Json::array())) {
                if (stage.value("name", "") != "download") continue;
                side.seconds += stage.value("duration_ms", 0.0) / 1000.0;
                side.received += stage.value("bytes", 0.0);
                attempts += stage.value("attempts", 0);
            }
            side.sent = sentByNginx();
            side.ok = run.status == 0 && !parsed.is_discarded() && !parsed.value("installed_version", Json()).is_null();
            if (!side.ok) {
                std::fprintf(stderr, "bench_mobile: the launcher ended with %d (see %s)\n", run.status,
                             (root / "launcher.log").c_str());
                failed = true;
            }
            if (attempts > 1) std::printf("  (the launcher needed %d attempts: a failure dialog came)\n", attempts);
            launcherSides.push_back(side);
            return side.seconds;
        };
        auto runCurl = [&] {
            Side side;
            const fs::path out = root / "curl" / "Noise_1.zip";
            auto cuts = schedule(out);
            RunResult run = Run(net.InPhone({"curl", "-sS", "--cacert", servers.CaFile().string(), "-C", "-", "--retry",
                                             "10", "--retry-all-errors", "-o", out.string(), "-w",
                                             "%{size_download}\\n", Mobile::Origin + "/Noise_1.zip"}),
                                (root / "curl.out").string(), (root / "curl.err").string());
            if (cuts) {
                cuts->Stop();
                side.cuts = cuts->Cuts();
                side.resumeDelays = cuts->ResumeDelays();
            }
            side.seconds = run.seconds;
            for (const std::string& line : Split(TestSupport::ReadText(root / "curl.out"), '\n'))
                side.received += std::strtod(line.c_str(), nullptr);
            side.sent = sentByNginx();
            side.ok = run.status == 0 && static_cast<double>(Mobile::SizeOf(out)) == archiveBytes;
            if (!side.ok) {
                std::fprintf(stderr, "bench_mobile: curl ended with %d (see %s)\n", run.status,
                             (root / "curl.err").c_str());
                failed = true;
            }
            curlSides.push_back(side);
            return side.seconds;
        };
        PairTimes times = InterleavedPairs(pairs, prepare, runLauncher, runCurl, RatioOf::TimeOfA);
        if (failed) return 1;
        std::vector<double> beyondA, beyondB, sentA, sentB;
        for (const Side& side : launcherSides) {
            beyondA.push_back(Beyond(side.received, archiveBytes));
            sentA.push_back(Beyond(side.sent, archiveBytes));
        }
        for (const Side& side : curlSides) {
            beyondB.push_back(Beyond(side.received, archiveBytes));
            sentB.push_back(Beyond(side.sent, archiveBytes));
        }
        PrintSpread((profileName + ": download time, launcher / curl:").c_str(), SpreadOf(times.ratio));
        std::printf("  (goal <= 1.05x; %.2f s against %.2f s at the median)\n", SpreadOf(times.a).median,
                    SpreadOf(times.b).median);
        PrintSpread((profileName + ": launcher's bytes received beyond the archive:").c_str(), SpreadOf(beyondA), " %");
        std::printf("  (goal <= 1 %%)\n");
        PrintSpread((profileName + ": curl's bytes received beyond the archive:").c_str(), SpreadOf(beyondB), " %");
        PrintSpread((profileName + ": nginx's body bytes beyond, launcher:").c_str(), SpreadOf(sentA), " %");
        PrintSpread((profileName + ": nginx's body bytes beyond, curl:").c_str(), SpreadOf(sentB), " %");
        if (train) {
            // How long after the link was back each side's transfer moved
            // again: the servers' retransmissions back off while the link is
            // cut, so this varies from cut to cut.
            std::vector<double> delaysA, delaysB;
            std::printf("  cuts during each run (launcher/curl), and the seconds from each mend to the next byte:\n");
            for (std::size_t i = 0; i < launcherSides.size(); ++i) {
                std::printf("    pair %zu: %d/%d cut(s);", i + 1, launcherSides[i].cuts, curlSides[i].cuts);
                for (double delay : launcherSides[i].resumeDelays) {
                    std::printf(" A %.2f s", delay);
                    delaysA.push_back(delay);
                }
                for (double delay : curlSides[i].resumeDelays) {
                    std::printf(" B %.2f s", delay);
                    delaysB.push_back(delay);
                }
                std::printf("\n");
            }
            PrintSpread("train: from a mend to the next byte, launcher:", SpreadOf(delaysA), " s");
            PrintSpread("train: from a mend to the next byte, curl:", SpreadOf(delaysB), " s");
        }
        std::fflush(stdout);
    }
    return 0;
}
