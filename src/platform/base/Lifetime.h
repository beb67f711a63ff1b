#pragma once

#include <memory>
#include <utility>

namespace Platform {

// The lifetime of an object that hands out callbacks. A callback wrapped by
// Guarded() does nothing once the owner (and with it this member) is gone, so
// a late answer from a dialog, a request or a worker can never reach a
// destroyed object. Hold it as a member; copying is disabled so a copy can
// never outlive or stand in for the owner's lifetime.
class Lifetime {
public:
    Lifetime() = default;
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;

    // fn runs only while this Lifetime exists. The wrapper returns nothing.
    template <typename Fn>
    auto Guarded(Fn fn) const {
        return [alive = std::weak_ptr<char>(token), fn = std::move(fn)](auto&&... args) mutable {
            if (!alive.expired()) fn(std::forward<decltype(args)>(args)...);
        };
    }

    // For owners that must test liveness themselves (a worker's result).
    std::weak_ptr<void> Token() const { return token; }

private:
    std::shared_ptr<char> token = std::make_shared<char>(0);
};

}  // namespace Platform
