/*
 * Passes routine calls to the running engine's scheduler under this component, throwing when there
 * is no engine, and child lookups to the owning object.
 */
#include "platform/engine/Component.h"

#include "platform/engine/Engine.h"

namespace Platform {

Component::~Component() = default;

RoutineHandle Component::StartRoutine(Routine routine) {
    return Engine::Current().Routines().Start(this, std::move(routine));
}

void Component::StopAllRoutines() { Engine::Current().Routines().StopAll(this); }

GameObject* Component::FindChild(std::string_view path) const { return owner->Find(path); }

}  // namespace Platform
