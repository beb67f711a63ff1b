// Unpacks one password-protected archive with Zip::DecompressFile (from
// bytes) and with the standard tools, and hashes the unpacked files with
// MD5::GetMD5HashFromFile and with md5sum, in one run; prints the ratios.
//
//   bench_archive [--mib N] [--files N] [--keep]
//
// The content: N MiB of mixed large files (text-like, random, half and half)
// and a tree of small files, in a temp folder removed at the end.

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "archive/MD5.h"
#include "archive/Zip.h"
#include "platform/os/zip/ZipReader.h"

namespace fs = std::filesystem;
using Framework::Inner::MD5;
using Framework::Inner::Zip;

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

void Write(const fs::path& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> Content(std::size_t size, int kind, std::mt19937& random) {
    static const char* words[] = {"asset ", "bundle ", "texture ", "mesh ", "player ", "level ", "{\"id\": ", "42, ",
                                  "\"name\": ", "shader ", "\n", "0.5f, "};
    std::vector<uint8_t> bytes;
    bytes.reserve(size);
    while (bytes.size() < size) {
        const bool text = kind == 0 || (kind == 2 && (bytes.size() / 65536) % 2 == 0);
        if (text) {
            const char* word = words[random() % (sizeof words / sizeof *words)];
            bytes.insert(bytes.end(), word, word + std::strlen(word));
        } else {
            const uint32_t value = random();
            bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&value),
                         reinterpret_cast<const uint8_t*>(&value) + 4);
        }
    }
    bytes.resize(size);
    return bytes;
}

double Seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Reads every entry of the archive and throws the content away: the cost of
// decryption and inflate alone, with our decryption or libzip's.
uint64_t ReadAllEntries(const std::vector<uint8_t>& bytes, Platform::TraditionalDecryption decryption) {
    auto reader = Platform::ZipReader::OpenBytes(bytes.data(), bytes.size());
    reader->SetPassword(password);
    reader->SetTraditionalDecryption(decryption);
    std::vector<uint8_t> buffer(64 * 1024);
    uint64_t total = 0;
    for (uint64_t i = 0; i < reader->EntryCount(); ++i) {
        if (reader->Entry(i).entry.IsDirectory()) continue;
        std::string error;
        auto stream = reader->OpenEntry(i, error);
        if (!stream) throw std::runtime_error(error);
        int64_t got;
        while ((got = stream->Read(buffer.data(), buffer.size())) > 0) total += static_cast<uint64_t>(got);
        if (got < 0) throw std::runtime_error(stream->Error());
    }
    return total;
}

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

uint64_t TreeBytes(const fs::path& root, std::vector<std::string>* files) {
    uint64_t total = 0;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (!item.is_regular_file()) continue;
        total += item.file_size();
        if (files) files->push_back(item.path().string());
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t mib = 256;
    int smallFiles = 5000;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--mib") == 0 && i + 1 < argc) mib = std::stoul(argv[++i]);
        else if (std::strcmp(argv[i], "--files") == 0 && i + 1 < argc) smallFiles = std::stoi(argv[++i]);
        else if (std::strcmp(argv[i], "--keep") == 0) keep = true;
        else {
            std::fprintf(stderr, "usage: bench_archive [--mib N] [--files N] [--keep]\n");
            return 2;
        }
    }

    std::string pattern = (fs::temp_directory_path() / "bench-archive-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const fs::path root = pattern;
    const fs::path source = root / "src";
    std::printf("bench_archive: %zu MiB of mixed content and %d small files in %s\n", mib, smallFiles,
                root.c_str());

    std::mt19937 random(20240601);
    const std::size_t bigSize = 8 * 1024 * 1024;
    for (std::size_t i = 0; i * bigSize < mib * 1024 * 1024; ++i) {
        Write(source / "pack" / ("big" + std::to_string(i) + ".bin"), Content(bigSize, static_cast<int>(i % 3), random));
    }
    for (int i = 0; i < smallFiles; ++i) {
        const fs::path path = source / "pack" / "tree" / std::to_string(i % 50) / std::to_string(i / 50 % 10) /
                              ("f" + std::to_string(i) + ".txt");
        Write(path, Content(512 + random() % 4096, i % 3, random));
    }
    const fs::path archive = root / "pack.zip";
    if (!Shell("cd '" + source.string() + "' && zip -q -r -P " + password + " '" + archive.string() + "' pack")) {
        std::fprintf(stderr, "zip failed\n");
        return 1;
    }
    std::vector<uint8_t> bytes(fs::file_size(archive));
    {
        std::ifstream in(archive, std::ios::binary);
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const uint64_t contentBytes = TreeBytes(source, nullptr);
    std::printf("archive: %.1f MiB holding %.1f MiB\n", bytes.size() / 1048576.0, contentBytes / 1048576.0);

    auto fresh = [&](const char* name) {
        fs::remove_all(root / name);
        Shell("sync");
        return (root / name).string();
    };

    const std::string ourOut = fresh("ours");
    CountingUnzip callback;
    const double ours = Seconds([&] { Zip::DecompressFile(&bytes, ourOut, &callback, password); });
    if (!callback.result) {
        std::fprintf(stderr, "Zip::DecompressFile failed\n");
        return 1;
    }
    const std::string unzipOut = fresh("unzip");
    const double unzip = Seconds([&] { Shell("unzip -q -o -P " + password + " '" + archive.string() + "' -d '" + unzipOut + "'"); });
    const std::string sevenOut = fresh("7z");
    const double seven = Seconds([&] { Shell("7z x -y -bd -p" + password + " -o'" + sevenOut + "' '" + archive.string() + "' >/dev/null"); });

    const double mb = contentBytes / 1e6;
    std::printf("unpack  Zip.DecompressFile %6.2f s  %7.1f MB/s\n", ours, mb / ours);
    std::printf("unpack  unzip -P           %6.2f s  %7.1f MB/s\n", unzip, mb / unzip);
    std::printf("unpack  7z                 %6.2f s  %7.1f MB/s\n", seven, mb / seven);
    std::printf("ratio   Zip.DecompressFile / unzip -P speed: %.2fx (target >= 1.0)\n", unzip / ours);
    std::printf("ratio   Zip.DecompressFile / 7z speed:       %.2fx (stretch >= 1.0)\n", seven / ours);

    uint64_t ownRead = 0, libzipRead = 0;
    const double ownLoop = Seconds([&] { ownRead = ReadAllEntries(bytes, Platform::TraditionalDecryption::Own); });
    const double libzipLoop = Seconds([&] { libzipRead = ReadAllEntries(bytes, Platform::TraditionalDecryption::Libzip); });
    if (ownRead != contentBytes || libzipRead != contentBytes) std::fprintf(stderr, "read loops disagree\n");
    std::printf("read    own decryption     %6.2f s  %7.1f MB/s\n", ownLoop, mb / ownLoop);
    std::printf("read    libzip decryption  %6.2f s  %7.1f MB/s\n", libzipLoop, mb / libzipLoop);
    std::printf("ratio   own / libzip decryption read loop: %.2fx\n", libzipLoop / ownLoop);

    std::vector<std::string> files;
    TreeBytes(ourOut, &files);
    const std::string list = (root / "files.txt").string();
    {
        std::ofstream out(list);
        for (const auto& file : files) out << file << '\0';
    }
    std::size_t sink = 0;
    // One warm-up pass so that both read from the page cache.
    for (const auto& file : files) sink += MD5::GetMD5HashFromFile(file).size();
    const double ourMd5 = Seconds([&] {
        for (const auto& file : files) sink += MD5::GetMD5HashFromFile(file).size();
    });
    const double md5sum = Seconds([&] { Shell("xargs -0 md5sum < '" + list + "' > /dev/null"); });
    std::printf("md5     MD5.GetMD5HashFromFile %6.2f s  %7.1f MB/s  (%zu files)\n", ourMd5, mb / ourMd5, files.size());
    std::printf("md5     md5sum                 %6.2f s  %7.1f MB/s\n", md5sum, mb / md5sum);
    std::printf("ratio   MD5 / md5sum speed: %.2fx (target >= 0.95)\n", md5sum / ourMd5);
    if (sink == 0) std::printf("\n");

    if (!keep) fs::remove_all(root);
    return 0;
}
