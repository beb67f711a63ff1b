#pragma once

#include <string>
#include <vector>

#include "platform/base/Math.h"
#include "platform/engine/render/Texture.h"
#include "platform/engine/ui/UiLayout.h"
#include "platform/engine/ui/Widgets.h"

namespace Platform {

class Engine;
class Button;

// One thing the interface draws this frame, already laid out: a box of
// colour or a sprite, or a text. Two lists that compare equal draw the same
// pixels (as long as no sprite changed in place).
struct UiDrawItem {
    enum class Kind { Picture, Label };
    Kind kind = Kind::Picture;
    Rect rect;         // screen pixels, origin bottom left
    Color color;       // alpha already multiplied by the groups above
    float fill = 1;    // Picture: the part drawn, from the left
    float radius = 0;  // Picture: corner radius in screen pixels
    const Texture2D* sprite = nullptr;
    std::string text;   // Label
    int pixelSize = 0;  // Label: font size in screen pixels
    TextAlignment alignment = TextAlignment::Center;
    bool operator==(const UiDrawItem&) const = default;
};

// The interface of the loaded scenes, in drawing order: forms by their
// canvas's sorting order, within a form parents before children in scene
// order. Only active objects are drawn; fully transparent ones are left out.
// Main thread.
class UiDisplayList {
public:
    static std::vector<UiDrawItem> Build(const Engine& engine, const UiLayout& layout);

    // The button a click at the screen pixel (origin bottom left) reaches:
    // the topmost image or button there, when it is a button or lies inside
    // one. An image above a button (a dialog's shade) keeps the click from it.
    static Button* ButtonAt(const Engine& engine, const UiLayout& layout, float x, float y);
};

}  // namespace Platform
