/*
 * Turns anchors, offsets and local scales into screen rectangles. The constructor fixes the
 * placement of the whole screen, and Place works down from it through the object's ancestors, each
 * level starting from its parent's result.
 */
#include "platform/engine/ui/UiLayout.h"

#include <algorithm>

#include "platform/engine/GameObject.h"
#include "platform/engine/ui/RectTransform.h"

namespace Platform {

UiLayout::UiLayout(int screenWidth, int screenHeight) {
    // A screen of 1440 by 1280 has ratios 2 and 1, so the fit is 1 and the reference height just
    // fits.
    float fit =
        std::min(static_cast<float>(screenWidth) / ReferenceSize.x, static_cast<float>(screenHeight) / ReferenceSize.y);
    screen = {Rect{0, 0, static_cast<float>(screenWidth), static_cast<float>(screenHeight)}, fit, fit};
}

UiPlacement UiLayout::Place(const GameObject& object) const {
    UiPlacement parent = object.parent() ? Place(*object.parent()) : screen;
    UiPlacement placed = parent;
    if (const RectTransform* transform = object.GetComponent<RectTransform>()) {
        const Rect& p = parent.rect;
        // Anchors are fractions of the parent's rectangle, offsets are reference pixels. In a
        // parent 720 wide at x 0 and scale 1, anchors 0 and 1 with offsets 10 and -10 give 10 to
        // 710.
        float x0 = p.x + transform->anchorMin.x * p.width + transform->offsetMin.x * parent.scaleX;
        float x1 = p.x + transform->anchorMax.x * p.width + transform->offsetMax.x * parent.scaleX;
        float y0 = p.y + transform->anchorMin.y * p.height + transform->offsetMin.y * parent.scaleY;
        float y1 = p.y + transform->anchorMax.y * p.height + transform->offsetMax.y * parent.scaleY;
        placed.rect = Rect{x0, y0, x1 - x0, y1 - y0};
    }
    const Vector3& scale = object.localScale;
    if (scale.x != 1 || scale.y != 1) {
        // Scaling keeps the centre: a width of 100 at x 50 scaled by 2 becomes 200 at x 0.
        // Children inherit both the grown rectangle and the scale.
        float centreX = placed.rect.x + placed.rect.width / 2, centreY = placed.rect.y + placed.rect.height / 2;
        placed.rect.width *= scale.x;
        placed.rect.height *= scale.y;
        placed.rect.x = centreX - placed.rect.width / 2;
        placed.rect.y = centreY - placed.rect.height / 2;
        placed.scaleX *= scale.x;
        placed.scaleY *= scale.y;
    }
    return placed;
}

}  // namespace Platform
