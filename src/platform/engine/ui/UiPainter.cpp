/*
 * Paints display items into a pixel image in list order, so later items cover earlier ones. Paint
 * sends each item to PaintPicture or PaintLabel, which clip to the image and mix pixels through
 * BlendInto; opaque rows without corners are filled directly instead. Pixel y grows upwards, as in
 * the items' rectangles. PaintLabel breaks its text with WrapLines, which measures with the same
 * glyph advances that are later used to draw, so measured and painted lines agree.
 */
#include "platform/engine/ui/UiPainter.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/os/font/FontFace.h"

namespace Platform {
namespace {

// Over 255 parts: under + (over - under) * alpha, rounded.
uint8_t Blend(uint8_t under, int over, int alpha) {
    // Integer division cuts towards zero, so the rounding part takes the sign of the difference.
    // From 3 to 0 at alpha 50 the step is (-150 - 127) / 255 = -1, giving 2 for the exact 2.41;
    // adding 127 instead would leave 3.
    return static_cast<uint8_t>(under + ((over - under) * alpha + (over >= under ? 127 : -127)) / 255);
}

int ToByte(float value) { return static_cast<int>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f)); }

// A painted pixel ends up opaque, whatever alpha it had before. The colour parts must already lie
// in 0 to 255, since the casts would wrap anything else.
void BlendInto(Color32& pixel, int r, int g, int b, int alpha) {
    if (alpha <= 0) return;
    if (alpha >= 255) {
        pixel = Color32{static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b), 255};
        return;
    }
    pixel = Color32{Blend(pixel.r, r, alpha), Blend(pixel.g, g, alpha), Blend(pixel.b, b, alpha), 255};
}

// How much of the pixel centre (px, py) lies inside the rounded rectangle.
float CornerCoverage(const Rect& rect, float radius, float px, float py) {
    if (radius <= 0) return 1;
    // The nearest point of the rectangle shrunk by the radius: for a pixel in a corner that is the
    // centre of the corner's circle. The radius must not exceed half of either side, or the bounds
    // given to clamp would cross.
    float cx = std::clamp(px, rect.x + radius, rect.x + rect.width - radius);
    float cy = std::clamp(py, rect.y + radius, rect.y + rect.height - radius);
    float dx = px - cx, dy = py - cy;
    if (dx == 0 && dy == 0) return 1;
    float distance = std::sqrt(dx * dx + dy * dy);
    // The edge fades over one pixel: with radius 8, a distance of 7.5 is covered whole, 8 by half
    // and 8.5 not at all.
    return std::clamp(radius - distance + 0.5f, 0.0f, 1.0f);
}

void PaintPicture(RenderTexture& target, const UiDrawItem& item) {
    const Rect& r = item.rect;
    // A radius larger than half the shorter side is cut to it, which makes the ends of a bar half
    // circles.
    float radius = std::min({item.radius, r.width / 2, r.height / 2});
    int x0 = std::max(0, static_cast<int>(std::floor(r.x)));
    int y0 = std::max(0, static_cast<int>(std::floor(r.y)));
    // The fill moves just the right end: x 100, width 200 and fill 0.25 paint columns 100 to 149.
    // Corners and sprite are still measured on the full rectangle, so a partly filled bar is cut
    // straight, not squeezed.
    int x1 = std::min(target.width(), static_cast<int>(std::lround(r.x + r.width * item.fill)));
    int y1 = std::min(target.height(), static_cast<int>(std::lround(r.y + r.height)));
    if (x1 <= x0 || y1 <= y0) return;
    const Texture2D* sprite =
        item.sprite && item.sprite->width() > 0 && item.sprite->height() > 0 ? item.sprite : nullptr;
    const int red = ToByte(item.color.r), green = ToByte(item.color.g), blue = ToByte(item.color.b);
    const int alpha = ToByte(item.color.a);
    // Rows and columns clear of the round corners are covered whole.
    const float innerX0 = r.x + radius, innerX1 = r.x + r.width - radius;
    const float innerY0 = r.y + radius, innerY1 = r.y + r.height - radius;
    // What is the same in every row is worked out once per picture (a
    // full-screen picture is painted again at every frame that changes):
    // per column, whether it is clear of the corners, and which of the
    // sprite's columns it shows, as a byte offset into a sprite row.
    const int columns = x1 - x0;
    std::vector<uint8_t> columnClear(static_cast<size_t>(columns));
    std::vector<int> spriteOffsets(sprite ? static_cast<size_t>(columns) : 0);
    const int spriteBytes = sprite ? sprite->BytesPerPixel() : 0;
    for (int x = x0; x < x1; ++x) {
        float px = x + 0.5f;
        // Pixels are judged at their centres, hence the 0.5 added to x here and to y below.
        columnClear[static_cast<size_t>(x - x0)] = px >= innerX0 && px <= innerX1;
        if (sprite)
            spriteOffsets[static_cast<size_t>(x - x0)] =
                std::clamp(static_cast<int>((px - r.x) / r.width * sprite->width()), 0, sprite->width() - 1) *
                spriteBytes;
    }
    const bool spriteHasAlpha = sprite && sprite->format() == TextureFormat::RGBA32;
    // An opaque colour covers a row clear of the corners as one run.
    const bool solid = !sprite && alpha >= 255;
    const Color32 solidColor{static_cast<uint8_t>(red), static_cast<uint8_t>(green), static_cast<uint8_t>(blue), 255};
    for (int y = y0; y < y1; ++y) {
        Color32* row = target.Row(y);
        float py = y + 0.5f;
        bool rowClear = py >= innerY0 && py <= innerY1;
        if (solid && rowClear) {
            FillPixels(row + x0, row + x1, solidColor);
            continue;
        }
        const uint8_t* spriteRow = nullptr;
        if (sprite) {
            // The low edge of the rectangle shows the sprite's row 0. The clamp is needed because
            // the first pixel's centre can lie just outside a rectangle that starts at a fraction.
            int sy = std::clamp(static_cast<int>((py - r.y) / r.height * sprite->height()), 0, sprite->height() - 1);
            spriteRow = sprite->RawData().data() + static_cast<size_t>(sy) * sprite->width() * spriteBytes;
        }
        for (int x = x0; x < x1; ++x) {
            int coverage = 255;
            // A corner pixel lies outside both clear bands; one that is inside either the row band
            // or the column band skips the square root.
            if (!rowClear && !columnClear[static_cast<size_t>(x - x0)])
                coverage = static_cast<int>(std::lround(CornerCoverage(r, radius, x + 0.5f, py) * 255));
            if (coverage <= 0) continue;
            int pr = red, pg = green, pb = blue, pa = alpha;
            if (sprite) {
                const uint8_t* texel = spriteRow + spriteOffsets[static_cast<size_t>(x - x0)];
                // The tint multiplies the sprite: white (255) leaves the texel as it is, black
                // makes it black.
                pr = pr * texel[0] / 255;
                pg = pg * texel[1] / 255;
                pb = pb * texel[2] / 255;
                // Without an alpha channel there is no fourth byte to read: it would belong to the
                // next texel, or lie past the end of the last one.
                pa = pa * (spriteHasAlpha ? texel[3] : 255) / 255;
            }
            BlendInto(row[x], pr, pg, pb, pa * coverage / 255);
        }
    }
}

// Points from here up need no space to break at: WrapLines may break a line before or after them.
bool IsWide(char32_t point) { return point >= 0x2E80; }

void PaintLabel(RenderTexture& target, const UiDrawItem& item, FontFace& font) {
    std::vector<char32_t> points = DecodeUtf8(item.text);
    std::u32string text(points.begin(), points.end());
    int size = item.pixelSize;
    const int red = ToByte(item.color.r), green = ToByte(item.color.g), blue = ToByte(item.color.b);
    const int alpha = ToByte(item.color.a);
    auto lines = UiPainter::WrapLines(font, text, size, item.rect.width);
    int ascender = font.Ascender(size), descender = font.Descender(size);
    // The descender counts as a positive depth below the baseline. With 20 and 6 the line height
    // is 26 * 1.15, rounded to 30.
    int lineHeight = static_cast<int>(std::lround((ascender + descender) * 1.15f));
    float blockHeight = static_cast<float>(lineHeight) * static_cast<float>(lines.size());
    // The block's upper edge, as y grows upwards: 60 pixels of lines in a rectangle from 100 to
    // 200 start at 180 and run down.
    float top = item.rect.y + item.rect.height / 2 + blockHeight / 2;
    for (size_t index = 0; index < lines.size(); ++index) {
        const std::u32string& line = lines[index];
        int lineWidth = 0;
        for (char32_t point : line) lineWidth += font.GetGlyph(point, size).advance;
        float penX = item.rect.x;
        // A line wider than the rectangle makes this negative and sticks out evenly on both sides.
        if (item.alignment == TextAlignment::Center) penX += (item.rect.width - static_cast<float>(lineWidth)) / 2;
        if (item.alignment == TextAlignment::Right) penX += item.rect.width - static_cast<float>(lineWidth);
        int pen = static_cast<int>(std::lround(penX));
        // The extra line height is split above and below the text: with height 30, ascender 20 and
        // descender 6, the first baseline is 2 + 20 = 22 below the top.
        int baseline = static_cast<int>(std::lround(top - static_cast<float>(lineHeight) * static_cast<float>(index) -
                                                    static_cast<float>(lineHeight - ascender - descender) / 2 -
                                                    static_cast<float>(ascender)));
        for (char32_t point : line) {
            const Glyph& glyph = font.GetGlyph(point, size);
            for (int row = 0; row < glyph.height; ++row) {
                // Glyph rows run downwards from the top one: with glyph.top 10, row 0 lands 9
                // above the baseline and row 10 just below it.
                int y = baseline + glyph.top - 1 - row;
                if (y < 0 || y >= target.height()) continue;
                Color32* pixels = target.Row(y);
                for (int column = 0; column < glyph.width; ++column) {
                    int x = pen + glyph.left + column;
                    uint8_t coverage = glyph.coverage[static_cast<size_t>(row) * glyph.width + column];
                    // Glyphs are clipped to the image, not to the label's rectangle, so text with
                    // too many lines runs over its box.
                    if (coverage == 0 || x < 0 || x >= target.width()) continue;
                    BlendInto(pixels[x], red, green, blue, alpha * coverage / 255);
                }
            }
            pen += glyph.advance;
        }
    }
}

}  // namespace

std::vector<std::u32string> UiPainter::WrapLines(FontFace& font, const std::u32string& text, int pixelSize,
                                                 float width) {
    std::vector<std::u32string> lines;
    std::u32string line;
    int lineWidth = 0;
    size_t breakAt = std::u32string::npos;  // a place in line where it may break
    for (char32_t point : text) {
        if (point == U'\n') {
            lines.push_back(line);
            line.clear();
            lineWidth = 0;
            breakAt = std::u32string::npos;
            continue;
        }
        int advance = font.GetGlyph(point, pixelSize).advance;
        // A line takes at least one character, so one wider than the whole width still gets
        // placed. A space never starts a new line; it may hang over the edge.
        if (!line.empty() && static_cast<float>(lineWidth + advance) > width && point != U' ') {
            // A wide character moves down alone; otherwise the line is cut at its last break, or
            // in mid-word if it has none. With room for four equal letters, "ab cd" overflows at d
            // with the break at 3: "ab" is finished and "c" carried over, then d joins it.
            size_t cut = IsWide(point) || breakAt == std::u32string::npos || breakAt == 0 ? line.size() : breakAt;
            std::u32string rest = line.substr(cut);
            line.erase(cut);
            while (!line.empty() && line.back() == U' ') line.pop_back();
            lines.push_back(line);
            while (!rest.empty() && rest.front() == U' ') rest.erase(0, 1);
            line = rest;
            lineWidth = 0;
            for (char32_t kept : line) lineWidth += font.GetGlyph(kept, pixelSize).advance;
            // The old position counted from the start of the line just finished and means nothing
            // in the new one.
            breakAt = std::u32string::npos;
        }
        if (IsWide(point)) breakAt = line.size();
        line.push_back(point);
        lineWidth += advance;
        if (point == U' ' || IsWide(point)) breakAt = line.size();
    }
    // Empty text still gives one empty line, while a newline at the very end adds none.
    if (!line.empty() || lines.empty()) lines.push_back(line);
    return lines;
}

void UiPainter::Paint(RenderTexture& target, const std::vector<UiDrawItem>& items, FontFace* font) {
    for (const UiDrawItem& item : items) {
        if (item.kind == UiDrawItem::Kind::Picture)
            PaintPicture(target, item);
        else if (font)
            PaintLabel(target, item, *font);
    }
}

}  // namespace Platform
