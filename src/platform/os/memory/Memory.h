#pragma once

// The process's heap, as the system allocator keeps it.

namespace Platform::Memory {

// Hands the allocator's free memory back to the system instead of keeping it
// for later allocations of this process: after a large piece of work (an
// unpacking) whose buffers will not be needed again soon. Any thread; costs
// a walk over the heap, so call it once per such piece, not in a loop.
void ReturnFreeMemory();

}  // namespace Platform::Memory
