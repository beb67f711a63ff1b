// Unpacks one password-protected pack from its file with Zip::UnpackFile and
// with `7z x -p`, in interleaved pairs, and hashes the unpacked files with
// MD5::GetMD5HashFromFile and with md5sum the same way; prints the ratios.
//
//   bench_archive [--mib N] [--incompressible SHARE] [--files N] [--pairs N] [--keep]
//
// The content is seeded: N MiB (default 120, an archive of about 85 MiB) of files from 64 KiB to 2 MiB,
// SHARE of the bytes (default 0.4) incompressible; --files N makes N small
// files instead. The archive is written by Zip::Compress, as launcher-pack
// writes packs. Each side unpacks into a fresh folder after a sync.

#include <cstdio>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "archive/MD5.h"
#include "archive/Zip.h"
#include "platform/base/Log.h"

using Framework::Inner::MD5;
using Framework::Inner::Zip;
using namespace Bench;

namespace {

const std::string password = "bq582013";

class CountingUnzip : public Framework::Inner::IUnzipCallback {
public:
    bool PreUnzip(const Framework::Inner::ZipEntry&) override { return true; }
    void PostUnzip(const Framework::Inner::ZipEntry&) override { ++files; }
    void FinishAllUnzip(bool ok) override { result = ok; }
    int files = 0;
    bool result = false;
};

class CountingZip : public Framework::Inner::IZipCallback {
public:
    bool PreZip(const Framework::Inner::ZipEntry&) override { return true; }
    void PostZip(const Framework::Inner::ZipEntry&) override {}
    void FinishAllZip(bool ok) override { result = ok; }
    bool result = false;
};

}  // namespace

int main(int argc, char** argv) {
    double mib = 120;
    double share = 0.4;
    int smallFiles = 0;
    int pairs = 7;
    bool keep = false;
    Options options("usage: bench_archive [--mib N] [--incompressible SHARE] [--files N] [--pairs N] [--keep]");
    options.Add("--mib", mib).Add("--incompressible", share).Add("--files", smallFiles).Add("--pairs", pairs);
    options.Flag("--keep", keep);
    if (!options.Parse(argc, argv)) return 2;
    Platform::Log::SetConsoleEnabled(false);
    Scratch root("bench-archive");
    root.keep = keep;
    const uint64_t contentBytes =
        MakeContent(root / "src" / "pack", static_cast<uint64_t>(mib * 1024 * 1024), share, 20240601, smallFiles);
    const fs::path archive = root / "pack.zip";
    CountingZip zip;
    Zip::Compress({(root / "src" / "pack").string()}, archive.string(), &zip, password);
    if (!zip.result) {
        std::fprintf(stderr, "Zip::Compress failed\n");
        return 1;
    }
    std::printf("bench_archive: %.1f MiB archive holding %.1f MiB (%.0f%% incompressible%s) in %s\n",
                MiB(static_cast<double>(fs::file_size(archive))), MiB(static_cast<double>(contentBytes)), share * 100,
                smallFiles ? (", " + std::to_string(smallFiles) + " small files").c_str() : "", root.Path().c_str());
    std::printf("unpack: Zip::UnpackFile (A) vs 7z x -p (B), %d interleaved pairs\n", pairs);

    const fs::path ours = root / "ours", seven = root / "7z";
    auto prepare = [&] {
        fs::remove_all(ours);
        fs::remove_all(seven);
        SettleDisk();
    };
    bool failed = false;
    PairTimes unpack = InterleavedPairs(
        pairs, prepare,
        [&] {
            CountingUnzip callback;
            const Clock::time_point start = Clock::now();
            const Platform::Status status = Zip::UnpackFile(archive.string(), ours.string(), &callback, password);
            const double seconds = SecondsSince(start);
            if (!status) failed = true;
            return seconds;
        },
        [&] {
            RunResult run = Run({"7z", "x", "-y", "-bd", "-p" + password, "-o" + seven.string(), archive.string()});
            if (run.status != 0) failed = true;
            return run.seconds;
        });
    if (failed) {
        std::fprintf(stderr, "an unpacking failed\n");
        return 1;
    }
    PrintSpread("unpack speed, Zip::UnpackFile / 7z x -p:", SpreadOf(unpack.ratio));
    std::printf("  (goal >= 1.1x; %.1f MB/s against %.1f MB/s at the median)\n",
                contentBytes / 1e6 / SpreadOf(unpack.a).median, contentBytes / 1e6 / SpreadOf(unpack.b).median);

    // Hash the files 7z unpacked, both ways, from the page cache.
    std::vector<std::string> files;
    for (const auto& item : fs::recursive_directory_iterator(seven)) {
        if (item.is_regular_file()) files.push_back(item.path().string());
    }
    const fs::path list = root / "files.txt";
    {
        std::ofstream out(list);
        for (const auto& file : files) out << file << '\0';
    }
    std::size_t sink = 0;
    for (const auto& file : files) sink += MD5::GetMD5HashFromFile(file).size();
    std::printf("md5: MD5::GetMD5HashFromFile (A) vs md5sum (B), %zu files, %d interleaved pairs\n", files.size(),
                pairs);
    PairTimes md5 = InterleavedPairs(
        pairs, [] {},
        [&] {
            const Clock::time_point start = Clock::now();
            for (const auto& file : files) sink += MD5::GetMD5HashFromFile(file).size();
            return SecondsSince(start);
        },
        [&] { return Shell("xargs -0 md5sum < '" + list.string() + "' > /dev/null").seconds; });
    PrintSpread("md5 speed, MD5 / md5sum:", SpreadOf(md5.ratio));
    if (sink == 0) std::printf("\n");
    return 0;
}
