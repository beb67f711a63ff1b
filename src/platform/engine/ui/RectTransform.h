#pragma once

#include "platform/base/Math.h"
#include "platform/engine/Component.h"

namespace Platform {

class GameObject;

// Where a widget sits in its parent's rectangle (the screen for a root, or
// for a parent without one): the anchors are fractions of the parent's
// width and height (0,0 the bottom left, 1,1 the top right), the offsets
// pixels of the reference screen added to the anchored corners. Equal
// anchors give a fixed-size box at a point of the parent; anchors 0 and 1
// stretch it with the parent. An object without a RectTransform fills its
// parent. The object's local scale scales it about its centre, children
// included.
class RectTransform : public Component {
public:
    Vector2 anchorMin{0, 0};
    Vector2 anchorMax{1, 1};
    Vector2 offsetMin{0, 0};
    Vector2 offsetMax{0, 0};

    // Adds or changes the object's RectTransform.
    static RectTransform& Place(GameObject& object, Vector2 anchorMin, Vector2 anchorMax, Vector2 offsetMin,
                                Vector2 offsetMax);
    // A box of the size whose centre sits at the anchor point, moved by offset.
    static RectTransform& PlaceBox(GameObject& object, Vector2 anchor, Vector2 size, Vector2 offset = {0, 0});
};

}  // namespace Platform
