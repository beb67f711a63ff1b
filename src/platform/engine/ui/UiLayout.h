#pragma once

#include "platform/base/Math.h"
#include "platform/engine/render/Texture.h"

namespace Platform {

class GameObject;

// Where an object lands on the screen: its rectangle in screen pixels
// (origin bottom left) and how many screen pixels one reference pixel of it
// spans, along x and y (the screen's fit to the reference size times the
// local scales on the way down).
struct UiPlacement {
    Rect rect;
    float scaleX = 1;
    float scaleY = 1;
};

// Lays out widgets on a screen of the given size. The interface is designed
// for a reference screen; a screen of another size shows it fitted (the
// smaller of the two ratios), and stretched anchors still reach the edges.
class UiLayout {
public:
    static constexpr Vector2 ReferenceSize{720, 1280};

    UiLayout(int screenWidth, int screenHeight);

    UiPlacement Screen() const { return screen; }
    // Follows the object's RectTransforms and local scales from its root.
    UiPlacement Place(const GameObject& object) const;

private:
    UiPlacement screen;
};

}  // namespace Platform
