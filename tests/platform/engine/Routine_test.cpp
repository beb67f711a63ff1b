/*
 * Runs coroutines on an Engine driven by a ManualClock and checks when each step happens, how
 * results and exceptions travel, and when frames are freed. A test starts a routine on a host
 * component, moves time on with Tick, RunFrames or RunUntil, and compares what the routines wrote
 * through the pointers they were given. Those targets have to outlive the routines that write to
 * them. Many routines also take a FrameProbe by value, so that the number of live probes tells how
 * many of their frames still exist.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/base/Log.h"
#include "platform/engine/Engine.h"

namespace {

using namespace Platform;

// Counts live routine frames: a frame that is never freed shows here.
struct FrameProbe {
    static inline int alive = 0;
    FrameProbe() { ++alive; }
    // A coroutine copies its parameters into its frame, so copies have to count too, or the
    // destructor would take the number below zero.
    FrameProbe(const FrameProbe&) { ++alive; }
    ~FrameProbe() { --alive; }
};

struct Host : Component {};

struct RoutineTest : ::testing::Test {
    // Each frame moves time on by 0.1 s, so a wait of one second takes about ten frames.
    Engine engine{std::make_unique<ManualClock>(0.1)};
    Host& host = engine.CreateObject("host").AddComponent<Host>();
    std::vector<std::string> trace;

    // The counter is static and would otherwise carry a leak from one test into the next.
    void SetUp() override { FrameProbe::alive = 0; }
};

// The unnamed probe is there for its lifetime alone: the copy in the coroutine frame lives until
// that frame is destroyed.
Routine Inner(std::vector<std::string>* trace, FrameProbe) {
    trace->push_back("inner begins");
    co_await NextFrame{};
    trace->push_back("inner ends");
}

Routine Outer(std::vector<std::string>* trace, FrameProbe) {
    trace->push_back("outer begins");
    Routine inner = Inner(trace, FrameProbe{});
    co_await inner;
    trace->push_back("outer resumes");
    co_await NextFrame{};
    trace->push_back("outer ends");
}

// The second Tick ends Inner's wait, and Outer goes on within that same Tick up to its own
// NextFrame. The third Tick ends Outer. If the parent were resumed a frame late, "outer resumes"
// would be missing from the second comparison.
TEST_F(RoutineTest, FirstStepRunsAtOnceAndNestedRoutineResumesItsParentInTheSameFrame) {
    engine.Tick();
    host.StartRoutine(Outer(&trace, FrameProbe{}));
    EXPECT_EQ(trace, (std::vector<std::string>{"outer begins", "inner begins"}));
    engine.Tick();
    EXPECT_EQ(trace, (std::vector<std::string>{"outer begins", "inner begins", "inner ends", "outer resumes"}));
    engine.Tick();
    EXPECT_EQ(trace.back(), "outer ends");
    EXPECT_EQ(FrameProbe::alive, 0);
    EXPECT_EQ(engine.Routines().RunningCount(), 0u);
}

// Has no end of its own, so it goes away only when it is stopped or its host is destroyed. At each
// wait there are two frames: this one and the current Inner.
Routine Forever(std::vector<std::string>* trace, FrameProbe) {
    for (;;) {
        trace->push_back("tick");
        Routine inner = Inner(trace, FrameProbe{});
        co_await inner;
    }
}

TEST_F(RoutineTest, StoppedRoutineIsNeverResumedAndItsFramesAreFreed) {
    RoutineHandle handle = host.StartRoutine(Forever(&trace, FrameProbe{}));
    // One probe for Forever and one for the Inner it awaits; the temporaries passed as arguments
    // are already gone. Stop must free both before it returns, as no frame runs before the next
    // check.
    EXPECT_EQ(FrameProbe::alive, 2);
    handle.Stop();
    EXPECT_EQ(FrameProbe::alive, 0);
    size_t before = trace.size();
    engine.RunFrames(5);
    EXPECT_EQ(trace.size(), before);
    EXPECT_FALSE(handle.IsRunning());
}

TEST_F(RoutineTest, DestroyingTheHostEndsItsRoutines) {
    host.StartRoutine(Forever(&trace, FrameProbe{}));
    engine.Destroy(host.gameObject());
    engine.Tick();  // the destroy happens at the end of this frame
    // Counted after the Tick, since the routine may still take a step in the frame that ends with
    // the destroy.
    size_t before = trace.size();
    engine.RunFrames(5);
    EXPECT_EQ(trace.size(), before);
    EXPECT_EQ(FrameProbe::alive, 0);
}

Routine Waits(std::vector<std::string>* trace, bool* flag) {
    co_await WaitForSeconds{1.0};
    trace->push_back("seconds");
    auto until = WaitUntil{[flag] { return *flag; }};
    co_await until;
    trace->push_back("until");
    co_await WaitForEndOfFrame{};
    trace->push_back("end of frame");
}

// The three extra frames run with the flag false and must add nothing. Once it is true, a single
// Tick brings both "until" and "end of frame", since the end of a frame can still be reached
// within the frame that began the wait.
TEST_F(RoutineTest, WaitsForSecondsPredicateAndEndOfFrame) {
    bool flag = false;
    engine.Tick();
    double start = engine.Time();
    host.StartRoutine(Waits(&trace, &flag));
    ASSERT_TRUE(engine.RunUntil([&] { return !trace.empty(); }, 100));
    // The tolerance covers the rounding from adding up steps of 0.1.
    EXPECT_NEAR(engine.Time() - start, 1.0, 1e-6);
    engine.RunFrames(3);
    EXPECT_EQ(trace.size(), 1u);
    flag = true;
    engine.Tick();
    EXPECT_EQ(trace, (std::vector<std::string>{"seconds", "until", "end of frame"}));
}

Routine WaitsForWhatAlreadyHolds(std::vector<std::string>* trace) {
    trace->push_back("before");
    auto until = WaitUntil{[] { return true; }};
    co_await until;
    trace->push_back("after");
}

// A condition that holds already (a request that failed at once) is seen in
// the next frame, never inside the step that started the wait: a routine
// started from a click goes on after the click has ended.
TEST_F(RoutineTest, AWaitUntilWhoseConditionHoldsAtOnceEndsInTheNextFrame) {
    engine.Tick();
    host.StartRoutine(WaitsForWhatAlreadyHolds(&trace));
    EXPECT_EQ(trace, (std::vector<std::string>{"before"}));
    engine.Tick();
    EXPECT_EQ(trace, (std::vector<std::string>{"before", "after"}));
}

Routine Throws(std::vector<std::string>* trace, FrameProbe) {
    co_await NextFrame{};
    trace->push_back("before throw");
    throw std::runtime_error("broken step");
}

Routine CatchesNested(std::vector<std::string>* trace) {
    // Created outside the try block: Throws fails after its first wait, so the exception comes out
    // of the co_await below and not out of this call.
    Routine inner = Throws(trace, FrameProbe{});
    try {
        co_await inner;
    } catch (const std::exception& e) {
        trace->push_back(std::string("caught ") + e.what());
    }
}

// Both routines run on the same host. Outer reaching its last line shows that the failure beside
// it stopped neither the host's other routine nor the engine's frames.
TEST_F(RoutineTest, ExceptionIsLoggedAndEndsOnlyThatRoutine) {
    LogCapture log;
    host.StartRoutine(Throws(&trace, FrameProbe{}));
    host.StartRoutine(Outer(&trace, FrameProbe{}));
    engine.RunFrames(3);
    EXPECT_TRUE(log.Contains(LogLevel::Error, "broken step"));
    EXPECT_EQ(trace.back(), "outer ends");
    EXPECT_EQ(FrameProbe::alive, 0);
}

TEST_F(RoutineTest, NestedExceptionReachesTheAwaitingParent) {
    host.StartRoutine(CatchesNested(&trace));
    engine.RunFrames(2);
    EXPECT_EQ(trace.back(), "caught broken step");
}

// Nests depth + 1 routines with no wait anywhere, so the whole chain begins and ends inside
// StartRoutine.
Routine Deep(int depth, int* reached) {
    if (depth == 0) {
        *reached = 1;
        co_return;
    }
    Routine next = Deep(depth - 1, reached);
    co_await next;
}

// With 20000 levels, a resume that called the next resume as an ordinary nested function would use
// stack for each level, both on the way down and on the way back.
TEST_F(RoutineTest, DeepChainsDoNotGrowTheStack) {
    int reached = 0;
    host.StartRoutine(Deep(20000, &reached));
    EXPECT_EQ(reached, 1);
    EXPECT_EQ(engine.Routines().RunningCount(), 0u);
}

// --- routines that return a value ---

RoutineOf<int> Doubled(int value, std::vector<std::string>* trace, FrameProbe) {
    trace->push_back("doubling");
    co_await NextFrame{};
    co_return value * 2;
}

// Awaits routines of both kinds, with waits between them.
RoutineOf<std::string> Described(int value, std::vector<std::string>* trace, FrameProbe) {
    RoutineOf<int> doubled = Doubled(value, trace, FrameProbe{});
    int twice = co_await doubled;
    Routine inner = Inner(trace, FrameProbe{});
    co_await inner;
    // Two steps of the clock, so the value is given some frames after both nested routines have
    // ended.
    co_await WaitForSeconds{0.2};
    co_return "twice " + std::to_string(value) + " is " + std::to_string(twice);
}

Routine Reports(int value, std::vector<std::string>* trace, FrameProbe) {
    RoutineOf<std::string> described = Described(value, trace, FrameProbe{});
    std::string text = co_await described;
    trace->push_back(text);
}

TEST_F(RoutineTest, ARoutineOfAValueHandsItToTheAwaitingRoutineThroughNestedRoutines) {
    engine.Tick();
    host.StartRoutine(Reports(21, &trace, FrameProbe{}));
    // The chain runs at once to the first wait, as any routine does.
    EXPECT_EQ(trace, (std::vector<std::string>{"doubling"}));
    // Reports, Described and Doubled, each suspended in the one below it.
    EXPECT_EQ(FrameProbe::alive, 3);
    // Waits for the fourth entry, the finished text, and gives up after 20 frames so that a lost
    // value fails the test instead of hanging it.
    ASSERT_TRUE(engine.RunUntil([&] { return trace.size() == 4; }, 20));
    EXPECT_EQ(trace, (std::vector<std::string>{"doubling", "inner begins", "inner ends", "twice 21 is 42"}));
    EXPECT_EQ(FrameProbe::alive, 0);
    EXPECT_EQ(engine.Routines().RunningCount(), 0u);
}

// A value that can only be moved, and a value given at once, before any wait.
RoutineOf<std::unique_ptr<int>> Boxed(int value) { co_return std::make_unique<int>(value); }

Routine Unboxes(std::vector<int>* seen) {
    for (int i = 1; i <= 3; ++i) {
        RoutineOf<std::unique_ptr<int>> boxed = Boxed(i);
        // The pointer has to be moved out of the finished routine, as a unique_ptr can't be
        // copied.
        std::unique_ptr<int> value = co_await boxed;
        seen->push_back(*value);
    }
}

// No frame is run here: all three values must arrive within StartRoutine, which holds only if
// awaiting a routine that never waits costs no frame.
TEST_F(RoutineTest, AValueReturnedBeforeAnyWaitArrivesInTheSameFrameAndMayBeMoveOnly) {
    std::vector<int> seen;
    host.StartRoutine(Unboxes(&seen));
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(engine.Routines().RunningCount(), 0u);
}

// Loops without end, so whoever awaits it stays suspended until it is stopped from outside.
RoutineOf<bool> Answers(std::vector<std::string>* trace, FrameProbe) {
    for (;;) {
        Routine inner = Inner(trace, FrameProbe{});
        co_await inner;
    }
    co_return true;
}

Routine AwaitsAnAnswer(std::vector<std::string>* trace, FrameProbe) {
    RoutineOf<bool> answer = Answers(trace, FrameProbe{});
    bool answered = co_await answer;
    trace->push_back(answered ? "answered" : "not answered");
}

TEST_F(RoutineTest, StoppingOrDestroyingTheHostFreesTheFramesOfRoutinesOfAValue) {
    RoutineHandle handle = host.StartRoutine(AwaitsAnAnswer(&trace, FrameProbe{}));
    engine.RunFrames(3);
    // AwaitsAnAnswer, Answers and the current Inner. A new Inner begins in each round, so a count
    // still at 3 after several frames also shows that the finished ones were freed.
    EXPECT_EQ(FrameProbe::alive, 3);
    handle.Stop();
    EXPECT_EQ(FrameProbe::alive, 0);
    size_t before = trace.size();
    engine.RunFrames(3);
    EXPECT_EQ(trace.size(), before);

    // The same chain again, this time ended through its host and not through the handle.
    host.StartRoutine(AwaitsAnAnswer(&trace, FrameProbe{}));
    EXPECT_EQ(FrameProbe::alive, 3);
    engine.Destroy(host.gameObject());
    engine.Tick();
    EXPECT_EQ(FrameProbe::alive, 0);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "answered"), 0);
}

RoutineOf<int> FailsBeforeItsValue(FrameProbe) {
    co_await NextFrame{};
    throw std::runtime_error("no value today");
}

Routine CatchesTheMissingValue(std::vector<std::string>* trace) {
    RoutineOf<int> failing = FailsBeforeItsValue(FrameProbe{});
    try {
        // The co_await throws before value is set, so "got" is never written and the catch below
        // adds the only entry.
        int value = co_await failing;
        trace->push_back("got " + std::to_string(value));
    } catch (const std::exception& e) {
        trace->push_back(std::string("caught ") + e.what());
    }
}

TEST_F(RoutineTest, AnExceptionInsteadOfTheValueReachesTheAwaitingRoutine) {
    host.StartRoutine(CatchesTheMissingValue(&trace));
    engine.RunFrames(2);
    EXPECT_EQ(trace, (std::vector<std::string>{"caught no value today"}));
    EXPECT_EQ(FrameProbe::alive, 0);
}

// Each level adds one to what the level below returns: DeepSum(2) is 0 + 1 + 1 = 2. The result
// therefore equals the depth, and a lost level would show in the sum.
RoutineOf<int> DeepSum(int depth) {
    if (depth == 0) co_return 0;
    RoutineOf<int> rest = DeepSum(depth - 1);
    int sum = co_await rest;
    co_return sum + 1;
}

Routine SumsDeep(int depth, int* result) {
    RoutineOf<int> sum = DeepSum(depth);
    *result = co_await sum;
}

TEST_F(RoutineTest, DeepChainsOfValuesDoNotGrowTheStack) {
    // Starts at a value no sum can give, so a result that was never written is told apart from a
    // sum of 0.
    int result = -1;
    host.StartRoutine(SumsDeep(20000, &result));
    EXPECT_EQ(result, 20000);
    EXPECT_EQ(engine.Routines().RunningCount(), 0u);
}

}  // namespace

namespace {

using namespace Platform;

Routine CountFrames(std::vector<uint64_t>* frames) {
    for (int i = 0; i < 3; ++i) {
        frames->push_back(Engine::Current().FrameCount());
        co_await NextFrame{};
    }
}

struct StartsARoutine : Component {
    std::vector<uint64_t> frames;
    // The routine writes into this component through a pointer, which holds because a routine ends
    // with its host.
    void Start() override { StartRoutine(CountFrames(&frames)); }
};

// Start runs in the first frame and the routine notes 1 there. If the wait could end within that
// same frame, the list would begin with 1, 1 instead of 1, 2.
TEST(RoutineFrames, ANextFrameWaitBegunInStartResumesOnTheFollowingFrame) {
    Engine engine{std::make_unique<ManualClock>()};
    auto& probe = engine.CreateObject("probe").AddComponent<StartsARoutine>();
    EXPECT_TRUE(engine.HasPendingWork());  // not started yet
    engine.RunFrames(3);
    EXPECT_EQ(probe.frames, (std::vector<uint64_t>{1, 2, 3}));
}

}  // namespace
