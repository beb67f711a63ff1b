/*
 * Moves values over engine time and completes them. Once per frame TweenManager calls Advance,
 * which checks the target, captures the start value through Begin on the first run and hands eased
 * progress to Apply; Complete then runs the callback. A sequence takes its appended tweens over
 * from the manager and passes the frame's time through them in order. Finished and nested tweens
 * leave the manager's list in the sweep that ends OnFrame.
 */
#include "platform/engine/tween/Tween.h"

#include <algorithm>

namespace Platform {
namespace {

// Absorbs rounding in summed frame times: ten steps of 0.1 add up to just under 1.0, yet a
// one-second tween must end on the tenth.
constexpr double Epsilon = 1e-9;

float Eased(Ease ease, float t) {
    switch (ease) {
        case Ease::Linear: return t;
        // Fast at first, then slowing: t = 0.5 gives 0.75, and 1 gives exactly 1.
        case Ease::OutQuad: return t * (2 - t);
    }
    return t;
}

float Lerp(float a, float b, float t) { return a + (b - a) * t; }

class ScaleTween : public Tween {
public:
    ScaleTween(GameObject& object, Vector3 to, double seconds)
        : Tween(WeakRef<Object>(&object), seconds), object(&object), to(to) {}

protected:
    // Read at the first run, not at construction, so a later step of a sequence starts from the
    // scale the earlier steps left.
    void Begin() override { from = object->localScale; }
    void Apply(float t) override {
        if (!object) return;
        object->localScale = {Lerp(from.x, to.x, t), Lerp(from.y, to.y, t), Lerp(from.z, to.z, t)};
    }

private:
    WeakRef<GameObject> object;
    Vector3 from, to;
};

class ImageAlphaTween : public Tween {
public:
    ImageAlphaTween(Image& image, float to, double seconds)
        : Tween(WeakRef<Object>(&image), seconds), image(&image), to(to) {}

protected:
    void Begin() override { from = image->color.a; }
    void Apply(float t) override {
        if (image) image->color.a = Lerp(from, to, t);
    }

private:
    WeakRef<Image> image;
    float from = 0, to;
};

class GroupAlphaTween : public Tween {
public:
    GroupAlphaTween(CanvasGroup& group, float to, double seconds)
        : Tween(WeakRef<Object>(&group), seconds), group(&group), to(to) {}

protected:
    void Begin() override { from = group->alpha; }
    void Apply(float t) override {
        if (group) group->alpha = Lerp(from, to, t);
    }

private:
    WeakRef<CanvasGroup> group;
    float from = 0, to;
};

TweenManager& Manager() { return Engine::Current().Extension<TweenManager>(); }

}  // namespace

void Tween::Kill(Completion completion) {
    if (finished) return;
    if (completion == Completion::Run) {
        if (!begun) {
            begun = true;
            Begin();
        }
        elapsed = duration;
        Apply(1);
        Complete();
    } else {
        finished = true;
    }
}

void Tween::Complete() {
    // Set before the callback, so a Kill from inside it returns at once and cannot complete the
    // tween twice.
    finished = true;
    if (onComplete) {
        // A copy is called, so the callback may replace onComplete without destroying the function
        // that is running.
        auto callback = onComplete;
        callback();
    }
}

bool Tween::Advance(double seconds) {
    if (finished) return false;
    if (!TargetAlive()) {
        finished = true;
        return false;
    }
    // Sequences branch off before Begin and the easing: AdvanceSteps keeps their elapsed time, and
    // each step applies its own ease.
    if (auto* sequence = dynamic_cast<Sequence*>(this)) return sequence->AdvanceSteps(seconds);
    if (!begun) {
        begun = true;
        Begin();
    }
    elapsed += seconds;
    if (elapsed + Epsilon >= duration) {
        elapsed = duration;
        Apply(1);
        Complete();
        return true;
    }
    Apply(Eased(ease, static_cast<float>(elapsed / duration)));
    return false;
}

Sequence& Sequence::Append(const TweenPtr& tween) {
    // From here on the manager skips this tween and drops it from its list; otherwise it would
    // advance twice per frame.
    tween->nested = true;
    duration += tween->duration;
    steps.push_back(tween);
    return *this;
}

Sequence& Sequence::SetTarget(Object& object) {
    target = WeakRef<Object>(&object);
    // Kill finds the sequence by this key. Its lifetime does not depend on the target, since
    // TargetAlive is overridden to return true.
    targetKey = &object;
    return *this;
}

// One frame may finish several steps. With steps of 0.3 s and 0.5 s, a first frame of 0.4 s ends
// the first step and moves the second by 0.1 s.
bool Sequence::AdvanceSteps(double seconds) {
    elapsed += seconds;
    double left = seconds;
    while (current < steps.size()) {
        Tween& step = *steps[current];
        if (step.finished) {
            ++current;
            continue;
        }
        double before = step.elapsed;
        bool done = step.Advance(left);
        if (!done) {
            if (step.finished) {  // its target went away
                ++current;
                continue;
            }
            return false;
        }
        // Time beyond the step's end carries into the next step.
        left -= step.duration - before;
        // A step may end up to Epsilon early, which would leave a tiny negative remainder.
        if (left < 0) left = 0;
        ++current;
    }
    elapsed = duration;
    Complete();
    return true;
}

void TweenManager::OnFrame() {
    // Callbacks may add tweens and reallocate the list; the copy keeps the iteration valid and its
    // tweens alive.
    auto snapshot = tweens;
    double delta = engine.DeltaTime();
    for (auto& tween : snapshot) {
        if (tween->finished || tween->nested) continue;
        if (tween->madeInFrame == engine.FrameCount()) continue;
        tween->Advance(delta);
    }
    std::erase_if(tweens, [](const TweenPtr& t) { return t->finished || t->nested; });
}

bool TweenManager::IsBusy() const { return PlayingCount() > 0; }

size_t TweenManager::PlayingCount() const {
    return static_cast<size_t>(
        std::count_if(tweens.begin(), tweens.end(), [](const TweenPtr& t) { return !t->finished && !t->nested; }));
}

TweenPtr TweenManager::Add(TweenPtr tween) {
    tween->madeInFrame = engine.FrameCount();
    tweens.push_back(tween);
    return tween;
}

int TweenManager::Kill(const Object& target, Completion completion) {
    int count = 0;
    // Completion callbacks may add tweens here too; those are not in the copy and keep playing.
    auto snapshot = tweens;
    for (auto& tween : snapshot) {
        if (tween->finished || tween->nested || tween->targetKey != &target) continue;
        tween->Kill(completion);
        ++count;
    }
    return count;
}

namespace Tweens {

TweenPtr Scale(GameObject& object, Vector3 to, double seconds) {
    return Manager().Add(std::make_shared<ScaleTween>(object, to, seconds));
}

TweenPtr FadeImage(Image& image, float alpha, double seconds) {
    return Manager().Add(std::make_shared<ImageAlphaTween>(image, alpha, seconds));
}

TweenPtr FadeGroup(CanvasGroup& group, float alpha, double seconds) {
    return Manager().Add(std::make_shared<GroupAlphaTween>(group, alpha, seconds));
}

SequencePtr MakeSequence() {
    auto sequence = std::make_shared<Sequence>();
    Manager().Add(sequence);
    return sequence;
}

int Kill(const Object& target, Completion completion) { return Manager().Kill(target, completion); }

}  // namespace Tweens

}  // namespace Platform
