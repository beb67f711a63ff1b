#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Math.h"
#include "platform/engine/Component.h"
#include "platform/engine/render/Texture.h"

namespace Platform {

// An image widget: a colour (its alpha fades the picture) and a fill amount
// from 0 (empty) to 1 (full), as a progress bar uses it; the filled part
// grows from the left. With a sprite the picture is the sprite, tinted by
// the colour and stretched over the widget's rectangle; without one it is
// the colour alone. The painter reads the sprite's pixels each time it
// draws: a sprite changed in place shows once something else changes too.
class Image : public Component {
public:
    Color color;
    float fillAmount = 1;
    std::shared_ptr<const Texture2D> sprite;
    // Rounded corners, in reference pixels.
    float cornerRadius = 0;
    // Takes clicks, so what lies under it is not clicked.
    bool raycastTarget = true;
};

enum class TextAlignment { Left, Center, Right };

// A text label, drawn in its rectangle: wrapped at the rectangle's width,
// centred vertically. The font size is in reference pixels.
class Text : public Component {
public:
    std::string text;
    int fontSize = 28;
    Color color;
    TextAlignment alignment = TextAlignment::Center;
};

// A button. Click() is what a tap does: every listener runs, in the order
// they were added. A listener added during a click runs from the next click.
// Its look is the image on its object and its caption a text below it.
class Button : public Component {
public:
    void AddListener(std::function<void()> listener) { listeners.push_back(std::move(listener)); }
    void RemoveAllListeners() { listeners.clear(); }
    size_t ListenerCount() const { return listeners.size(); }
    // Only an active button reacts; returns whether it did.
    bool Click();

private:
    std::vector<std::function<void()>> listeners;
};

// A text input widget: the text typed into it so far.
class InputField : public Component {
public:
    std::string text;
};

// One opacity for a whole subtree.
class CanvasGroup : public Component {
public:
    float alpha = 1;
};

// The root of a form: forms are drawn in rising sorting order, those of
// one order in scene order.
class Canvas : public Component {
public:
    int sortingOrder = 0;
};

}  // namespace Platform
