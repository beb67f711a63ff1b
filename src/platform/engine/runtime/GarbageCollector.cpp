/*
 * Counts collection requests and has the C allocator return free memory to the system.
 */
#include "platform/engine/runtime/GarbageCollector.h"

#include <malloc.h>

#include <atomic>

namespace Platform::GarbageCollector {

namespace {
// Relaxed order suffices: the counter guards no other data.
std::atomic<uint64_t> collections{0};
}  // namespace

void Collect() {
    collections.fetch_add(1, std::memory_order_relaxed);
    malloc_trim(0);
}

uint64_t CollectionCount() { return collections.load(std::memory_order_relaxed); }

}  // namespace Platform::GarbageCollector
