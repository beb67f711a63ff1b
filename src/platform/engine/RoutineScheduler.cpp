/*
 * Drives coroutine routines frame by frame. Start takes ownership of a routine in a shared Task
 * and steps it to its first wait; after that BeginFrame sets the clock, ResumeDue continues what
 * has become due, and ResumeEndOfFrame takes the end-of-frame waits. Resuming goes through Step,
 * which reads the wait kind left in the promise to decide what happens next. Handles hold weak
 * references to tasks, and Finish takes a task off the list and destroys its frames.
 */
#include "platform/engine/RoutineScheduler.h"

#include <algorithm>

#include "platform/base/Log.h"
#include "platform/engine/Component.h"

namespace Platform {

void RoutineHandle::Stop() {
    if (auto alive = task.lock(); alive && scheduler) scheduler->Stop(alive);
}

bool RoutineHandle::IsRunning() const {
    auto alive = task.lock();
    return alive && !alive->finished;
}

RoutineScheduler::~RoutineScheduler() {
    // Frames are destroyed innermost-last by their owners; clearing the list
    // destroys each root, which destroys the nested frames it holds.
    auto doomed = std::move(tasks);
    for (auto& task : doomed) task->finished = true;
    doomed.clear();
}

RoutineHandle RoutineScheduler::Start(Component* host, Routine routine) {
    if (!routine.IsValid()) return {};
    auto task = std::make_shared<Task>();
    task->current = &routine.GetHandle().promise();
    task->root = std::move(routine);
    task->host = WeakRef<Component>(host);
    // The raw address is for comparison: StopAll matches on it, and a set key with an empty host
    // means the host was destroyed, while a null key means there was none.
    task->hostKey = host;
    tasks.push_back(task);
    Step(task);
    return RoutineHandle(task, this);
}

void RoutineScheduler::StopAll(const Component* host) {
    // Collected first, because Stop can erase from the task list while it is being walked.
    std::vector<std::shared_ptr<Task>> hosted;
    for (auto& task : tasks)
        if (task->hostKey == host && !task->finished) hosted.push_back(task);
    for (auto& task : hosted) Stop(task);
}

void RoutineScheduler::Stop(const std::shared_ptr<Task>& task) {
    if (task->finished) return;
    task->finished = true;
    // A routine that stops itself is destroyed once it has suspended.
    if (!task->running) Finish(task);
}

void RoutineScheduler::Finish(const std::shared_ptr<Task>& task) {
    task->finished = true;
    task->current = nullptr;
    // The frame is destroyed when this local goes out of scope, after the task has left the list,
    // so destructors that call the scheduler no longer find it there.
    Routine doomed = std::move(task->root);
    auto it = std::find(tasks.begin(), tasks.end(), task);
    if (it != tasks.end()) tasks.erase(it);
}

// Runs the chain until it really waits or ends. If A awaits B, A suspends as Nested and B becomes
// current; when B is done, A becomes current again and is resumed in the same call, where its
// co_await rethrows any error B stored.
void RoutineScheduler::Step(const std::shared_ptr<Task>& task) {
    task->running = true;
    for (;;) {
        if (task->finished || (task->hostKey && !task->host)) break;
        RoutinePromise& promise = *task->current;
        promise.waitKind = WaitKind::None;
        promise.Resume();
        if (task->finished) break;
        if (promise.Done()) {
            RoutinePromise* parent = promise.parent;
            if (!parent) {
                if (promise.error) {
                    try {
                        std::rethrow_exception(promise.error);
                    } catch (const std::exception& e) {
                        Log::Error(std::string("Routine ended by an exception: ") + e.what());
                    } catch (...) {
                        Log::Error("Routine ended by an unknown exception");
                    }
                }
                task->finished = true;
                break;
            }
            // The nested routine ended: its parent goes on in this frame.
            parent->nested = nullptr;
            task->current = parent;
            continue;
        }
        if (promise.waitKind == WaitKind::Nested) {
            task->current = promise.nested;
            continue;
        }
        task->waitFrame = frame;
        if (promise.waitKind == WaitKind::Seconds) task->resumeAt = time + promise.seconds;
        break;
    }
    task->running = false;
    if (task->finished || (task->hostKey && !task->host)) Finish(task);
}

void RoutineScheduler::BeginFrame(uint64_t frameNumber, double now) {
    frame = frameNumber;
    time = now;
}

void RoutineScheduler::ResumeDue() {
    double now = time;
    // Routines started during this pass have run their first step already and
    // wait for the next pass.
    auto snapshot = tasks;
    for (auto& task : snapshot) {
        if (task->finished || task->running) continue;
        if (task->hostKey && !task->host) {
            Finish(task);
            continue;
        }
        // A wait begun in frame 7 is skipped until the frame number reaches 8, so even a
        // zero-second wait lasts until the next frame.
        if (task->waitFrame >= frame) continue;
        RoutinePromise& promise = *task->current;
        bool due = false;
        switch (promise.waitKind) {
            case WaitKind::NextFrame: due = true; break;
            case WaitKind::Seconds: due = now + 1e-9 >= task->resumeAt; break;
            case WaitKind::Until: {
                bool ready = true;
                try {
                    // An empty predicate counts as fulfilled.
                    ready = !promise.predicate || promise.predicate();
                } catch (const std::exception& e) {
                    Log::Error(std::string("Routine ended by an exception: ") + e.what());
                    Finish(task);
                    continue;
                }
                due = ready;
                break;
            }
            default: break;
        }
        if (due) {
            promise.predicate = nullptr;
            Step(task);
        }
    }
}

void RoutineScheduler::ResumeEndOfFrame() {
    auto snapshot = tasks;
    for (auto& task : snapshot) {
        if (task->finished || task->running) continue;
        if (task->current->waitKind != WaitKind::EndOfFrame) continue;
        // A routine that asked during this end-of-frame pass waits for the next.
        if (task->waitFrame > frame) continue;
        Step(task);
        // Step has just stored the current frame. Storing 8 in frame 7 makes the check above skip
        // this task until frame 8 begins.
        if (!task->finished && task->current->waitKind == WaitKind::EndOfFrame) task->waitFrame = frame + 1;
    }
}

size_t RoutineScheduler::RunningCount() const {
    return static_cast<size_t>(std::count_if(tasks.begin(), tasks.end(), [](const auto& t) { return !t->finished; }));
}

}  // namespace Platform
