#pragma once

#include <mutex>

namespace Platform {

// libzip turns each entry's DOS time into a time_t with mktime() while it
// opens an archive, and the C library's mktime() rewrites its time zone
// state on every call. Opening archives under this lock keeps concurrent
// extractions on workers from touching that state at the same time.
std::mutex& LibcTimeLock();

}  // namespace Platform
