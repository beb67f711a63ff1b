#pragma once

#include <string>

#include "platform/base/Math.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/ui/RectTransform.h"
#include "platform/engine/ui/Widgets.h"

// The launcher's look, shared by its forms: colours, and small helpers that
// give a scene object its place and widget in one line. Sizes are pixels of
// the portrait reference screen (720 x 1280).
namespace FormStyle {

inline constexpr Platform::Color Backdrop{0.09f, 0.12f, 0.18f, 1};
inline constexpr Platform::Color Track{0.22f, 0.26f, 0.34f, 1};
inline constexpr Platform::Color Bar{0.33f, 0.80f, 0.45f, 1};
inline constexpr Platform::Color Paper{0.97f, 0.95f, 0.91f, 1};
inline constexpr Platform::Color Ink{0.13f, 0.13f, 0.16f, 1};
inline constexpr Platform::Color Mist{0.78f, 0.82f, 0.88f, 1};
inline constexpr Platform::Color White{1, 1, 1, 1};
inline constexpr Platform::Color Confirm{0.95f, 0.55f, 0.18f, 1};
inline constexpr Platform::Color Cancel{0.55f, 0.57f, 0.62f, 1};
inline constexpr Platform::Color Shade{0, 0, 0, 0.55f};
inline constexpr Platform::Color ToastBack{0.05f, 0.05f, 0.07f, 0.85f};
inline constexpr Platform::Color Alert{0.90f, 0.16f, 0.16f, 1};

inline Platform::Image& AddImage(Platform::GameObject& object, Platform::Color color, float cornerRadius = 0) {
    Platform::Image& image = object.AddComponent<Platform::Image>();
    image.color = color;
    image.cornerRadius = cornerRadius;
    return image;
}

inline Platform::Text& AddText(Platform::GameObject& object, int fontSize, Platform::Color color,
                               Platform::TextAlignment alignment = Platform::TextAlignment::Center) {
    Platform::Text& text = object.AddComponent<Platform::Text>();
    text.fontSize = fontSize;
    text.color = color;
    text.alignment = alignment;
    return text;
}

// Fills the parent, less a margin on every side.
inline void Fill(Platform::GameObject& object, float margin = 0) {
    Platform::RectTransform::Place(object, {0, 0}, {1, 1}, {margin, margin}, {-margin, -margin});
}

// Makes the object a button on a rounded face of the colour, with a white
// caption in a child "Text" over the whole face; the caption's text.
inline Platform::Text& AddCaptionedButton(Platform::GameObject& object, Platform::Color face, float cornerRadius,
                                          int fontSize) {
    object.AddComponent<Platform::Button>();
    AddImage(object, face, cornerRadius);
    Platform::GameObject& caption = object.CreateChild("Text");
    Fill(caption);
    return AddText(caption, fontSize, White);
}

}  // namespace FormStyle
