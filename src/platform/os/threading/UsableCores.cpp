#include "platform/os/threading/UsableCores.h"

#include <sched.h>

#include <thread>

namespace Platform {

std::size_t UsableCoreCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<std::size_t>(count);
    }
    // A mask larger than cpu_set_t (more than 1024 processors) or no
    // affinity call: the machine's count.
    unsigned machine = std::thread::hardware_concurrency();
    return machine > 0 ? machine : 1;
}

}  // namespace Platform
