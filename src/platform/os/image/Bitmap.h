#pragma once

#include <cstdint>
#include <vector>

namespace Platform {

// A decoded picture: rows from the top, each pixel `channels` bytes
// (3 = RGB, 4 = RGBA), no padding between rows.
struct Bitmap {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<uint8_t> pixels;
};

}  // namespace Platform
