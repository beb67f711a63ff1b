/*
 * Runs a scene-based application frame by frame, with Tick as the hub that fixes the order of the
 * work. Destroy and LoadScene only record a request, which Tick carries out after the end-of-frame
 * routines, so objects stay in place while a frame's callbacks run. A component's awoken and
 * started flags are set just before the matching callback, which keeps Awake and Start from
 * running twice. Component callbacks go through Guarded, and code that calls them mostly walks
 * weak snapshots, because a callback can change the hierarchy.
 */
#include "platform/engine/Engine.h"

#include <algorithm>
#include <cassert>
#include <stdexcept>

#include "platform/base/Log.h"

namespace Platform {
namespace {

Engine* currentEngine = nullptr;

// Logs an exception and swallows it, so one failing callback doesn't stop the rest of the frame.
// The failed call isn't retried here.
template <typename Fn>
void Guarded(const char* what, Fn&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        Log::Error(std::string(what) + " failed: " + e.what());
    } catch (...) {
        Log::Error(std::string(what) + " failed");
    }
}

}  // namespace

Engine::Engine(std::unique_ptr<Clock> engineClock) : clock(std::move(engineClock)) {
    assert(!currentEngine && "one engine at a time");
    currentEngine = this;
    // An unnamed empty scene lets CreateObject and the component walks use activeScene before the
    // first load.
    activeScene = std::make_unique<Scene>("");
    keptScene = std::make_unique<Scene>("DontDestroyOnLoad");
}

Engine::~Engine() {
    // Routines first (their frames may point at components), then the
    // facilities, then the scenes with OnDestroy for every component.
    for (auto& component : SnapshotComponents(Inactive::Include))
        if (component) routines.StopAll(component.Get());
    // typeid of the dereferenced pointer gives the concrete type, the key Extension<T>() stored.
    // An extension whose constructor asks for another is listed after it, so reverse order
    // destroys it while the other still exists.
    for (auto it = extensionOrder.rbegin(); it != extensionOrder.rend(); ++it)
        extensions.erase(std::type_index(typeid(**it)));
    extensionOrder.clear();
    for (auto& root : activeScene->rootObjects) DestroyTree(*root);
    for (auto& root : keptScene->rootObjects) DestroyTree(*root);
    activeScene.reset();
    keptScene.reset();
    // Cleared last, so OnDestroy and extension destructors can still reach the engine through
    // Current().
    currentEngine = nullptr;
}

Engine& Engine::Current() {
    if (!currentEngine) throw std::logic_error("no engine is running");
    return *currentEngine;
}

Engine* Engine::TryCurrent() { return currentEngine; }

void Engine::RegisterScene(const std::string& name, SceneBuilder builder) { sceneBuilders[name] = std::move(builder); }

void Engine::LoadScene(const std::string& name) {
    if (!sceneBuilders.count(name)) {
        Log::Error("Scene '" + name + "' couldn't be loaded because it has not been registered");
        return;
    }
    // The last valid request in a frame wins; an unregistered name leaves an earlier request
    // standing.
    pendingScene = name;
}

std::string Engine::ActiveSceneName() const { return activeScene->name(); }

GameObject& Engine::CreateObject(std::string name) { return activeScene->CreateObject(std::move(name)); }

void Engine::DontDestroyOnLoad(GameObject& object) {
    // Scenes list only roots, so marking a child keeps its whole tree.
    GameObject* root = &object;
    while (root->parentObject) root = root->parentObject;
    auto& roots = activeScene->rootObjects;
    auto it = std::find_if(roots.begin(), roots.end(), [&](auto& r) { return r.get() == root; });
    if (it == roots.end()) return;  // already kept
    root->ownerScene = keptScene.get();
    // Only ownership moves. The object's address stays the same, so pointers and weak references
    // to it remain valid.
    keptScene->rootObjects.push_back(std::move(*it));
    roots.erase(it);
}

bool Engine::IsKeptAcrossScenes(const GameObject& object) const { return object.scene() == keptScene.get(); }

void Engine::Destroy(GameObject& object) {
    if (object.destroyPending) return;
    // Stops a second call from queuing the object again, and hides its whole subtree from
    // ForEachComponent from now on.
    object.destroyPending = true;
    pendingDestroys.push_back(WeakRef<GameObject>(&object));
}

// Leaves the component asleep during a scene build or on an inactive object; AwakeTree wakes it
// later.
void Engine::OnComponentAdded(Component& component) {
    if (buildingScene || !component.owner->activeInHierarchy()) return;
    component.awoken = true;
    Guarded("Awake", [&] { component.Awake(); });
}

void Engine::OnActivated(GameObject& object) {
    if (!buildingScene && object.activeInHierarchy()) AwakeTree(object);
}

void Engine::AwakeTree(GameObject& object) {
    // Checked again at each level, so children switched off by a parent's Awake stay asleep until
    // they are activated.
    if (!object.activeInHierarchy()) return;
    WeakRef<GameObject> alive(&object);
    // Awake may add components or children; those added meanwhile were
    // already woken on adding.
    std::vector<WeakRef<Component>> list;
    for (auto& component : object.componentList) list.emplace_back(component.get());
    for (auto& ref : list) {
        Component* component = ref.Get();
        if (!component || component->awoken) continue;
        component->awoken = true;
        Guarded("Awake", [&] { component->Awake(); });
    }
    if (!alive) return;
    std::vector<WeakRef<GameObject>> children;
    for (auto& child : object.childObjects) children.emplace_back(child.get());
    for (auto& child : children)
        if (child) AwakeTree(*child);
}

// Visits the active scene before the kept one, and an object's components before its children's. A
// skipped object hides its whole subtree. The walk uses the live lists, so visit must not add or
// remove objects or components.
void Engine::ForEachComponent(Inactive inactive, const std::function<void(Component&)>& visit) const {
    std::function<void(const GameObject&)> walk = [&](const GameObject& object) {
        if (object.destroyPending) return;
        if (inactive == Inactive::Exclude && !object.isActive) return;
        for (auto& component : object.componentList) visit(*component);
        for (auto& child : object.childObjects) walk(*child);
    };
    for (auto& root : activeScene->rootObjects) walk(*root);
    for (auto& root : keptScene->rootObjects) walk(*root);
}

std::vector<WeakRef<Component>> Engine::SnapshotComponents(Inactive inactive) const {
    std::vector<WeakRef<Component>> list;
    ForEachComponent(inactive, [&](Component& c) { list.emplace_back(&c); });
    return list;
}

void Engine::PostDelayed(double seconds, std::function<void()> callback) {
    // Counts from this frame's start time, not from the moment of the call: 0.5 seconds asked for
    // in a frame at 2.0 is due at 2.5.
    timers.push_back(Timer{time + seconds, timerOrder++, std::move(callback)});
}

void Engine::SendAppEvent(AppEvent event) {
    std::lock_guard lock(eventMutex);
    appEvents.push_back(event);
}

int Engine::AddFrameHook(FrameStage stage, std::function<void()> hook) {
    // Hooks, busy probes and frame watches draw ids from this one counter.
    int id = nextId++;
    hooks.push_back(Hook{id, stage, std::move(hook)});
    return id;
}

void Engine::RemoveFrameHook(int id) {
    std::erase_if(hooks, [id](const Hook& h) { return h.id == id; });
}

int Engine::AddBusyProbe(std::function<bool()> probe) {
    int id = nextId++;
    busyProbes[id] = std::move(probe);
    return id;
}

void Engine::RemoveBusyProbe(int id) { busyProbes.erase(id); }

bool Engine::HasPendingWork() const {
    if (routines.RunningCount() > 0 || !timers.empty() || dispatcher.HasPending() || !pendingScene.empty()) return true;
    // A component that has not started yet may still start something.
    bool unstarted = false;
    ForEachComponent(Inactive::Exclude, [&](Component& c) { unstarted = unstarted || (c.awoken && !c.started); });
    if (unstarted) return true;
    for (auto* extension : extensionOrder)
        if (extension->IsBusy()) return true;
    for (auto& [id, probe] : busyProbes)
        if (probe && probe()) return true;
    return false;
}

void Engine::RunTimers() {
    // Due timers leave the list before any runs, so a callback can call PostDelayed; even a zero
    // delay then waits for the next frame.
    std::vector<Timer> due;
    for (auto it = timers.begin(); it != timers.end();) {
        // The tolerance absorbs rounding: 0.1 + 0.2 comes out slightly above 0.3, yet that timer
        // still runs in a frame at 0.3.
        if (it->due <= time + 1e-9) {
            due.push_back(std::move(*it));
            it = timers.erase(it);
        } else {
            ++it;
        }
    }
    std::sort(due.begin(), due.end(),
              [](const Timer& a, const Timer& b) { return a.due != b.due ? a.due < b.due : a.order < b.order; });
    for (auto& timer : due)
        if (timer.callback) Guarded("Timer", timer.callback);
}

void Engine::DeliverAppEvents() {
    std::vector<AppEvent> events;
    {
        std::lock_guard lock(eventMutex);
        // Taking the list under the lock lets handlers run without it, so a handler can call
        // SendAppEvent; that event arrives next frame.
        events.swap(appEvents);
    }
    // Quit() only sets a flag, which becomes an event here. If a Quit event was also sent, the
    // check below drops the second one.
    if (quitRequested && !quitDelivered) events.push_back(AppEvent::Quit);
    for (AppEvent event : events) {
        if (event == AppEvent::Quit) {
            if (quitDelivered) continue;
            quitDelivered = true;
        }
        for (auto& ref : SnapshotComponents(Inactive::Exclude)) {
            Component* component = ref.Get();
            if (!component) continue;
            Guarded("App event", [&] {
                switch (event) {
                    case AppEvent::Background: component->OnApplicationPause(true); break;
                    case AppEvent::Foreground: component->OnApplicationPause(false); break;
                    case AppEvent::Quit: component->OnApplicationQuit(); break;
                }
            });
        }
        // A Quit that came through SendAppEvent must also end Run, which waits for both flags.
        if (event == AppEvent::Quit) quitRequested = true;
    }
}

void Engine::StartAndUpdate() {
    // One snapshot serves both loops: every Start here precedes the first Update, and components
    // added meanwhile wait for the next frame.
    auto list = SnapshotComponents(Inactive::Exclude);
    for (auto& ref : list) {
        Component* component = ref.Get();
        if (!component || component->started || !component->awoken) continue;
        component->started = true;
        Guarded("Start", [&] { component->Start(); });
    }
    for (auto& ref : list) {
        Component* component = ref.Get();
        if (!component || !component->started || component->owner->destroyPending) continue;
        if (!component->owner->activeInHierarchy()) continue;
        Guarded("Update", [&] { component->Update(); });
    }
}

void Engine::RunHooks(FrameStage stage) {
    // Works on copies, so hooks can add or remove hooks; one removed during its own stage still
    // runs this time.
    std::vector<std::function<void()>> list;
    for (auto& hook : hooks)
        if (hook.stage == stage) list.push_back(hook.hook);
    for (auto& hook : list) Guarded("Frame hook", hook);
}

// Runs the callbacks, children first, but frees nothing; the caller releases the objects. A
// component that never woke gets no OnDestroy.
void Engine::DestroyTree(GameObject& object) {
    for (auto& child : object.childObjects) DestroyTree(*child);
    for (auto& component : object.componentList) {
        routines.StopAll(component.get());
        if (component->awoken) Guarded("OnDestroy", [&] { component->OnDestroy(); });
    }
}

void Engine::DestroyPending() {
    // OnDestroy may queue more objects; they go in another round of the same frame.
    while (!pendingDestroys.empty()) {
        auto batch = std::move(pendingDestroys);
        pendingDestroys.clear();
        for (auto& ref : batch) {
            GameObject* object = ref.Get();
            if (!object) continue;
            DestroyTree(*object);
            // The object may have been removed by a parent destroyed above.
            if (!ref) continue;
            auto& siblings = object->parentObject ? object->parentObject->childObjects : object->scene()->rootObjects;
            auto it = std::find_if(siblings.begin(), siblings.end(), [&](auto& s) { return s.get() == object; });
            if (it != siblings.end()) {
                // Holds the object until its slot is erased, so its destructor runs after the
                // sibling list is consistent again.
                std::unique_ptr<GameObject> doomed = std::move(*it);
                siblings.erase(it);
            }
        }
    }
}

void Engine::LoadPendingScene() {
    if (pendingScene.empty()) return;
    // Emptied first, so a LoadScene call from an Awake below is kept for the next frame.
    std::string name = std::exchange(pendingScene, {});
    std::unique_ptr<Scene> old = std::move(activeScene);
    for (auto& root : old->rootObjects) DestroyTree(*root);
    old.reset();
    activeScene = std::make_unique<Scene>(name);
    // Holds back Awake while the builder runs. If the builder throws, the objects made so far are
    // still woken below.
    buildingScene = true;
    Guarded("Scene build", [&] { sceneBuilders[name](*activeScene); });
    buildingScene = false;
    std::vector<WeakRef<GameObject>> roots;
    for (auto& root : activeScene->rootObjects) roots.emplace_back(root.get());
    for (auto& root : roots)
        if (root) AwakeTree(*root);
}

void Engine::Tick() {
    double now = clock->Advance();
    for (auto& [id, watch] : frameWatches) {
        watch.times.longest = std::max(watch.times.longest, now - watch.from);
        watch.from = now;
        ++watch.times.frames;
    }
    // The first frame has no predecessor, so its delta is zero.
    deltaTime = frame == 0 ? 0 : now - time;
    time = now;
    ++frame;
    routines.BeginFrame(frame, time);
    dispatcher.RunPending();
    RunTimers();
    DeliverAppEvents();
    StartAndUpdate();
    routines.ResumeDue();
    // Iterates a copy because OnFrame may create another extension, which grows extensionOrder.
    for (auto* extension : std::vector<EngineExtension*>(extensionOrder))
        Guarded("Facility", [&] { extension->OnFrame(); });
    RunHooks(FrameStage::Tweens);
    RunHooks(FrameStage::Render);
    RunHooks(FrameStage::PostRender);
    routines.ResumeEndOfFrame();
    DestroyPending();
    LoadPendingScene();
    if (!frameWatches.empty()) {
        double workEnd = clock->Now();
        for (auto& [id, watch] : frameWatches)
            watch.times.longestWork = std::max(watch.times.longestWork, workEnd - watch.from);
    }
    // A target of 60 passes 1/60 second; zero or a negative target passes 0.
    clock->Pace(time, targetFrameRate > 0 ? 1.0 / targetFrameRate : 0);
}

int Engine::OpenFrameWatch() {
    int id = nextId++;
    // Starts at one because the current frame already counts. Opened in frame 10 and closed in
    // frame 12, a watch reports 3 frames.
    frameWatches[id] = FrameWatch{clock->Now(), FrameTimes{1, 0, 0}};
    return id;
}

FrameTimes Engine::CloseFrameWatch(int id) {
    auto found = frameWatches.find(id);
    // An unknown or already closed id gives all zeros.
    if (found == frameWatches.end()) return {};
    FrameTimes times = found->second.times;
    double part = clock->Now() - found->second.from;
    times.longest = std::max(times.longest, part);
    times.longestWork = std::max(times.longestWork, part);
    frameWatches.erase(found);
    return times;
}

// A Quit() called in an Update of frame 7 is delivered in frame 8, which runs to its end before
// the loop stops.
int Engine::Run() {
    while (!(quitRequested && quitDelivered)) Tick();
    return exitCode;
}

// Tests the condition before each frame and once after the last, so a maxFrames of 0 only
// evaluates it.
bool Engine::RunUntil(const std::function<bool()>& condition, uint64_t maxFrames) {
    for (uint64_t i = 0; i < maxFrames; ++i) {
        if (condition()) return true;
        Tick();
    }
    return condition();
}

void Engine::RunFrames(uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) Tick();
}

void Engine::Quit(int code) {
    // The first request sets the code: Quit(3) followed by Quit(0) still exits with 3.
    if (!quitRequested) exitCode = code;
    quitRequested = true;
}

}  // namespace Platform
