// Downloads one file from nginx on 127.0.0.1 with the resumable archive job
// (Download.DownloadZipFile, handing over the completed file) and with
// `curl -o`, in interleaved pairs, over HTTP and HTTPS, at several sizes;
// prints each pair's ratio, their median and range, and the job's peak
// resident memory.
//
//   bench_download [--sizes 85,256,1024] [--pairs N] [--protocols http,https]
//
// Each side writes a fresh file every run: the job's continue-check file and
// curl's output are removed (and the disk synced) before each side starts.
// HTTPS uses a certificate made for the run; curl trusts it with --cacert,
// the job through the extra CA file. Goal: the job at >= 0.95x curl's speed.

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Certificates.h"
#include "download/Download.h"
#include "platform/base/Log.h"
#include "platform/engine/Engine.h"
#include "platform/engine/web/WebRequest.h"
#include "support/Nginx.h"

using namespace Bench;

namespace {

// The value of a "Vm..." line of /proc/self/status, in bytes.
double StatusMiB(const char* key) {
    // The kernel writes these lines in kB and atof stops at the unit, so "VmHWM:   20480 kB" gives
    // 20480 / 1024 = 20.0, in MiB. The result is -1 when no line starts with the key.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + std::strlen(key)) / 1024.0;
    }
    return -1;
}

// Restarts the peak resident memory count (VmHWM) at the current size.
void ResetPeak() {
    // Writing 5 to clear_refs makes Linux set VmHWM back to the present resident size. The stream
    // flushes as it closes at the end of the function.
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
}

// Splits at commas and drops empty parts, so "85,,256," gives 85 and 256.
std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, ',')) {
        if (!part.empty()) parts.push_back(part);
    }
    return parts;
}

// Writes size bytes of random content in pieces, never whole in memory.
void WriteRandomFile(const fs::path& path, uint64_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Seeded with the size, so a given size has the same bytes in each run.
    std::mt19937_64 random(size);
    // 512 * 1024 words of 8 bytes make a 4 MiB piece.
    std::vector<uint64_t> piece(512 * 1024);
    for (uint64_t written = 0; written < size;) {
        for (auto& word : piece) word = random();
        // The last piece is cut to what remains: 85 MiB is 21 full pieces and one of 1 MiB.
        const uint64_t count = std::min<uint64_t>(piece.size() * 8, size - written);
        out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(count));
        written += count;
    }
}

}  // namespace

// Files, certificates and the engine are set up once; then each protocol gets its own server and
// each size its own comparison. Returns 2 for a bad command line and 1 when the certificates, a
// server or a download fail.
int main(int argc, char** argv) {
    std::string sizeList = "85,256,1024", protocolList = "http,https";
    int pairs = 5;
    Options options("usage: bench_download [--sizes 85,256,1024] [--pairs N] [--protocols http,https]");
    options.Add("--sizes", sizeList).Add("--protocols", protocolList).Add("--pairs", pairs);
    if (!options.Parse(argc, argv)) return 2;
    const std::vector<std::string> sizes = Split(sizeList), protocols = Split(protocolList);
    Platform::Log::SetConsoleEnabled(false);
    // Declared before the engine and the servers, so its destructor removes the folder after they
    // are gone.
    Scratch root("bench-download");
    fs::create_directories(root / "www");
    fs::create_directories(root / "data" / "Temp");
    for (const auto& size : sizes) {
        WriteRandomFile(root / "www" / ("pack" + size + ".zip"), std::stoull(size) * 1024 * 1024);
        // When nginx is started as root its workers run as another user, who needs to read the
        // file and also to enter each folder on the way to it, hence the wider permissions below.
        fs::permissions(root / "www" / ("pack" + size + ".zip"), fs::perms::owner_read | fs::perms::owner_write |
                                                                     fs::perms::group_read | fs::perms::others_read);
    }
    fs::permissions(root / "www", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
    auto certificates = GenerateCertificates((root / "certs").string());
    if (!certificates) {
        std::fprintf(stderr, "cannot make certificates: %s\n", certificates.Error().c_str());
        return 1;
    }
    fs::permissions(root / "certs", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec |
                                        fs::perms::group_read | fs::perms::group_exec);
    for (const char* name : {"server.pem", "server-key.pem"}) {
        fs::permissions(root / "certs" / name, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                                   fs::perms::others_read);
    }

    Platform::Engine engine;
    // At 1000 frames a second a frame is meant to take 1 ms, so waiting for the next one adds
    // little to the job's time.
    engine.SetTargetFrameRate(1000);
    engine.App().persistentDataPath = (root / "data").string();
    std::printf("bench_download: the archive job (A) vs curl -o (B), %d interleaved pairs each\n", pairs);
    bool failed = false;
    for (const auto& protocol : protocols) {
        const bool tls = protocol == "https";
        TestSupport::Nginx nginx(root / "www", root / ("nginx-" + protocol), tls ? certificates->certFile : "",
                                 tls ? certificates->keyFile : "");
        if (!nginx.IsRunning()) {
            std::fprintf(stderr, "nginx did not start for %s\n", protocol.c_str());
            return 1;
        }
        // Set through a static call and so not tied to one request: the HTTP pass clears it, and
        // so does the end of main.
        Platform::WebRequest::SetExtraCaFile(tls ? certificates->caFile : "");
        for (const auto& size : sizes) {
            const uint64_t bytes = std::stoull(size) * 1024 * 1024;
            const std::string url = nginx.Origin() + "/pack" + size + ".zip";
            const fs::path partial = root / "data" / "Temp" / "pack.zip.temp";
            const fs::path curlOut = root / "curl.out";
            std::printf("%s, %s MiB:\n", protocol.c_str(), size.c_str());
            // Highest figure over the pairs of this size; it starts again at 0 for the next size.
            double peak = 0;
            auto prepare = [&] {
                fs::remove(partial);
                // The ".source" file beside the partial one goes too, so that no trace of an
                // earlier run is left to continue from. Removing a path that does not exist is no
                // error, which covers the first run.
                fs::remove(fs::path(partial.string() + ".source"));
                fs::remove(curlOut);
                SettleDisk();
            };
            PairTimes times = InterleavedPairs(
                pairs, prepare,
                [&] {
                    // Without this the peak would still include earlier runs, such as those of a
                    // larger size.
                    ResetPeak();
                    // Each handler sets done, which ends the engine loop, but only a completed
                    // file of the expected size sets ok. If RunUntil returns before a handler has
                    // run, ok is still false and the run counts as failed.
                    bool done = false;
                    bool ok = false;
                    Framework::Inner::ZipDownloadArgs args(url, 1, partial.string());
                    args.CompletedFileHandler = [&](const std::string& path) {
                        ok = fs::file_size(path) == bytes;
                        done = true;
                    };
                    args.FailHandler = [&](const std::string&, bool) { done = true; };
                    args.DiskFailHandler = [&](const Platform::Failure&) { done = true; };
                    // The clock starts before the job is created, so its setup is timed, as curl's
                    // process start is in Run.
                    const Clock::time_point start = Clock::now();
                    auto machine = Framework::Inner::Download::Instance()->DownloadZipFile(std::move(args));
                    engine.RunUntil([&] { return done; }, 100'000'000);
                    const double seconds = SecondsSince(start);
                    // Read after the clock has stopped, so it costs the job no time. A reading of
                    // -1 loses to the starting 0.
                    peak = std::max(peak, StatusMiB("VmHWM:"));
                    if (!ok) failed = true;
                    return seconds;
                },
                [&] {
                    std::vector<std::string> command{"curl", "-s", "-o", curlOut.string()};
                    if (tls) {
                        command.push_back("--cacert");
                        command.push_back(certificates->caFile);
                    }
                    command.push_back(url);
                    RunResult run = Run(command);
                    // The exit status comes first because file_size throws if curl left no file.
                    // The size check is needed as well: without -f, curl exits with 0 on an HTTP
                    // error and saves the error page.
                    if (run.status != 0 || fs::file_size(curlOut) != bytes) failed = true;
                    return run.seconds;
                });
            // Tested only after all pairs of this size have run; one bad run discards the whole
            // comparison before a ratio is summarised.
            if (failed) {
                std::fprintf(stderr, "a download failed\n");
                return 1;
            }
            const std::string label = "  speed, job / curl (" + protocol + ", " + size + " MiB):";
            // The ratio is curl's time over the job's, so above 1 the job is faster: 2.0 s for the
            // job and 1.9 s for curl give 0.95x, just at the goal.
            PrintSpread(label.c_str(), SpreadOf(times.ratio));
            // Speeds come from each side's median time, so 256 MiB in 0.5 s prints as 512 MiB/s.
            // Their quotient can differ from the median ratio above, which is taken pair by pair.
            std::printf(
                "  job %.0f MiB/s, curl %.0f MiB/s at the median; peak resident memory of this process %.1f MiB\n",
                MiB(static_cast<double>(bytes)) / SpreadOf(times.a).median,
                MiB(static_cast<double>(bytes)) / SpreadOf(times.b).median, peak);
        }
    }
    Platform::WebRequest::SetExtraCaFile("");
    return 0;
}
