#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace Platform {

// What a suspended routine frame waits for. Awaitables only record it; the
// RoutineScheduler does all the resuming.
enum class WaitKind { None, NextFrame, Seconds, EndOfFrame, Until, Nested };

// The part of every routine frame that the scheduler and the awaitables
// use, whatever the routine returns.
struct RoutinePromise {
    WaitKind waitKind = WaitKind::None;
    double seconds = 0;
    std::function<bool()> predicate;
    RoutinePromise* nested = nullptr;  // the routine this frame awaits
    RoutinePromise* parent = nullptr;  // the frame awaiting this one
    std::exception_ptr error;
    std::coroutine_handle<> frame;  // this promise's own frame

    bool Done() const { return frame.done(); }
    void Resume() const { frame.resume(); }
    void unhandled_exception() { error = std::current_exception(); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
};

template <class T>
class BasicRoutine;

// A multi-frame step sequence: a coroutine that owns its frame. Start one on a
// component with Component::StartRoutine; it runs at once up to its first
// wait. `co_await` another Routine to run it to its end in place.
//
// Parameters are taken by value, and a temporary is stored in a named local
// before it is awaited. Destroying a Routine destroys its frame; a frame is
// never resumed after that.
using Routine = BasicRoutine<void>;

// A routine that ends with `co_return value;`: awaiting it runs it to its
// end and gives that value, so a result travels up without a shared flag.
// Awaited by another routine; it cannot be started on a component.
template <class T>
using RoutineOf = BasicRoutine<T>;

namespace RoutineDetail {

template <class T>
struct Promise : RoutinePromise {
    std::optional<T> value;
    template <class U = T>
    void return_value(U&& result) {
        value.emplace(std::forward<U>(result));
    }
};

template <>
struct Promise<void> : RoutinePromise {
    void return_void() {}
};

}  // namespace RoutineDetail

template <class T>
class [[nodiscard]] BasicRoutine {
public:
    struct promise_type : RoutineDetail::Promise<T> {
        BasicRoutine get_return_object() {
            Handle handle = Handle::from_promise(*this);
            this->frame = handle;
            return BasicRoutine(handle);
        }
    };
    using Handle = std::coroutine_handle<promise_type>;

    BasicRoutine() = default;
    explicit BasicRoutine(Handle handle) : handle(handle) {}
    BasicRoutine(BasicRoutine&& other) noexcept : handle(std::exchange(other.handle, {})) {}
    BasicRoutine& operator=(BasicRoutine&& other) noexcept {
        if (this != &other) {
            Reset();
            handle = std::exchange(other.handle, {});
        }
        return *this;
    }
    BasicRoutine(const BasicRoutine&) = delete;
    BasicRoutine& operator=(const BasicRoutine&) = delete;
    ~BasicRoutine() { Reset(); }

    bool IsValid() const { return static_cast<bool>(handle); }
    bool IsDone() const { return !handle || handle.done(); }
    Handle GetHandle() const { return handle; }
    Handle Release() { return std::exchange(handle, {}); }

    // Awaiting a routine starts it at once; the awaiting frame resumes in the
    // same frame the nested one ends, with its value. An exception from the
    // nested routine comes out of the co_await.
    struct Awaiter {
        Handle child;
        bool await_ready() const noexcept { return !child || child.done(); }
        template <class Promise>
        void await_suspend(std::coroutine_handle<Promise> parent) noexcept {
            RoutinePromise& waiting = parent.promise();
            waiting.waitKind = WaitKind::Nested;
            waiting.nested = &child.promise();
            child.promise().parent = &waiting;
        }
        T await_resume() const {
            if (child && child.promise().error) std::rethrow_exception(child.promise().error);
            if constexpr (std::is_void_v<T>) {
                return;
            } else {
                if (!child || !child.promise().value)
                    throw std::logic_error("a routine awaited for its value has none");
                return std::move(*child.promise().value);
            }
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
    template <class Promise>
    void await_suspend(std::coroutine_handle<Promise> h) const noexcept {
        h.promise().waitKind = WaitKind::NextFrame;
    }
    void await_resume() const noexcept {}
};

// Waits a number of seconds of engine time (at least until the next frame).
struct WaitForSeconds {
    double seconds;
    bool await_ready() const noexcept { return false; }
    template <class Promise>
    void await_suspend(std::coroutine_handle<Promise> h) const noexcept {
        h.promise().waitKind = WaitKind::Seconds;
        h.promise().seconds = seconds;
    }
    void await_resume() const noexcept {}
};

// Waits until the end of the current frame, after rendering.
struct WaitForEndOfFrame {
    bool await_ready() const noexcept { return false; }
    template <class Promise>
    void await_suspend(std::coroutine_handle<Promise> h) const noexcept {
        h.promise().waitKind = WaitKind::EndOfFrame;
    }
    void await_resume() const noexcept {}
};

// Waits until a predicate holds; it is checked once per frame, from the next
// frame on, so the wait always lasts at least until then, even when the
// predicate already holds (a request that failed at once is seen in the next
// frame, never inside the step that sent it). A routine that must go on in
// this frame tests the condition itself before it waits. The predicate moves
// into the waiting frame.
struct WaitUntil {
    std::function<bool()> predicate;
    bool await_ready() const noexcept { return false; }
    template <class Promise>
    void await_suspend(std::coroutine_handle<Promise> h) noexcept {
        h.promise().waitKind = WaitKind::Until;
        h.promise().predicate = std::move(predicate);
    }
    void await_resume() const noexcept {}
};

}  // namespace Platform
