#include "platform/engine/ui/Widgets.h"

#include "platform/engine/GameObject.h"

namespace Platform {

bool Button::Click() {
    if (!gameObject().activeInHierarchy()) return false;
    auto snapshot = listeners;
    for (auto& listener : snapshot)
        if (listener) listener();
    return true;
}

}  // namespace Platform
