#pragma once

#include <chrono>
#include <cstdint>

namespace Platform {

// A local date-time counted in ticks of 100 nanoseconds, the unit in which the
// launcher reports every "duration".
struct DateTime {
    static constexpr int64_t TicksPerSecond = 10'000'000;
    int64_t ticks = 0;

    friend int64_t operator-(DateTime a, DateTime b) { return a.ticks - b.ticks; }
    bool operator==(const DateTime&) const = default;
};

// The engine's source of time. The engine asks it once per frame.
class Clock {
public:
    virtual ~Clock() = default;
    // Seconds since the clock was made; called once at the start of each frame.
    virtual double Advance() = 0;
    // Seconds since the clock was made, now, without starting a frame.
    virtual double Now() const = 0;
    // Local date-time now.
    virtual DateTime LocalNow() const = 0;
    // Called at the end of a frame that began at frameStart (seconds, as
    // returned by Advance), to keep the target interval.
    virtual void Pace(double frameStart, double interval) = 0;
};

// Real time, paced by sleeping to the target frame interval.
class RealClock : public Clock {
public:
    RealClock();
    double Advance() override;
    double Now() const override;
    DateTime LocalNow() const override;
    void Pace(double frameStart, double interval) override;

private:
    std::chrono::steady_clock::time_point start;
    // When the last paced frame was to end, in seconds (0: none yet).
    double nextFrameEnd = 0;
};

// A fixed step per frame and no sleeping, so tests run seconds of engine time
// in microseconds. Its local date-time starts at a fixed moment and moves
// with the frames.
class ManualClock : public Clock {
public:
    explicit ManualClock(double step = 1.0 / 60.0);
    double Advance() override;
    double Now() const override { return now; }
    DateTime LocalNow() const override;
    void Pace(double, double) override {}

    void SetStep(double seconds) { step = seconds; }
    double Step() const { return step; }
    // Moves time on without a frame (the next frame's time grows by this too).
    void Skip(double seconds) { now += seconds; }

private:
    double step;
    double now = 0;
    bool first = true;
};

}  // namespace Platform
