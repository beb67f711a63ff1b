/*
 * Keeps an RGBA image as one flat byte array, converting float colours to bytes on writing. Reads
 * and writes share the same bounds check and offset formula, and a write inside the texture raises
 * a flag that Apply lowers.
 */
#include "platform/qr/Texture2D.h"

#include <algorithm>
#include <cmath>

namespace Platform {

namespace {

uint8_t ToByte(float channel) {
    // NaN is replaced first, since clamp would let it through to lround. 0.5 gives 127.5, rounded
    // to 128.
    float clamped = std::clamp(std::isnan(channel) ? 0.0f : channel, 0.0f, 1.0f);
    return static_cast<uint8_t>(std::lround(clamped * 255.0f));
}

}  // namespace

Texture2D::Texture2D(int width, int height)
    : textureWidth(std::max(width, 0)),
      textureHeight(std::max(height, 0)),
      pixelBytes(static_cast<size_t>(textureWidth) * static_cast<size_t>(textureHeight) * 4, 0) {}

void Texture2D::SetPixel(int x, int y, Color color) {
    if (x < 0 || y < 0 || x >= textureWidth || y >= textureHeight) return;
    // In a texture 10 wide, pixel (3, 2) starts at (2 * 10 + 3) * 4 = 92.
    size_t at = (static_cast<size_t>(y) * textureWidth + x) * 4;
    pixelBytes[at] = ToByte(color.r);
    pixelBytes[at + 1] = ToByte(color.g);
    pixelBytes[at + 2] = ToByte(color.b);
    pixelBytes[at + 3] = ToByte(color.a);
    unapplied = true;
}

Color32 Texture2D::GetPixel32(int x, int y) const {
    if (x < 0 || y < 0 || x >= textureWidth || y >= textureHeight) return {};
    size_t at = (static_cast<size_t>(y) * textureWidth + x) * 4;
    return {pixelBytes[at], pixelBytes[at + 1], pixelBytes[at + 2], pixelBytes[at + 3]};
}

void Texture2D::Apply() { unapplied = false; }

}  // namespace Platform
