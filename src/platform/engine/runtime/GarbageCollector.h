#pragma once

// The runtime's garbage collector. This runtime is native code with owned
// memory and has no collector: a full collection on request hands the
// allocator's free memory back to the system (malloc_trim) and counts the
// request, so a caller can see that one was asked for. Any thread.

#include <cstdint>

namespace Platform::GarbageCollector {

// A full collection of all generations, now.
void Collect();
// Collections requested since the process started.
uint64_t CollectionCount();

}  // namespace Platform::GarbageCollector
