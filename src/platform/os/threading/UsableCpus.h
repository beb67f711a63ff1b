#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace Platform {

// How many CPUs this process may keep busy at once: the CPUs its affinity
// mask allows (so `taskset -c 0` gives 1), lowered to a cgroup's CPU quota
// where one is set (a container given 1.5 CPUs gives 2). At least 1. Reads
// the system each time; any thread may call it.
std::size_t UsableCpuCount();

// The CPUs a cgroup v2 "cpu.max" text allows ("QUOTA PERIOD", rounded up),
// or none for "max" (no quota) and text that is not of that form.
std::optional<std::size_t> CpusOfQuota(std::string_view cpuMax);

}  // namespace Platform
