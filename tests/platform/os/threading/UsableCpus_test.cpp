/*
 * Checks the CPU count that sizes the worker pool against what the system really allows: the
 * calling thread's affinity, and a cgroup quota given as text. One test narrows the affinity of a
 * thread of its own and builds a pool there; the others read the current affinity or parse fixed
 * strings.
 */
#include "platform/os/threading/UsableCpus.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <optional>
#include <string_view>
#include <thread>

#include "platform/os/threading/WorkerPool.h"

namespace {

// The first CPU the calling thread may run on.
int FirstAllowedCpu() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Process id 0 stands for the calling thread.
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) return cpu;
    return -1;
}

}  // namespace

TEST(UsableCpus, AProcessPinnedToOneCpuGetsTwoWorkers) {
    // As under `taskset -c 0`: the affinity is inherited by what the thread
    // makes, the pool's workers included.
    std::size_t cpus = 0;
    std::size_t workers = 0;
    bool pinned = false;
    // The pinning happens on a thread made for it, so the test's own thread keeps its CPUs.
    std::thread pinnedThread([&] {
        int cpu = FirstAllowedCpu();
        if (cpu < 0) return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pinned = sched_setaffinity(0, sizeof(one), &one) == 0;
        if (!pinned) return;
        cpus = Platform::UsableCpuCount();
        Platform::WorkerPool pool;
        workers = pool.ThreadCount();
    });
    pinnedThread.join();
    ASSERT_TRUE(pinned);
    EXPECT_EQ(cpus, 1u);
    // One CPU still gives two workers.
    EXPECT_EQ(workers, 2u);
}

TEST(UsableCpus, NeverMoreThanTheAffinityAllows) {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
    std::size_t count = Platform::UsableCpuCount();
    EXPECT_GE(count, 1u);
    EXPECT_LE(count, static_cast<std::size_t>(CPU_COUNT(&set)));
}

// The text is quota, then period: 150000 / 100000 is 1.5 and rounds up to 2. No limit, a zero
// period and malformed text give no value.
TEST(UsableCpus, ACgroupQuotaIsRoundedUpToWholeCpus) {
    struct Case {
        std::string_view text;
        std::optional<std::size_t> cpus;
    };
    const Case cases[] = {
        {"max 100000\n", std::nullopt}, {"100000 100000\n", 1u},    {"150000 100000\n", 2u},
        {"50000 100000", 1u},           {"400000 100000\n", 4u},    {"", std::nullopt},
        {"abc 100000", std::nullopt},   {"100000 0", std::nullopt}, {"-1 100000", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(Platform::CpusOfQuota(c.text), c.cpus) << c.text;
}
