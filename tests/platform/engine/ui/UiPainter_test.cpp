#include "platform/engine/ui/UiPainter.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace Platform;

const Color32 Background{10, 20, 30, 255};

constexpr int ScreenWidth = 60, ScreenHeight = 40;

// Pixels of a painted picture, probed at chosen places: the sprite's nearest
// texel (tinted), the cut of the fill amount, the round corners' softened
// edge, and the clear rows and columns between them.
TEST(UiPainter, PicturesShowTheirSpriteTintedCutAndRounded) {
    // Two by two texels: red, green / blue, and one fully transparent.
    Texture2D sprite(2, 2, TextureFormat::RGBA32);
    sprite.SetPixel(0, 0, {255, 0, 0, 255});
    sprite.SetPixel(1, 0, {0, 255, 0, 255});
    sprite.SetPixel(0, 1, {0, 0, 255, 255});
    sprite.SetPixel(1, 1, {255, 255, 255, 0});

    RenderTexture screen(ScreenWidth, ScreenHeight);
    screen.Fill(Background);
    UiDrawItem textured;
    textured.rect = {10, 10, 40, 20};
    textured.color = {1, 1, 1, 1};
    textured.sprite = &sprite;
    UiPainter::Paint(screen, {textured}, nullptr);
    struct Probe {
        int x, y;
        Color32 expected;
    } probes[] = {
        {10, 10, {255, 0, 0, 255}},  // each quarter shows its texel
        {49, 10, {0, 255, 0, 255}}, {10, 29, {0, 0, 255, 255}},
        {49, 29, Background},  // a transparent texel leaves what is below
        {9, 10, Background},   // outside the rectangle
        {50, 29, Background},
    };
    for (const Probe& probe : probes)
        EXPECT_EQ(screen.GetPixel(probe.x, probe.y), probe.expected) << probe.x << "," << probe.y;

    // An opaque colour, half filled, with round corners of 6 pixels.
    screen.Fill(Background);
    UiDrawItem solid;
    solid.rect = {10, 10, 40, 20};
    solid.color = {1, 1, 1, 1};
    solid.fill = 0.5f;
    solid.radius = 6;
    UiPainter::Paint(screen, {solid}, nullptr);
    const Color32 white{255, 255, 255, 255};
    EXPECT_EQ(screen.GetPixel(10, 20), white);       // a clear row, at its first column
    EXPECT_EQ(screen.GetPixel(29, 20), white);       // the last column of the fill
    EXPECT_EQ(screen.GetPixel(30, 20), Background);  // cut at half the width
    EXPECT_EQ(screen.GetPixel(16, 10), white);       // a clear column, on the bottom row
    EXPECT_EQ(screen.GetPixel(10, 10), Background);  // the corner itself is outside the arc
    // On the arc: blended between the two.
    Color32 edge = screen.GetPixel(11, 12);
    EXPECT_GT(edge.r, Background.r);
    EXPECT_LT(edge.r, 255);
}

}  // namespace
