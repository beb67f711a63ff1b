#pragma once

// Named points where a test may have the process killed, to prove that what
// is on disk holds whatever moment a phone dies at. The environment
// variable LAUNCHER_CRASH_AT names one point, "NAME" or "NAME:N": the N-th
// time (from 1; 1 when left out) the process reaches that point it kills
// itself with SIGKILL, as a power cut or the system's task killer would.
// Unset, a point costs a look at the environment; points are few.
//
// Any thread.

namespace Platform {

class CrashPoint {
public:
    CrashPoint() = delete;
    static void Reach(const char* name);
};

}  // namespace Platform
