#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/os/image/Bitmap.h"

namespace Platform {

// PNG through libpng. Stateless; any thread.
class PngCodec {
public:
    // 8-bit RGB or RGBA. An empty result means the bitmap was not valid
    // (no pixels, a size that does not match, or channels other than 3 or 4).
    static std::vector<uint8_t> Encode(const Bitmap& bitmap);
    // Any PNG (palette, grey, 16-bit and interlaced ones included), converted
    // to 8-bit RGB or RGBA (RGBA when the file has transparency). None when
    // the bytes are not a whole, valid PNG.
    static std::optional<Bitmap> Decode(const std::vector<uint8_t>& bytes);
    static bool LooksLikePng(const std::vector<uint8_t>& bytes);
};

}  // namespace Platform
