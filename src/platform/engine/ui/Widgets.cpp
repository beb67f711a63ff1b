/*
 * Runs a button's listeners, and sets up an object's RectTransform from anchors and offsets.
 */
#include "platform/engine/ui/Widgets.h"

#include "platform/engine/GameObject.h"
#include "platform/engine/ui/RectTransform.h"

namespace Platform {

bool Button::Click() {
    if (!gameObject().activeInHierarchy()) return false;
    // Listeners may add or remove listeners, which would upset a walk over the member itself, so a
    // copy is walked.
    auto snapshot = listeners;
    for (auto& listener : snapshot)
        if (listener) listener();
    return true;
}

RectTransform& RectTransform::Place(GameObject& object, Vector2 anchorMin, Vector2 anchorMax, Vector2 offsetMin,
                                    Vector2 offsetMax) {
    RectTransform* rect = object.GetComponent<RectTransform>();
    if (!rect) rect = &object.AddComponent<RectTransform>();
    rect->anchorMin = anchorMin;
    rect->anchorMax = anchorMax;
    rect->offsetMin = offsetMin;
    rect->offsetMax = offsetMax;
    return *rect;
}

RectTransform& RectTransform::PlaceBox(GameObject& object, Vector2 anchor, Vector2 size, Vector2 offset) {
    // With both anchors on one point the box keeps its size whatever the parent's: size 100 by 40
    // at offset (0, 50) gives offsets (-50, 30) and (50, 70).
    return Place(object, anchor, anchor, {offset.x - size.x / 2, offset.y - size.y / 2},
                 {offset.x + size.x / 2, offset.y + size.y / 2});
}

}  // namespace Platform
