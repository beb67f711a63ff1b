#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <utility>

namespace Platform {

// What a suspended routine frame waits for. Awaitables only record it; the
// RoutineScheduler does all the resuming.
enum class WaitKind { None, NextFrame, Seconds, EndOfFrame, Until, Nested };

// A multi-frame step sequence: a coroutine that owns its frame. Start one on a
// component with Component::StartRoutine; it runs at once up to its first
// wait. `co_await` another Routine to run it to its end in place.
//
// Parameters are taken by value, and a temporary is stored in a named local
// before it is awaited. Destroying a Routine destroys its frame; a frame is
// never resumed after that.
class [[nodiscard]] Routine {
public:
    struct promise_type;
    using Handle = std::coroutine_handle<promise_type>;

    struct promise_type {
        WaitKind waitKind = WaitKind::None;
        double seconds = 0;
        std::function<bool()> predicate;
        Handle nested;  // the routine this frame awaits
        Handle parent;  // the frame awaiting this one
        std::exception_ptr error;

        Routine get_return_object() { return Routine(Handle::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { error = std::current_exception(); }
    };

    Routine() = default;
    explicit Routine(Handle handle) : handle(handle) {}
    Routine(Routine&& other) noexcept : handle(std::exchange(other.handle, {})) {}
    Routine& operator=(Routine&& other) noexcept {
        if (this != &other) {
            Reset();
            handle = std::exchange(other.handle, {});
        }
        return *this;
    }
    Routine(const Routine&) = delete;
    Routine& operator=(const Routine&) = delete;
    ~Routine() { Reset(); }

    bool IsValid() const { return static_cast<bool>(handle); }
    bool IsDone() const { return !handle || handle.done(); }
    Handle GetHandle() const { return handle; }
    Handle Release() { return std::exchange(handle, {}); }

    // Awaiting a routine starts it at once; the awaiting frame resumes in the
    // same frame the nested one ends. An exception from the nested routine
    // comes out of the co_await.
    struct Awaiter {
        Handle child;
        bool await_ready() const noexcept { return !child || child.done(); }
        void await_suspend(Handle parent) noexcept {
            parent.promise().waitKind = WaitKind::Nested;
            parent.promise().nested = child;
            child.promise().parent = parent;
        }
        void await_resume() const {
            if (child && child.promise().error) std::rethrow_exception(child.promise().error);
        }
    };
    Awaiter operator co_await() & noexcept { return Awaiter{handle}; }
    Awaiter operator co_await() && noexcept { return Awaiter{handle}; }

private:
    void Reset() {
        // Clearing first keeps a second destruction of the same temporary
        // harmless.
        Handle doomed = std::exchange(handle, {});
        if (doomed) doomed.destroy();
    }

    Handle handle;
};

// Waits until the next frame.
struct NextFrame {
    bool await_ready() const noexcept { return false; }
    void await_suspend(Routine::Handle h) const noexcept { h.promise().waitKind = WaitKind::NextFrame; }
    void await_resume() const noexcept {}
};

// Waits a number of seconds of engine time (at least until the next frame).
struct WaitForSeconds {
    double seconds;
    bool await_ready() const noexcept { return false; }
    void await_suspend(Routine::Handle h) const noexcept {
        h.promise().waitKind = WaitKind::Seconds;
        h.promise().seconds = seconds;
    }
    void await_resume() const noexcept {}
};

// Waits until the end of the current frame, after rendering.
struct WaitForEndOfFrame {
    bool await_ready() const noexcept { return false; }
    void await_suspend(Routine::Handle h) const noexcept { h.promise().waitKind = WaitKind::EndOfFrame; }
    void await_resume() const noexcept {}
};

// Waits until a predicate holds; it is checked once per frame, from the next
// frame on. The predicate moves into the waiting frame.
struct WaitUntil {
    std::function<bool()> predicate;
    bool await_ready() const { return predicate && predicate(); }
    void await_suspend(Routine::Handle h) noexcept {
        h.promise().waitKind = WaitKind::Until;
        h.promise().predicate = std::move(predicate);
    }
    void await_resume() const noexcept {}
};

}  // namespace Platform
