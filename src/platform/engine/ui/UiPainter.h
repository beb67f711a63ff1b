#pragma once

#include <vector>

#include "platform/engine/render/Texture.h"
#include "platform/engine/ui/UiDisplayList.h"

namespace Platform {

class FontFace;

// Paints a display list onto an image, blending by alpha. Pictures: the
// colour, or the sprite tinted by it (nearest pixel), cut to the fill
// amount from the left, with softened round corners. Labels: FreeType
// glyphs, wrapped at the rectangle's width (between Chinese characters or at
// spaces), lines centred vertically. Without a font, labels are left out.
// Main thread; the font's glyph cache grows as new characters are drawn.
class UiPainter {
public:
    static void Paint(RenderTexture& target, const std::vector<UiDrawItem>& items, FontFace* font);

    // The lines a label is broken into, as the painter draws them.
    static std::vector<std::u32string> WrapLines(FontFace& font, const std::u32string& text, int pixelSize,
                                                 float width);
};

}  // namespace Platform
