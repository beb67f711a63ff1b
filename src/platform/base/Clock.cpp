#include "platform/base/Clock.h"

#include <ctime>
#include <thread>

namespace Platform {
namespace {

// 0001-01-01 to 1970-01-01 in ticks.
constexpr int64_t UnixEpochTicks = 621'355'968'000'000'000;

}  // namespace

RealClock::RealClock() : start(std::chrono::steady_clock::now()) {}

double RealClock::Advance() { return Now(); }

double RealClock::Now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

DateTime RealClock::LocalNow() const {
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    // Nanoseconds / 100 gives ticks; an offset of UTC+8 then adds 28,800 s, or 288,000,000,000
    // ticks.
    return DateTime{UnixEpochTicks + sinceEpoch / 100 +
                    static_cast<int64_t>(local.tm_gmtoff) * DateTime::TicksPerSecond};
}

void RealClock::Pace(double frameStart, double interval) {
    if (interval <= 0) return;
    // Frames end on a fixed cadence, so a sleep that wakes late shortens the
    // next frame instead of adding up; a frame that started a whole interval
    // behind starts the cadence again from itself.
    double end = nextFrameEnd + interval;
    if (nextFrameEnd <= 0 || end <= frameStart || end > frameStart + interval) end = frameStart + interval;
    nextFrameEnd = end;
    auto target =
        start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(end));
    std::this_thread::sleep_until(target);
}

ManualClock::ManualClock(double step) : step(step) {}

double ManualClock::Advance() {
    // The first frame takes no step: a step of 0.5 gives 0, 0.5, 1.0.
    if (first) {
        first = false;
        return now;
    }
    now += step;
    return now;
}

DateTime ManualClock::LocalNow() const {
    // 2026-01-01 00:00:00 local.
    constexpr int64_t Start = UnixEpochTicks + 1'767'225'600LL * DateTime::TicksPerSecond;
    return DateTime{Start + static_cast<int64_t>(now * DateTime::TicksPerSecond)};
}

}  // namespace Platform
