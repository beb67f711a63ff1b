#pragma once

#include <cstdint>
#include <vector>

#include "platform/engine/Math.h"

namespace Platform {

// One RGBA32 pixel, 8 bits a channel.
struct Color32 {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Color32&) const = default;
};

// A texture in the engine's default 32-bit RGBA format. Rows count from the
// bottom upward, as the engine's textures do. SetPixel changes the CPU copy;
// Apply uploads the changes. Whoever creates a texture owns it. Main thread.
class Texture2D {
public:
    // Every pixel transparent black. Negative sizes count as 0.
    Texture2D(int width, int height);

    int width() const { return textureWidth; }
    int height() const { return textureHeight; }

    // Channels are clamped to 0..1 and rounded to 8 bits. Ignored outside
    // the texture.
    void SetPixel(int x, int y, Color color);
    // Transparent black outside the texture.
    Color32 GetPixel32(int x, int y) const;

    void Apply();
    bool HasUnappliedChanges() const { return unapplied; }

    // Rows from the bottom, 4 bytes a pixel, no padding.
    const std::vector<uint8_t>& pixels() const { return pixelBytes; }

private:
    int textureWidth = 0;
    int textureHeight = 0;
    std::vector<uint8_t> pixelBytes;
    bool unapplied = false;
};

}  // namespace Platform
