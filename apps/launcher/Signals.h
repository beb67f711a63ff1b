#pragma once

// The signals the launcher answers: SIGINT, SIGTERM and SIGHUP ask it to
// stop, SIGWINCH says the terminal changed its size. The handlers only note
// what came; the frame loop reads the notes after every frame, so a stop
// ends the run within one frame, through the same way out as any other end
// (the quit delivered to every component, the report written, the terminal's
// line ended). A second stop signal while the first is being handled ends
// the process at once.

#include <string>

namespace Signals {

// Installs the handlers; call once, on the main thread, before the loop.
void Install();

// The first stop signal that came, 0 while none has.
int StopRequested();

// True once for every size change since the last call.
bool TakeResize();

// "SIGINT", "SIGTERM", "SIGHUP", or the number.
std::string Name(int signal);

}  // namespace Signals
