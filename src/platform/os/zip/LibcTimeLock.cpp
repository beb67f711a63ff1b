/*
 * Holds the one mutex behind the lock, built on first use.
 */
#include "platform/os/zip/LibcTimeLock.h"

namespace Platform {

std::mutex& LibcTimeLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace Platform
