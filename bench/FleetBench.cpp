// bench_fleet: a fleet of launchers behind a real caching edge.
//
// Launches of build/bin/launcher, each from its own empty data folder, a
// number of them at a time, install the demo's update through nginx with
// proxy_cache (tests/cdn's CachingProxy) in front of an origin that answers
// every request 50 ms late, as a distant origin does. The hot patch answer
// comes from launcher-devserver. Prints the share of launches that end in a
// verified install, the bytes the origin served per archive (against the
// archive's size: once is the goal), and the median and 95th percentile of
// the launches' times.
//
//   bench_fleet [--launches N] [--at-once N] [--origin-delay-ms N] [--pack-mib N]
//               [--frame-rate N] [--no-lock] [--keep]

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "cdn/CachingProxy.h"
#include "support/ChildProcess.h"

using namespace Bench;
using Json = nlohmann::ordered_json;

namespace {

// Goes into settings.json as archivePassword. launcher-pack and the launchers are given that same
// file, so both sides work with one value.
const std::string password = "fl582936";

// Reads in binary, so archive bytes arrive unchanged. A file that can't be opened gives an empty
// string and no error; main relies on this when a launch has left no report.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The origin: the release's archives, each request answered after a delay,
// with HEAD, Range (cpp-httplib answers both) and a strong ETag. It counts
// the body bytes it sends per archive.
class SlowOrigin {
public:
    // The folder may still be empty at this point: archives are read at their first request, so
    // the origin can start before launcher-pack fills it.
    SlowOrigin(fs::path folder, int delayMs) : folder(std::move(folder)) {
        // Runs before routing, so HEAD requests and 404 answers are delayed as well. Unhandled
        // lets the request go on to the handler below.
        server.set_pre_routing_handler([delayMs](const httplib::Request&, httplib::Response&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            return httplib::Server::HandlerResponse::Unhandled;
        });
        // The pattern admits no slash and no dot except that of .zip, so a name always refers to
        // an entry directly in the folder. HEAD requests are routed here too, which is why Count
        // has to tell the methods apart.
        server.Get(R"(/([A-Za-z0-9_]+\.zip))", [this](const httplib::Request& request, httplib::Response& response) {
            const std::string name = request.matches[1];
            // The pointer is used after Archive has released the mutex. That holds because map
            // entries don't move when others are inserted, and nothing erases or changes an
            // archive once it is loaded.
            const std::string* bytes = Archive(name);
            if (!bytes) {
                response.status = 404;
                return;
            }
            // Size and name make the tag, so a 1000-byte A.zip gets "1000-A.zip" at each request,
            // and ranges fetched separately can be recognised as parts of the same archive.
            response.set_header("ETag", "\"" + std::to_string(bytes->size()) + "-" + name + "\"");
            // The whole archive is handed over even for a range request; the library cuts out the
            // part asked for afterwards. Count therefore works out the body's length from the
            // request.
            response.set_content(*bytes, "application/zip");
            Count(name, request, bytes->size());
        });
        // The system picks the port. It must be known before the constructor returns, since main
        // passes Origin() to the edge right away.
        port = server.bind_to_any_port("127.0.0.1");
        // Bound already: connections wait in the backlog until it listens.
        thread = std::thread([this] { server.listen_after_bind(); });
    }
    ~SlowOrigin() {
        // stop() makes listen_after_bind return, so the join can finish. The join has to come
        // before the members are destroyed, because the handlers use the mutex and both maps.
        server.stop();
        thread.join();
    }
    std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port); }

    struct Served {
        int gets = 0, heads = 0;
        uint64_t bytes = 0;
    };
    // Returns a copy made under the lock, so the caller can read and change it while requests are
    // still being counted.
    std::map<std::string, Served> ServedPerArchive() {
        std::lock_guard lock(mutex);
        return served;
    }

private:
    const std::string* Archive(const std::string& name) {
        std::lock_guard lock(mutex);
        auto found = archives.find(name);
        // Loads an archive once and keeps it, holding the mutex so that simultaneous first
        // requests don't read the file twice. A missing file isn't remembered: a later request
        // looks for it again.
        if (found == archives.end()) {
            if (!fs::exists(folder / name)) return nullptr;
            found = archives.emplace(name, ReadText(folder / name)).first;
        }
        return &found->second;
    }
    // The body a request is answered with: none for HEAD, the range asked
    // for, or the whole archive.
    void Count(const std::string& name, const httplib::Request& request, uint64_t size) {
        std::lock_guard lock(mutex);
        Served& entry = served[name];
        if (request.method == "HEAD") {
            ++entry.heads;
            return;
        }
        ++entry.gets;
        uint64_t body = size;
        const std::string range = request.get_header_value("Range");
        unsigned long long first = 0, last = 0;
        // For a 1000-byte archive, "bytes=100-199" counts 100 bytes. "bytes=900-4999" fails here
        // because its end is past the archive, and the open-ended case below counts the 100 bytes
        // that remain. With no Range header neither pattern matches and the full size stands.
        if (std::sscanf(range.c_str(), "bytes=%llu-%llu", &first, &last) == 2 && last >= first && last < size)
            body = last - first + 1;
        else if (std::sscanf(range.c_str(), "bytes=%llu-", &first) == 1 && first <= size)
            body = size - first;
        entry.bytes += body;
    }

    fs::path folder;
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::mutex mutex;
    std::map<std::string, std::string> archives;  // guarded by mutex
    std::map<std::string, Served> served;         // guarded by mutex
};

// Takes the nearest rank in the sorted values, which are a copy, so the caller's order stays. For
// 200 values and share 0.95 the index is 0.95 * 199 + 0.5 = 189.55, cut to 189: the 190th
// smallest. An empty list gives 0.
double Percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    std::size_t index = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

struct Launch {
    int index = 0;
    fs::path folder;
    Clock::time_point started;
    // Held by pointer so that a Launch can be moved into the deque, and within it when a neighbour
    // is erased.
    std::unique_ptr<TestSupport::ChildProcess> child;
};

}  // namespace

int main(int argc, char** argv) {
    int launches = 200;
    int atOnce = 50;
    int delayMs = 50;
    double packMib = 8;
    int frameRate = 1000;
    bool lock = true;
    bool keep = false;
    Options options(
        "usage: bench_fleet [--launches N] [--at-once N] [--origin-delay-ms N] [--pack-mib N] "
        "[--frame-rate N] [--no-lock] [--keep]");
    options.Add("--launches", launches).Add("--at-once", atOnce).Add("--origin-delay-ms", delayMs);
    options.Add("--pack-mib", packMib).Add("--frame-rate", frameRate).Flag("--no-lock", lock, false);
    options.Flag("--keep", keep);
    if (!options.Parse(argc, argv)) return 2;
    const std::optional<DemoBuild> build = FindDemoBuild("bench_fleet");
    if (!build) return 1;
    const fs::path& bin = build->bin;
    Scratch root("bench-fleet");
    root.keep = keep;

    // The content: the demo's code and entry bundle in the package; the
    // update adds a seeded pack and a small one.
    const fs::path content = root / "content";
    build->CopyGamePacks(content);
    MakeContent(content / "Levels", static_cast<uint64_t>(packMib * 1024 * 1024), 0.4, 7001);
    MakeContent(content / "Voices", 256 * 1024, 0.4, 7002, 40);
    WriteText(root / "release-v1.json", Release::Description("1.0.0", 1, {}).dump(2));
    WriteText(root / "release-v2.json", Release::Description("1.0.1", 2, {{"Levels"}, {"Voices"}}).dump(2));

    const fs::path v2 = root / "releases" / "v2";
    fs::create_directories(v2 / "cdn");
    SlowOrigin origin(v2 / "cdn", delayMs);
    Cdn::ProxyOptions edgeOptions;
    edgeOptions.lockMisses = lock;
    Cdn::CachingProxy edge(origin.Origin(), root / "edge", edgeOptions);
    if (!edge.IsRunning()) {
        std::fprintf(stderr, "bench_fleet: nginx did not start (see %s)\n", (root / "edge" / "logs").c_str());
        return 1;
    }
    Release::HotPatchService devserver(*build, root.Path(), v2 / "HotUpdateConfig.json", v2 / "cdn");
    if (devserver.Origin().empty()) {
        std::fprintf(stderr, "bench_fleet: the dev server did not start\n");
        return 1;
    }
    const Json settings = Release::Settings(devserver.Origin(), password, devserver.CaFile());
    WriteText(root / "settings.json", settings.dump(2));
    for (const char* version : {"v1", "v2"})
        if (!Release::PackVersion(*build, root.Path(), version, content, edge.Origin(), root / "settings.json",
                                  "bench_fleet"))
            return 1;
    std::map<std::string, uint64_t> archiveSizes;
    // The archives the update downloads: those the package does not hold.
    for (const auto& entry : fs::directory_iterator(v2 / "cdn"))
        if (!fs::exists(root / "releases" / "v1" / "cdn" / entry.path().filename()))
            archiveSizes[entry.path().filename().string()] = fs::file_size(entry.path());
    const fs::path package = root / "releases" / "v1" / "package.apk";

    std::printf("bench_fleet: %d launches, %d at a time, each from an empty data folder, --frame-rate %d\n", launches,
                atOnce, frameRate);
    std::printf("  through nginx proxy_cache (proxy_cache_lock %s) in front of an origin %d ms slow per request\n",
                lock ? "on" : "off", delayMs);
    std::printf("  the update downloads:");
    for (const auto& [name, size] : archiveSizes) std::printf(" %s (%.2f MiB)", name.c_str(), MiB(double(size)));
    std::printf("\n  in %s\n", root.Path().c_str());
    std::fflush(stdout);

    // At most atOnce launches run; each that ends makes room for the next.
    std::deque<Launch> running;
    std::vector<double> seconds;
    int started = 0, verified = 0;
    std::map<std::string, int> outcomes;
    const Clock::time_point fleetStart = Clock::now();
    while (started < launches || !running.empty()) {
        while (started < launches && static_cast<int>(running.size()) < atOnce) {
            Launch launch;
            launch.index = ++started;
            launch.folder = root / "launches" / std::to_string(launch.index);
            fs::create_directories(launch.folder / "data");
            launch.started = Clock::now();
            launch.child = std::make_unique<TestSupport::ChildProcess>(TestSupport::ChildProcess::Options{
                .arguments = {(bin / "launcher").string(), "--data-dir", (launch.folder / "data").string(), "--package",
                              package.string(), "--settings", (root / "settings.json").string(), "--log",
                              (launch.folder / "launcher.log").string(), "--report",
                              (launch.folder / "report.json").string(), "--auto", "--frame-rate",
                              std::to_string(frameRate), "--max-seconds", "300"},
                .output = TestSupport::Stream::Null(),
                .error = TestSupport::Stream::Null()});
            running.push_back(std::move(launch));
        }
        bool ended = false;
        for (auto it = running.begin(); it != running.end();) {
            if (!it->child->HasEnded()) {
                ++it;
                continue;
            }
            ended = true;
            const double took = SecondsSince(it->started);
            const int code = it->child->Wait(0).value_or(-1);
            Json report = Json::parse(ReadText(it->folder / "report.json"), nullptr, false);
            std::string outcome = report.is_object() ? report.value("outcome", "?") : "no report";
            bool verifiedInstall = false;
            if (code == 0 && report.is_object() && report["installed_version"].is_object() &&
                report["installed_version"].value("HotUpdateVersion", 0) == 2) {
                for (const auto& stage : report.value("stages", Json::array()))
                    if (stage.value("name", "") == "verification" && stage.value("outcome", "") == "ok")
                        verifiedInstall = true;
            }
            ++outcomes[outcome + " (exit " + std::to_string(code) + ")"];
            if (verifiedInstall) {
                ++verified;
                seconds.push_back(took);
                std::error_code ignored;
                if (!keep) fs::remove_all(it->folder, ignored);
            }
            it = running.erase(it);
        }
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double fleetSeconds = SecondsSince(fleetStart);

    std::printf("verified installs: %d of %d (%.1f%%) in %.1f s\n", verified, launches,
                100.0 * verified / std::max(1, launches), fleetSeconds);
    for (const auto& [outcome, count] : outcomes) std::printf("  %4d %s\n", count, outcome.c_str());
    std::printf("bytes the origin served per archive:\n");
    auto served = origin.ServedPerArchive();
    for (const auto& [name, size] : archiveSizes) {
        const SlowOrigin::Served entry = served[name];
        std::printf("  %-20s %12llu bytes = %.2fx its size, in %d GET, %d HEAD\n", name.c_str(),
                    static_cast<unsigned long long>(entry.bytes),
                    double(entry.bytes) / double(std::max<uint64_t>(1, size)), entry.gets, entry.heads);
    }
    if (!seconds.empty()) {
        Spread spread = SpreadOf(seconds);
        std::printf(
            "launch time (start to exit, verified installs): median %.2f s, p95 %.2f s (min %.2f s, max %.2f s)\n",
            spread.median, Percentile(seconds, 0.95), spread.min, spread.max);
    }
    if (verified < launches)
        std::printf("launches that did not end in a verified install are kept in %s\n", (root / "launches").c_str());
    if (verified < launches) root.keep = true;
    return verified == launches ? 0 : 1;
}
