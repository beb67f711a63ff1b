/*
 * Holds pixels in memory for render targets and textures and moves them between the two and to and
 * from image files. Rows are stored from the bottom up, while files run from the top down, so both
 * encoding and LoadImage flip them. ReadPixels is the way from a render target into a texture,
 * which can then be encoded. Pixel access outside the bounds is ignored on writing and gives a
 * default colour on reading.
 */
#include "platform/engine/render/Texture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/engine/render/Renderer.h"
#include "platform/os/image/JpegCodec.h"
#include "platform/os/image/PngCodec.h"

namespace Platform {
namespace {

// Rounds to the nearest step: 0.5 becomes 127.5 and then 128. Values outside 0 to 1 are clamped
// first.
uint8_t ToByte(float value) { return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f)); }

// Drops the fraction towards zero: 2.9 gives 2 and -0.5 gives 0. Infinities and NaN have no int
// value and casting them would be undefined, so they count as 0.
int Whole(float value) { return std::isfinite(value) ? static_cast<int>(value) : 0; }

// Rows from the bottom (textures) to rows from the top (files) and back.
Bitmap ToBitmap(const Texture2D& texture) {
    Bitmap bitmap;
    bitmap.width = texture.width();
    bitmap.height = texture.height();
    bitmap.channels = texture.BytesPerPixel();
    const size_t stride = static_cast<size_t>(bitmap.width) * bitmap.channels;
    bitmap.pixels.resize(stride * bitmap.height);
    const auto& data = texture.RawData();
    // In a texture of height 3, row 0 goes to bitmap row 2 and row 2 to bitmap row 0.
    for (int row = 0; row < bitmap.height; ++row)
        std::copy_n(data.begin() + static_cast<ptrdiff_t>(row * stride), stride,
                    bitmap.pixels.begin() + static_cast<ptrdiff_t>((bitmap.height - 1 - row) * stride));
    return bitmap;
}

}  // namespace

Color32 Color32::From(const Color& color) {
    return {ToByte(color.r), ToByte(color.g), ToByte(color.b), ToByte(color.a)};
}

RenderTexture* RenderTexture::active = nullptr;

// The pixel count uses the members w and h, already raised to at least 0, not the arguments; so
// they must be declared ahead of pixels.
RenderTexture::RenderTexture(int width, int height, int depth)
    : w(std::max(width, 0)),
      h(std::max(height, 0)),
      depthBits(depth),
      pixels(static_cast<size_t>(w) * static_cast<size_t>(h), Color32{0, 0, 0, 255}) {}

RenderTexture::~RenderTexture() {
    // Otherwise ReadPixels would follow a dangling pointer; with null it falls back to the screen.
    if (active == this) active = nullptr;
}

Color32 RenderTexture::GetPixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= w || y >= h) return {};
    return pixels[static_cast<size_t>(y) * w + x];
}

void RenderTexture::SetPixel(int x, int y, Color32 color) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    pixels[static_cast<size_t>(y) * w + x] = color;
}

// Fills from first up to but not including last, writing each colour as one 32-bit word. memcpy
// keeps this within the aliasing rules, and the assertion guards the size it relies on.
void FillPixels(Color32* first, Color32* last, Color32 color) {
    static_assert(sizeof(Color32) == sizeof(uint32_t));
    uint32_t word;
    std::memcpy(&word, &color, sizeof word);
    for (; first != last; ++first) std::memcpy(static_cast<void*>(first), &word, sizeof word);
}

void RenderTexture::Fill(Color32 color) { FillPixels(pixels.data(), pixels.data() + pixels.size(), color); }

void RenderTexture::FillRect(const Rect& rect, Color32 color) {
    int x0 = std::max(Whole(rect.x), 0), y0 = std::max(Whole(rect.y), 0);
    // The right and top edges are exclusive. With x = -3 and width 10, x0 is 0 and x1 is 7, so
    // columns 0 to 6 are filled.
    int x1 = std::min(Whole(rect.x) + Whole(rect.width), w), y1 = std::min(Whole(rect.y) + Whole(rect.height), h);
    // A rectangle wholly off to one side has x0 past x1. Without the x0 < x1 test FillPixels would
    // start beyond its end and run on, since it stops only on equality.
    for (int y = y0; y < y1 && x0 < x1; ++y) FillPixels(Row(y) + x0, Row(y) + x1, color);
}

Texture2D::Texture2D(int width, int height, TextureFormat format, bool mipChain)
    : w(std::max(width, 0)), h(std::max(height, 0)), textureFormat(format), mips(mipChain) {
    // BytesPerPixel depends on the format, which the initialiser list has already set.
    data.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * BytesPerPixel(), 0);
    // Alpha is byte 3 of each four, so a new RGBA32 texture is opaque black.
    if (format == TextureFormat::RGBA32)
        for (size_t i = 3; i < data.size(); i += 4) data[i] = 255;
}

Color32 Texture2D::GetPixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= w || y >= h) return {};
    const uint8_t* p = data.data() + (static_cast<size_t>(y) * w + x) * BytesPerPixel();
    // RGB24 stores no alpha, so its pixels read as opaque.
    return {p[0], p[1], p[2], textureFormat == TextureFormat::RGBA32 ? p[3] : uint8_t{255}};
}

void Texture2D::SetPixel(int x, int y, Color32 color) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    uint8_t* p = data.data() + (static_cast<size_t>(y) * w + x) * BytesPerPixel();
    p[0] = color.r;
    p[1] = color.g;
    p[2] = color.b;
    if (textureFormat == TextureFormat::RGBA32) p[3] = color.a;
}

void Texture2D::ReadPixels(const Rect& source, int destX, int destY, bool /*recalculateMipMaps*/) {
    const RenderTexture* from = RenderTexture::Active();
    // With no active target the engine's screen is read, and without an engine the texture stays
    // as it is.
    if (!from) {
        Renderer* renderer = nullptr;
        if (Engine* engine = Engine::TryCurrent()) renderer = &engine->Extension<Renderer>();
        if (!renderer) return;
        from = &renderer->Screen();
    }
    const int sx = Whole(source.x), sy = Whole(source.y);
    const int width = Whole(source.width), height = Whole(source.height);
    for (int row = 0; row < height; ++row) {
        // Clips pixel by pixel on both sides, without shifting the rest: reading 5 columns from x
        // = -2 to destX 0 skips two, and texture columns 2 to 4 receive source columns 0 to 2.
        // Skipped pixels keep their old values.
        int fromY = sy + row, toY = destY + row;
        if (fromY < 0 || fromY >= from->height() || toY < 0 || toY >= h) continue;
        for (int column = 0; column < width; ++column) {
            int fromX = sx + column, toX = destX + column;
            if (fromX < 0 || fromX >= from->width() || toX < 0 || toX >= w) continue;
            SetPixel(toX, toY, from->GetPixel(fromX, fromY));
        }
    }
}

std::vector<uint8_t> Texture2D::EncodeToPNG() const { return PngCodec::Encode(ToBitmap(*this)); }

std::vector<uint8_t> Texture2D::EncodeToJPG(int quality) const { return JpegCodec::Encode(ToBitmap(*this), quality); }

// Goes by the content of the bytes: a PNG makes the texture RGBA32, a JPEG RGB24. Other bytes, or
// ones that do not decode, return false and leave the texture unchanged.
bool Texture2D::LoadImage(const std::vector<uint8_t>& bytes) {
    std::optional<Bitmap> bitmap;
    TextureFormat loaded = TextureFormat::RGBA32;
    if (PngCodec::LooksLikePng(bytes)) {
        bitmap = PngCodec::Decode(bytes);
    } else if (JpegCodec::LooksLikeJpeg(bytes)) {
        bitmap = JpegCodec::Decode(bytes);
        loaded = TextureFormat::RGB24;
    }
    if (!bitmap) return false;
    w = bitmap->width;
    h = bitmap->height;
    textureFormat = loaded;
    // The new format must be set by now, as it decides the size. Filling with 255 leaves alpha
    // opaque where the bitmap has only three channels to copy.
    data.assign(static_cast<size_t>(w) * h * BytesPerPixel(), 255);
    const int bpp = BytesPerPixel();
    for (int y = 0; y < h; ++y) {
        // For height 4, texture row 0 is taken from bitmap row 3.
        const uint8_t* row = bitmap->pixels.data() + static_cast<size_t>(h - 1 - y) * w * bitmap->channels;
        for (int x = 0; x < w; ++x) {
            const uint8_t* from = row + static_cast<size_t>(x) * bitmap->channels;
            uint8_t* to = data.data() + (static_cast<size_t>(y) * w + x) * bpp;
            // Copies only the channels both sides have, so a fourth bitmap channel is dropped for
            // RGB24.
            for (int c = 0; c < std::min(bpp, bitmap->channels); ++c) to[c] = from[c];
        }
    }
    return true;
}

}  // namespace Platform
