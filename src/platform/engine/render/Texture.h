#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/base/Math.h"

namespace Platform {

// A rectangle in pixels, origin at the bottom left as in every image of the
// render facility.
struct Rect {
    float x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

struct Color32 {
    uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Color32&) const = default;
    static Color32 From(const Color& color);
};

// Sets every pixel of [first, last) to one colour, a whole pixel at a time
// (a run of a screen row is filled at memory speed).
void FillPixels(Color32* first, Color32* last, Color32 color);

// An off-screen image the renderer and cameras draw into: RGBA pixels, rows
// from the bottom. Main thread only. The active one (SetActive) is where
// Texture2D::ReadPixels reads; with none active it reads the screen. A
// render texture that is destroyed while active stops being active.
class RenderTexture {
public:
    RenderTexture(int width, int height, int depth = 0);
    ~RenderTexture();
    RenderTexture(const RenderTexture&) = delete;
    RenderTexture& operator=(const RenderTexture&) = delete;

    int width() const { return w; }
    int height() const { return h; }
    int depth() const { return depthBits; }

    Color32 GetPixel(int x, int y) const;
    void SetPixel(int x, int y, Color32 color);
    void Fill(Color32 color);
    // Fills the part of the rectangle that lies inside the image.
    void FillRect(const Rect& rect, Color32 color);
    const std::vector<Color32>& Pixels() const { return pixels; }
    // The pixels of one row (0 <= y < height), for painters that write runs.
    Color32* Row(int y) { return pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(w); }

    static RenderTexture* Active() { return active; }
    static void SetActive(RenderTexture* texture) { active = texture; }

private:
    int w, h, depthBits;
    std::vector<Color32> pixels;
    static RenderTexture* active;
};

enum class TextureFormat { RGB24, RGBA32 };

// A picture in memory: pixels of its format, rows from the bottom. Owned by
// whoever made it; copyable. Main thread only, like the screen it reads.
class Texture2D {
public:
    Texture2D(int width, int height, TextureFormat format = TextureFormat::RGBA32, bool mipChain = false);

    int width() const { return w; }
    int height() const { return h; }
    TextureFormat format() const { return textureFormat; }
    bool mipChain() const { return mips; }

    Color32 GetPixel(int x, int y) const;
    void SetPixel(int x, int y, Color32 color);

    // Copies the source rectangle of the active render texture (or of the
    // screen when none is active) to (destX, destY) of this texture. The
    // part of the rectangle outside either image is left out; negative or
    // fractional sizes are truncated to whole pixels.
    void ReadPixels(const Rect& source, int destX, int destY, bool recalculateMipMaps = true);
    // Hands the pixels to the graphics device. Here that only counts the
    // uploads, so callers can tell whether it happened.
    void Apply() { ++uploads; }
    int UploadCount() const { return uploads; }

    std::vector<uint8_t> EncodeToPNG() const;
    // Quality 1..100.
    std::vector<uint8_t> EncodeToJPG(int quality = 75) const;
    // Replaces size and pixels with the decoded PNG or JPEG; the texture
    // becomes RGBA32 for PNG and RGB24 for JPEG. On bytes that do not decode
    // it returns false and the texture is unchanged.
    bool LoadImage(const std::vector<uint8_t>& data);

    int BytesPerPixel() const { return textureFormat == TextureFormat::RGB24 ? 3 : 4; }
    const std::vector<uint8_t>& RawData() const { return data; }

private:
    int w, h;
    TextureFormat textureFormat;
    bool mips;
    int uploads = 0;
    std::vector<uint8_t> data;
};

}  // namespace Platform
