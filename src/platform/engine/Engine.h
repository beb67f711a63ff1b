#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "platform/base/Clock.h"
#include "platform/engine/Component.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/MainThreadDispatcher.h"
#include "platform/engine/RoutineScheduler.h"

namespace Platform {

enum class AppEvent { Background, Foreground, Quit };
enum class Inactive { Exclude, Include };

// Where the app lives on the device.
struct Application {
    std::string persistentDataPath;  // writable data folder
    std::string dataPath;            // the package file
    std::string identifier = "com.harbek.olvast";
};

// A facility the engine keeps one of (tweens, web requests). Made on first
// use through Engine::Extension<T>(), destroyed with the engine, before the
// scenes.
class EngineExtension {
public:
    virtual ~EngineExtension() = default;
    // Runs once per frame at its stage.
    virtual void OnFrame() {}
    // True while the facility has work in flight.
    virtual bool IsBusy() const { return false; }
};

enum class FrameStage { Tweens, Render, PostRender };

// How long the frames of a stretch of work lasted (Engine::OpenFrameWatch).
// Only a frame's part inside the stretch counts: the frame that opened it
// from the opening on, the frame that closed it up to the closing.
struct FrameTimes {
    uint64_t frames = 0;     // frames the stretch ran in
    double longest = 0;      // seconds, from a frame's start to the next one's start (its sleep included)
    double longestWork = 0;  // seconds, from a frame's start to its sleep
};

// The engine: scenes, the frame loop, the clock, routines and the main-thread
// dispatcher. One exists at a time (Engine::Current()); everything but Post
// and SendAppEvent belongs to the main thread.
//
// One Tick():
//  1. advance the clock; 2. run posted callbacks and due timers; 3. deliver
//  app events; 4. start new components, then Update; 5. resume due routines;
//  6. advance tweens; 7. render and post-render hooks; 8. resume end-of-frame
//  routines; 9. carry out destroys and a pending scene load; 10. pace.
class Engine {
public:
    explicit Engine(std::unique_ptr<Clock> clock = std::make_unique<RealClock>());
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    static Engine& Current();
    static Engine* TryCurrent();

    Application& App() { return application; }

    // Scenes are built by a function that creates their objects; the Awake of
    // every component runs after the whole scene is built.
    using SceneBuilder = std::function<void(Scene&)>;
    void RegisterScene(const std::string& name, SceneBuilder builder);
    // Replaces the current scene, keeping the objects marked to survive, at
    // the end of this frame.
    void LoadScene(const std::string& name);
    std::string ActiveSceneName() const;

    GameObject& CreateObject(std::string name);
    void DontDestroyOnLoad(GameObject& object);
    bool IsKeptAcrossScenes(const GameObject& object) const;
    // Destroys the object, its children and components at the end of the frame.
    void Destroy(GameObject& object);

    template <typename T>
    std::vector<T*> FindObjectsOfType(Inactive inactive = Inactive::Exclude) const {
        std::vector<T*> found;
        ForEachComponent(inactive, [&](Component& c) {
            if (auto* typed = dynamic_cast<T*>(&c)) found.push_back(typed);
        });
        return found;
    }
    template <typename T>
    T* FindObjectOfType(Inactive inactive = Inactive::Exclude) const {
        auto all = FindObjectsOfType<T>(inactive);
        return all.empty() ? nullptr : all.front();
    }

    // One frame.
    void Tick();
    // Frames until Quit; returns the exit code.
    int Run();
    // Frames until the condition holds or maxFrames have run; true if it held.
    bool RunUntil(const std::function<bool()>& condition, uint64_t maxFrames);
    void RunFrames(uint64_t count);

    void Quit(int exitCode = 0);
    bool IsQuitRequested() const { return quitRequested; }
    int ExitCode() const { return exitCode; }

    double Time() const { return time; }            // seconds since start
    double DeltaTime() const { return deltaTime; }  // this frame's time
    uint64_t FrameCount() const { return frame; }
    DateTime LocalNow() const { return clock->LocalNow(); }
    Clock& GetClock() { return *clock; }

    void SetTargetFrameRate(int framesPerSecond) { targetFrameRate = framesPerSecond; }
    int TargetFrameRate() const { return targetFrameRate; }

    // Main thread: times the frames from now until CloseFrameWatch, for a
    // stage that reports how smooth it ran. An open watch costs one clock
    // read per frame.
    int OpenFrameWatch();
    FrameTimes CloseFrameWatch(int id);

    // Thread-safe: runs the callback on the main thread next frame.
    void Post(std::function<void()> callback) { dispatcher.Post(std::move(callback)); }
    MainThreadDispatcher& Dispatcher() { return dispatcher; }
    // Main thread: runs the callback in the first frame at least this many
    // seconds of engine time from now.
    void PostDelayed(double seconds, std::function<void()> callback);
    // Thread-safe: delivered to every component in step 3.
    void SendAppEvent(AppEvent event);

    RoutineScheduler& Routines() { return routines; }

    template <typename T>
    T& Extension() {
        auto key = std::type_index(typeid(T));
        auto it = extensions.find(key);
        if (it == extensions.end()) {
            auto made = std::make_unique<T>(*this);
            T& ref = *made;
            extensionOrder.push_back(made.get());
            extensions.emplace(key, std::move(made));
            return ref;
        }
        return static_cast<T&>(*it->second);
    }
    int AddFrameHook(FrameStage stage, std::function<void()> hook);
    void RemoveFrameHook(int id);

    // Something outside the engine (a dialog, an SDK call) reports whether it
    // still waits for something.
    int AddBusyProbe(std::function<bool()> probe);
    void RemoveBusyProbe(int id);
    // True while any routine, timer, posted callback, pending scene load,
    // component not yet started, busy extension or busy probe remains: something can still happen.
    bool HasPendingWork() const;

private:
    friend class GameObject;
    friend class Component;

    void OnComponentAdded(Component& component);
    void OnActivated(GameObject& object);
    void AwakeTree(GameObject& object);
    void ForEachComponent(Inactive inactive, const std::function<void(Component&)>& visit) const;
    void StartAndUpdate();
    void DeliverAppEvents();
    void RunTimers();
    void RunHooks(FrameStage stage);
    void DestroyPending();
    void DestroyTree(GameObject& object);
    void LoadPendingScene();
    std::vector<WeakRef<Component>> SnapshotComponents(Inactive inactive) const;

    std::unique_ptr<Clock> clock;
    Application application;
    std::map<std::string, SceneBuilder> sceneBuilders;
    std::unique_ptr<Scene> activeScene;
    std::unique_ptr<Scene> keptScene;
    std::string pendingScene;
    bool buildingScene = false;
    std::vector<WeakRef<GameObject>> pendingDestroys;
    RoutineScheduler routines;
    MainThreadDispatcher dispatcher;
    // Guards appEvents: any thread raises an app event, the frame takes them.
    std::mutex eventMutex;
    std::vector<AppEvent> appEvents;
    struct Timer {
        double due;
        uint64_t order;
        std::function<void()> callback;
    };
    std::vector<Timer> timers;
    uint64_t timerOrder = 0;
    std::map<std::type_index, std::unique_ptr<EngineExtension>> extensions;
    std::vector<EngineExtension*> extensionOrder;
    struct Hook {
        int id;
        FrameStage stage;
        std::function<void()> hook;
    };
    std::vector<Hook> hooks;
    std::map<int, std::function<bool()>> busyProbes;
    // Open frame watches, and where each one's part of this frame began.
    struct FrameWatch {
        double from = 0;
        FrameTimes times;
    };
    std::map<int, FrameWatch> frameWatches;
    int nextId = 1;
    int targetFrameRate = 60;
    double time = 0;
    double deltaTime = 0;
    uint64_t frame = 0;
    bool quitRequested = false;
    bool quitDelivered = false;
    int exitCode = 0;
};

}  // namespace Platform
