#include "platform/base/CrashPoint.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <string>

namespace Platform {

namespace {

std::atomic<long> reached{0};

}  // namespace

void CrashPoint::Reach(const char* name) {
    // Read at each point, which are few: a test sets it in a child process.
    const char* value = std::getenv("LAUNCHER_CRASH_AT");
    if (!value || !*value) return;
    std::string target = value;
    long count = 1;
    if (std::string::size_type colon = target.rfind(':'); colon != std::string::npos) {
        count = std::strtol(target.c_str() + colon + 1, nullptr, 10);
        target.resize(colon);
    }
    if (target != name) return;
    if (reached.fetch_add(1) + 1 == count) std::raise(SIGKILL);
}

}  // namespace Platform
