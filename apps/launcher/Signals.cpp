#include "Signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace Signals {
namespace {

// Lock-free atomics: safe to touch from a handler.
std::atomic<int> stopSignal{0};
std::atomic<bool> resized{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

void OnStop(int signal) {
    int expected = 0;
    if (!stopSignal.compare_exchange_strong(expected, signal)) {
        // Asked again while the first stop is being handled: the person
        // wants out now.
        _exit(128 + signal);
    }
}

void OnResize(int) { resized.store(true); }

void Handle(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Restarted calls: a signal must not turn a read or a write somewhere in
    // the engine into a failure.
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

}  // namespace

void Install() {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) Handle(signal, OnStop);
    Handle(SIGWINCH, OnResize);
}

int StopRequested() { return stopSignal.load(); }

bool TakeResize() { return resized.exchange(false); }

std::string Name(int signal) {
    switch (signal) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
    }
    return "signal " + std::to_string(signal);
}

}  // namespace Signals
