/*
 * Encodes small generated bitmaps to JPEG and decodes them again, comparing colours within a
 * tolerance because the format is lossy. Flat supplies images of one colour and MaxDifference
 * measures the worst channel error. Invalid bitmaps give an empty result from Encode, and bytes
 * that are no whole JPEG give none from Decode.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/os/image/JpegCodec.h"

namespace {

using namespace Platform;

Bitmap Flat(int width, int height, int channels, std::vector<uint8_t> colour) {
    Bitmap bitmap{width, height, channels, {}};
    for (int i = 0; i < width * height; ++i) bitmap.pixels.insert(bitmap.pixels.end(), colour.begin(), colour.end());
    return bitmap;
}

// Comparison stops at the shorter list, so a difference in length goes unseen here; the round trip
// checks width, height and channels separately.
int MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int most = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) most = std::max(most, std::abs(a[i] - b[i]));
    return most;
}

TEST(JpegCodec, RoundTripKeepsSizeAndColourWithinLossyError) {
    struct Case {
        int width, height, channels, quality;
    };
    // Sizes such as 33x7 and 1x1 do not fill JPEG's 8x8 blocks, so padding must not show up in the
    // decoded size.
    for (Case c : {Case{16, 16, 3, 75}, Case{33, 7, 3, 100}, Case{8, 9, 4, 75}, Case{1, 1, 3, 1}}) {
        std::vector<uint8_t> colour{200, 40, 90};
        if (c.channels == 4) colour.push_back(7);
        std::vector<uint8_t> jpeg = JpegCodec::Encode(Flat(c.width, c.height, c.channels, colour), c.quality);
        ASSERT_TRUE(JpegCodec::LooksLikeJpeg(jpeg));
        auto decoded = JpegCodec::Decode(jpeg);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width, c.width);
        EXPECT_EQ(decoded->height, c.height);
        EXPECT_EQ(decoded->channels, 3);  // alpha does not survive JPEG
        EXPECT_LE(MaxDifference(decoded->pixels, Flat(c.width, c.height, 3, {200, 40, 90}).pixels),
                  c.quality == 1 ? 40 : 8)
            << c.width << "x" << c.height << " q" << c.quality;
    }
}

TEST(JpegCodec, HigherQualityGivesLargerFiles) {
    Bitmap noisy{64, 64, 3, {}};
    // A fixed seed gives the same noise on each run, starting with byte 198. Noise compresses
    // badly, which makes the effect of quality on size clear.
    uint32_t seed = 1;
    for (int i = 0; i < 64 * 64 * 3; ++i) {
        seed = seed * 1103515245u + 12345u;
        noisy.pixels.push_back(static_cast<uint8_t>(seed >> 16));
    }
    EXPECT_LT(JpegCodec::Encode(noisy, 20).size(), JpegCodec::Encode(noisy, 95).size());
}

TEST(JpegCodec, RefusesInvalidBitmapsAndBytes) {
    Bitmap wrongSize = Flat(4, 4, 3, {1, 2, 3});
    // A 4x4 bitmap with 3 channels needs 48 bytes, so 5 contradict its stated size.
    wrongSize.pixels.resize(5);
    EXPECT_TRUE(JpegCodec::Encode(wrongSize, 75).empty());
    EXPECT_TRUE(JpegCodec::Encode(Bitmap{0, 0, 3, {}}, 75).empty());

    std::vector<uint8_t> jpeg = JpegCodec::Encode(Flat(32, 32, 3, {9, 9, 9}), 75);
    std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + static_cast<ptrdiff_t>(jpeg.size() / 2));
    std::vector<uint8_t> header(jpeg.begin(), jpeg.begin() + 3);
    std::vector<uint8_t> text{'n', 'o', 't'};
    for (const auto& bytes : {cut, header, text, std::vector<uint8_t>{}})
        EXPECT_FALSE(JpegCodec::Decode(bytes)) << bytes.size();
}

}  // namespace
