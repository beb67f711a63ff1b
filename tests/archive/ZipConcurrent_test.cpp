/*
 * Builds six password-protected archives one after another, loads them into memory, then unpacks
 * them through a worker pool. Tasks share only the counter and the result list; the main thread
 * reads the outcome and compares the folders after the pool is idle. GoogleTest checks stay on the
 * main thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "archive/ArchiveTestSupport.h"
#include "archive/Zip.h"
#include "platform/os/threading/WorkerPool.h"

using namespace ArchiveTest;
using Framework::Inner::Zip;

// Packs unpack side by side on workers, each from its own bytes into its own
// folder, and each worker lowers the shared count once.
TEST(ZipConcurrent, SeveralByteExtractionsRunAtOnceOnWorkers) {
    TempFolder temp;
    const std::string password = "cd314159";
    constexpr int packs = 6;
    std::vector<std::shared_ptr<std::vector<uint8_t>>> archives;
    for (int i = 0; i < packs; ++i) {
        const std::string folder = temp / ("src/pack" + std::to_string(i));
        WriteFile(folder + "/big.bin", MixedBytes(400 * 1024 + i, 100 + i));
        for (int f = 0; f < 20; ++f) WriteFile(folder + "/small" + std::to_string(f), MixedBytes(300 + f, i * 50 + f));
        RecordingZip zip;
        Zip::Compress({folder}, temp / ("pack" + std::to_string(i) + ".zip"), &zip, password);
        ASSERT_TRUE(zip.lastResult);
        archives.push_back(
            std::make_shared<std::vector<uint8_t>>(ReadBytes(temp / ("pack" + std::to_string(i) + ".zip"))));
    }

    auto remaining = std::make_shared<std::atomic<int>>(packs);
    // Here -1 marks a task that never ran, 0 a failed extraction and 1 success. Each task writes
    // its own int, which needs no lock; vector<bool> would pack neighbours into shared words.
    auto results = std::make_shared<std::vector<int>>(packs, -1);
    Platform::WorkerPool pool(4);
    for (int i = 0; i < packs; ++i) {
        const std::string out = temp / ("out" + std::to_string(i));
        // Captured by value: the shared pointers keep the bytes, counter and results alive for as
        // long as a task holds them.
        pool.Queue([data = archives[i], out, password, remaining, results, i] {
            RecordingUnzip callback;
            Zip::DecompressFile(data.get(), out, &callback, password);
            (*results)[i] = callback.lastResult ? 1 : 0;
            remaining->fetch_sub(1);
        });
    }
    pool.WaitIdle();
    EXPECT_EQ(remaining->load(), 0);
    for (int i = 0; i < packs; ++i) {
        EXPECT_EQ((*results)[i], 1) << i;
        const std::string name = "pack" + std::to_string(i);
        // Entries are stored under the packed folder's own name, hence out0/pack0.
        EXPECT_EQ(ListTree(temp / ("out" + std::to_string(i)) + "/" + name), ListTree(temp / ("src/" + name)));
        EXPECT_EQ(ReadBytes(temp / ("out" + std::to_string(i)) + "/" + name + "/big.bin"),
                  ReadBytes(temp / ("src/" + name + "/big.bin")));
    }
}
