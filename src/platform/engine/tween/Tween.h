#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/base/Math.h"
#include "platform/engine/Engine.h"
#include "platform/engine/ui/Widgets.h"

namespace Platform {

enum class Ease { Linear, OutQuad };
// Whether killing a tween runs its end: jump to the end value and call the
// completion callback, or stop where it is with no callback.
enum class Completion { Skip, Run };

// The ease every tween gets unless told otherwise.
constexpr Ease DefaultEase = Ease::OutQuad;

// A value moving to a target over engine time. Tweens start playing when
// made, advance once per frame from the frame after they were made, and
// complete on the first frame at which their duration has passed. A tween
// whose target is destroyed stops silently. Main thread only.
class Tween : public std::enable_shared_from_this<Tween> {
public:
    virtual ~Tween() = default;

    Tween& SetEase(Ease value) {
        ease = value;
        return *this;
    }
    Tween& OnComplete(std::function<void()> callback) {
        onComplete = std::move(callback);
        return *this;
    }
    void Kill(Completion completion = Completion::Skip);

    bool IsPlaying() const { return !finished; }
    double Duration() const { return duration; }
    double Elapsed() const { return elapsed; }
    const Object* Target() const { return targetKey; }

protected:
    friend class TweenManager;
    friend class Sequence;
    Tween(WeakRef<Object> target, double duration)
        : target(std::move(target)), targetKey(this->target.Get()), duration(duration) {}

    // Captures the start value the first time the tween runs.
    virtual void Begin() {}
    // Applies progress t in [0, 1], already eased.
    virtual void Apply(float t) = 0;
    virtual bool TargetAlive() const { return !targetKey || static_cast<bool>(target); }

    // Moves time on; returns true when this tween completed with this step.
    bool Advance(double seconds);
    void Complete();

    WeakRef<Object> target;
    const Object* targetKey;
    double duration;
    double elapsed = 0;
    Ease ease = DefaultEase;
    bool begun = false;
    bool finished = false;
    std::function<void()> onComplete;
    uint64_t madeInFrame = 0;
    bool nested = false;
};

using TweenPtr = std::shared_ptr<Tween>;

// Tweens played one after another; it completes when the last one has.
class Sequence : public Tween {
public:
    Sequence() : Tween(WeakRef<Object>(), 0) {}
    Sequence& Append(const TweenPtr& tween);
    // Makes the sequence killable through its target.
    Sequence& SetTarget(Object& object);

protected:
    void Apply(float) override {}
    bool TargetAlive() const override { return true; }
    bool AdvanceSteps(double seconds);

private:
    friend class TweenManager;
    friend class Tween;
    std::vector<TweenPtr> steps;
    size_t current = 0;
};

using SequencePtr = std::shared_ptr<Sequence>;

// The engine's tween facility: made on first use, advanced once per frame.
class TweenManager : public EngineExtension {
public:
    explicit TweenManager(Engine& engine) : engine(engine) {}
    void OnFrame() override;
    bool IsBusy() const override;

    TweenPtr Add(TweenPtr tween);
    // Stops every tween of the target; returns how many.
    int Kill(const Object& target, Completion completion);
    size_t PlayingCount() const;

private:
    Engine& engine;
    std::vector<TweenPtr> tweens;
};

namespace Tweens {

TweenPtr Scale(GameObject& object, Vector3 to, double seconds);
TweenPtr FadeImage(Image& image, float alpha, double seconds);
TweenPtr FadeGroup(CanvasGroup& group, float alpha, double seconds);
// An empty sequence, playing; append steps in the same frame.
SequencePtr MakeSequence();
// Stops every tween of the target (DOKill); returns how many.
int Kill(const Object& target, Completion completion = Completion::Skip);

}  // namespace Tweens

}  // namespace Platform
