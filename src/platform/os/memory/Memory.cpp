/*
 * Trims the C library's heap, with no padding kept at its top.
 */
#include "platform/os/memory/Memory.h"

#include <malloc.h>

namespace Platform::Memory {

void ReturnFreeMemory() { ::malloc_trim(0); }

}  // namespace Platform::Memory
