// Downloads one large file from nginx on 127.0.0.1 with ZipDownloadMachine
// (through Download.DownloadZipFile) and with the curl command-line tool, in
// one run, and prints the throughput ratio and the job's peak resident
// memory against the file size.
//
//   bench_download [--mib N] [--runs N]
//
// Targets: at least 0.9x curl's throughput; peak resident memory of the job
// at most 1.2x the file size plus 64 MiB.

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "download/Download.h"
#include "platform/engine/Engine.h"
#include "platform/base/Log.h"
#include "support/Nginx.h"
#include "support/TempFolder.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

pid_t Spawn(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    if (::posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return child;
}

int Wait(pid_t child) {
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The value of a "Vm..." line of /proc/self/status, in bytes.
int64_t StatusBytes(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + std::strlen(key)) * 1024;
    }
    return -1;
}

// Restarts the peak resident memory count (VmHWM) at the current size.
void ResetPeak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
}

double MiB(int64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

}  // namespace

int main(int argc, char** argv) {
    int64_t mib = 256;
    int runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--mib") == 0) mib = std::atoll(argv[i + 1]);
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
    }
    const int64_t size = mib * 1024 * 1024;

    std::unique_ptr<TestSupport::TempFolder> folder;
    try {
        folder = std::make_unique<TestSupport::TempFolder>("bench_download", TestSupport::FolderAccess::ReadableByAll);
    } catch (const std::exception&) {
        return 1;
    }
    const fs::path root = folder->Path();
    fs::create_directories(root / "www");
    fs::create_directories(root / "Temp");
    fs::permissions(root / "www", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);

    // The file is written in pieces so that it never sits in this process's
    // memory before the measured job.
    {
        std::ofstream out(root / "www" / "pack.zip", std::ios::binary);
        std::mt19937_64 random(256);
        std::vector<uint64_t> piece(512 * 1024);
        for (int64_t written = 0; written < size; written += static_cast<int64_t>(piece.size() * 8)) {
            for (auto& word : piece) word = random();
            int64_t count = std::min<int64_t>(static_cast<int64_t>(piece.size() * 8), size - written);
            out.write(reinterpret_cast<const char*>(piece.data()), count);
        }
    }
    fs::permissions(root / "www" / "pack.zip", fs::perms::owner_read | fs::perms::owner_write |
                                                   fs::perms::group_read | fs::perms::others_read);

    TestSupport::Nginx nginx(root / "www", root / "nginx");
    if (!nginx.IsRunning()) {
        std::fprintf(stderr, "nginx did not start\n");
        return 1;
    }
    const std::string url = nginx.Origin() + "/pack.zip";

    // curl writes the file to disk.
    double curlBest = 1e9;
    for (int run = 0; run < runs; ++run) {
        fs::path out = root / "curl.out";
        auto start = Clock::now();
        int code = Wait(Spawn({"curl", "-s", "-o", out.string(), url}));
        double took = Seconds(Clock::now() - start);
        if (code != 0 || static_cast<int64_t>(fs::file_size(out)) != size) {
            std::fprintf(stderr, "curl failed (%d)\n", code);
            return 1;
        }
        fs::remove(out);
        curlBest = std::min(curlBest, took);
    }

    // The job: HEAD, GET into memory, the body appended to the continue-check
    // file, the file read back and handed over.
    Platform::Log::SetConsoleEnabled(false);
    double jobBest = 1e9;
    int64_t peakBest = 0;
    int64_t baseline = 0;
    double transferSeconds = 1e9;
    {
        Platform::Engine engine;
        engine.SetTargetFrameRate(1000);
        engine.App().persistentDataPath = root.string();
        for (int run = 0; run < runs; ++run) {
            fs::path temp = root / "Temp" / "pack.zip.temp";
            fs::remove(temp);
            bool done = false;
            int64_t received = -1;
            std::string error;
            baseline = StatusBytes("VmRSS:");
            ResetPeak();
            auto start = Clock::now();
            auto machine = Framework::Inner::Download::Instance()->DownloadZipFile(
                url, temp.string(),
                [&](std::vector<uint8_t> data) {
                    received = static_cast<int64_t>(data.size());
                    done = true;
                },
                [&](const std::string& text, bool) {
                    error = text;
                    done = true;
                });
            Clock::time_point transferred{};
            engine.RunUntil(
                [&] {
                    if (transferred == Clock::time_point{} && machine->EverDownloadDataLength() == static_cast<uint64_t>(size))
                        transferred = Clock::now();
                    return done;
                },
                1'000'000'000);
            double took = Seconds(Clock::now() - start);
            transferSeconds = std::min(transferSeconds, Seconds(transferred - start));
            int64_t peak = StatusBytes("VmHWM:") - baseline;
            if (received != size) {
                std::fprintf(stderr, "job failed: %s\n", error.c_str());
                return 1;
            }
            if (took < jobBest) {
                jobBest = took;
            }
            peakBest = std::max(peakBest, peak);
        }
    }

    double curlRate = MiB(size) / curlBest;
    double jobRate = MiB(size) / jobBest;
    double limit = 1.2 * MiB(size) + 64;
    std::printf("download of %lld MiB from nginx on 127.0.0.1, best of %d runs\n", static_cast<long long>(mib), runs);
    std::printf("  curl -o file           %8.1f MiB/s\n", curlRate);
    std::printf("  ZipDownloadMachine     %8.1f MiB/s\n", jobRate);
    std::printf("    of which the transfer %8.1f MiB/s; saving and reading back %.3f s\n", MiB(size) / transferSeconds,
                jobBest - transferSeconds);
    std::printf("  throughput ratio job/curl: %.2f (target >= 0.90)\n", jobRate / curlRate);
    std::printf("  peak resident memory of the job: %.1f MiB = %.2fx the file size (limit %.1f MiB: 1.2x + 64 MiB) %s\n",
                MiB(peakBest), MiB(peakBest) / MiB(size), limit, MiB(peakBest) <= limit ? "ok" : "OVER");
    return 0;
}
