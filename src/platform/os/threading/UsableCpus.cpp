/*
 * Counts the processors in the affinity mask and lowers that number to the cgroup's CPU quota
 * where the quota is smaller. Each source may come up empty: a failed affinity call falls back to
 * the machine's thread count, and a missing or unlimited quota changes nothing. Nothing is cached,
 * so each call sees the limits as they are then.
 */
#include "platform/os/threading/UsableCpus.h"

#include <sched.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace Platform {

namespace {

std::optional<std::size_t> AffinityCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return std::nullopt;
    int count = CPU_COUNT(&set);
    if (count <= 0) return std::nullopt;
    return static_cast<std::size_t>(count);
}

// The quota of this process's cgroup (v2: the "0::PATH" line of
// /proc/self/cgroup). A quota set higher up the tree is not looked for.
std::optional<std::size_t> QuotaCpus() {
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    while (std::getline(groups, line)) {
        if (!line.starts_with("0::")) continue;
        // "0::/app" leads to /sys/fs/cgroup/app/cpu.max; the root's "0::/" already ends with the
        // slash.
        std::string path = "/sys/fs/cgroup" + line.substr(3);
        if (!path.ends_with("/")) path += "/";
        std::ifstream max(path + "cpu.max");
        if (!max) return std::nullopt;
        std::stringstream text;
        text << max.rdbuf();
        return CpusOfQuota(text.str());
    }
    return std::nullopt;
}

std::optional<long long> Number(std::string_view text) {
    long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must fill the whole text: "max" and "100x" both give none.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::size_t> CpusOfQuota(std::string_view cpuMax) {
    while (!cpuMax.empty() && (cpuMax.back() == '\n' || cpuMax.back() == ' ')) cpuMax.remove_suffix(1);
    std::size_t space = cpuMax.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    std::optional<long long> quota = Number(cpuMax.substr(0, space));
    std::optional<long long> period = Number(cpuMax.substr(space + 1));
    if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
    // Rounds up: "150000 100000" gives 249999 / 100000 = 2.
    return static_cast<std::size_t>((*quota + *period - 1) / *period);
}

std::size_t UsableCpuCount() {
    std::size_t count = AffinityCpus().value_or(std::thread::hardware_concurrency());
    if (std::optional<std::size_t> quota = QuotaCpus(); quota && *quota < count) count = *quota;
    // hardware_concurrency() may return 0 when it cannot tell.
    return count < 1 ? 1 : count;
}

}  // namespace Platform
