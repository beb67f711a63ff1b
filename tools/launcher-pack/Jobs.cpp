/*
 * Settles a thread count and spreads a loop over that many threads. The threads of ParallelFor,
 * the calling one included, take indices from one atomic counter, so a slow item holds up only the
 * thread that has it.
 */
#include "Jobs.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/threading/UsableCpus.h"

namespace LauncherPack {

unsigned JobCount(unsigned requested) {
    if (requested > 0) return requested;
    if (const char* text = std::getenv("LAUNCHER_PACK_JOBS")) {
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        // Text such as "8x", "", "0" or "1025" is passed over without a message, and the CPU count
        // decides.
        if (end != text && *end == '\0' && value > 0 && value <= 1024) return static_cast<unsigned>(value);
    }
    return static_cast<unsigned>(std::min<std::size_t>(Platform::UsableCpuCount(), 1024));
}

void ParallelFor(std::size_t count, unsigned jobs, const std::function<void(std::size_t)>& work) {
    std::atomic<std::size_t> next{0};
    auto run = [&] {
        for (std::size_t i = next++; i < count; i = next++) work(i);
    };
    // The caller works too, so 8 jobs over 3 items start 3 - 1 = 2 helpers. With count 0 nothing
    // is subtracted, as the unsigned result would wrap.
    const std::size_t helpers = std::min<std::size_t>(std::max(1u, jobs), count) - (count > 0 ? 1 : 0);
    std::vector<std::thread> threads;
    threads.reserve(helpers);
    for (std::size_t i = 0; i < helpers; ++i) threads.emplace_back(run);
    run();
    for (std::thread& thread : threads) thread.join();
}

}  // namespace LauncherPack
