/*
 * Checks a texture kept as four bytes a pixel: float colours written and read back as bytes,
 * coordinates outside it, and the mark for changes that Apply has not yet taken.
 */
#include "platform/qr/Texture2D.h"

#include <gtest/gtest.h>

namespace {

using namespace Platform;

TEST(Texture2DTest, PixelsAreRgba32RowsFromTheBottom) {
    Texture2D texture(2, 3);
    EXPECT_EQ(texture.pixels().size(), 2u * 3u * 4u);
    EXPECT_EQ(texture.GetPixel32(0, 0), (Color32{0, 0, 0, 0}));
    texture.SetPixel(1, 2, Color{1, 0, 0.5f, 1});
    // Row 2 is the top row; its second pixel starts at byte (2 * 2 + 1) * 4.
    const auto& bytes = texture.pixels();
    EXPECT_EQ(bytes[20], 255);
    EXPECT_EQ(bytes[21], 0);
    // 0.5 * 255 is 127.5, which is rounded up and not cut off.
    EXPECT_EQ(bytes[22], 128);
    EXPECT_EQ(bytes[23], 255);
    EXPECT_EQ(texture.GetPixel32(1, 2), (Color32{255, 0, 128, 255}));
}

TEST(Texture2DTest, ChannelsAreClampedAndOutsidePixelsIgnored) {
    Texture2D texture(1, 1);
    texture.SetPixel(0, 0, Color{-1, 2, 0.2f, 0});
    // -1 is held at 0 and 2 at 255, while 0.2 * 255 gives 51.
    EXPECT_EQ(texture.GetPixel32(0, 0), (Color32{0, 255, 51, 0}));
    texture.SetPixel(1, 0, Color{});
    texture.SetPixel(0, -1, Color{});
    EXPECT_EQ(texture.GetPixel32(0, 0), (Color32{0, 255, 51, 0}));
    // Reading outside gives a default colour instead of failing.
    EXPECT_EQ(texture.GetPixel32(3, 3), (Color32{}));
}

TEST(Texture2DTest, ApplyUploadsThePendingChanges) {
    Texture2D texture(1, 1);
    EXPECT_FALSE(texture.HasUnappliedChanges());
    texture.SetPixel(0, 0, Color{});
    EXPECT_TRUE(texture.HasUnappliedChanges());
    texture.Apply();
    EXPECT_FALSE(texture.HasUnappliedChanges());
}

}  // namespace
