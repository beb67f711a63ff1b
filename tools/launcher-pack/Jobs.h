#pragma once

// How many threads the content tools run, and a loop over them.

#include <cstddef>
#include <functional>

namespace LauncherPack {

// The thread count a command runs: `requested` when it is above 0, else the
// environment's LAUNCHER_PACK_JOBS when that is a positive number, else
// the CPUs the process may keep busy
// (Platform::UsableCpuCount: its affinity and cgroup quota).
unsigned JobCount(unsigned requested);

// Runs work(0) ... work(count - 1) on up to `jobs` threads (the calling one
// among them), in no particular order, and returns when all have ended.
// work must not throw.
void ParallelFor(std::size_t count, unsigned jobs, const std::function<void(std::size_t)>& work);

}  // namespace LauncherPack
