#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/engine/Object.h"
#include "platform/engine/Routine.h"

namespace Platform {

class Component;
class RoutineScheduler;

// A started routine. Stop() destroys its frames; it is never resumed again.
class RoutineHandle {
public:
    RoutineHandle() = default;
    void Stop();
    bool IsRunning() const;

private:
    friend class RoutineScheduler;
    struct Task;
    RoutineHandle(std::weak_ptr<Task> task, RoutineScheduler* scheduler)
        : task(std::move(task)), scheduler(scheduler) {}
    std::weak_ptr<Task> task;
    RoutineScheduler* scheduler = nullptr;
};

// Resumes routines, in a loop, so that no chain of nested routines grows the
// stack. Owned by the engine; main thread only.
class RoutineScheduler {
public:
    RoutineScheduler() = default;
    ~RoutineScheduler();
    RoutineScheduler(const RoutineScheduler&) = delete;
    RoutineScheduler& operator=(const RoutineScheduler&) = delete;

    // Runs the routine at once up to its first wait. The routine ends when its
    // host is destroyed.
    RoutineHandle Start(Component* host, Routine routine);
    void StopAll(const Component* host);

    // Called at the start of every frame, before anything can start a
    // routine, so a wait begun in this frame counts from this frame.
    void BeginFrame(uint64_t frame, double time);
    // Resumes the routines whose wait (next frame, seconds, predicate) is over.
    void ResumeDue();
    // Resumes the routines waiting for the end of the frame.
    void ResumeEndOfFrame();

    size_t RunningCount() const;

private:
    friend class RoutineHandle;
    using Task = RoutineHandle::Task;

    void Step(const std::shared_ptr<Task>& task);
    void Finish(const std::shared_ptr<Task>& task);
    void Stop(const std::shared_ptr<Task>& task);
    void Prune();

    std::vector<std::shared_ptr<Task>> tasks;
    uint64_t frame = 0;
    double time = 0;
};

struct RoutineHandle::Task {
    Routine root;
    RoutinePromise* current = nullptr;  // the innermost frame, the one to resume
    WeakRef<Component> host;
    const Component* hostKey = nullptr;
    uint64_t waitFrame = 0;
    double resumeAt = 0;
    bool running = false;
    bool finished = false;
};

}  // namespace Platform
