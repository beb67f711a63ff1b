#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/os/image/Bitmap.h"

namespace Platform {

// JPEG through libjpeg-turbo. Stateless; any thread.
class JpegCodec {
public:
    // RGB or RGBA (alpha is dropped; JPEG has none). Quality is clamped to
    // 1..100. An empty result means the bitmap was not valid.
    static std::vector<uint8_t> Encode(const Bitmap& bitmap, int quality);
    // Any baseline or progressive JPEG, as 8-bit RGB. None when the bytes are
    // not a valid JPEG.
    static std::optional<Bitmap> Decode(const std::vector<uint8_t>& bytes);
    static bool LooksLikeJpeg(const std::vector<uint8_t>& bytes);
};

}  // namespace Platform
