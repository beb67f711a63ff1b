#pragma once

#include <cstddef>

namespace Platform {

// The processors this process may run on: its CPU affinity mask, which
// taskset, cgroups' cpusets and container runtimes narrow, rather than every
// core of the machine. At least 1. Any thread.
std::size_t UsableCoreCount();

}  // namespace Platform
