#include "wechat/QRCodeGenerator.h"

#include <gtest/gtest.h>
#include <qrencode.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/os/qr/QrEncoder.h"

namespace {

using namespace Platform;

// The symbol straight from libqrencode at level M, row by row from the top.
struct LibrarySymbol {
    int size = 0;
    std::vector<bool> dark;
    bool IsDark(int x, int y) const { return dark[static_cast<size_t>(y) * size + x]; }
};

LibrarySymbol EncodeWithLibrary(const std::string& content) {
    LibrarySymbol symbol;
    QRcode* code = QRcode_encodeString(content.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    EXPECT_NE(code, nullptr);
    if (!code) return symbol;
    symbol.size = code->width;
    for (int i = 0; i < code->width * code->width; ++i) symbol.dark.push_back((code->data[i] & 1) != 0);
    QRcode_free(code);
    return symbol;
}

const Color32 kWhite{255, 255, 255, 255};

// True when the 7 x 7 block with its lower left pixel at (x, y) is a finder
// pattern: a dark ring, a light ring and a dark 3 x 3 centre.
bool IsFinderAt(const Texture2D& texture, const Color32& dark, int x, int y) {
    for (int dy = 0; dy < 7; ++dy) {
        for (int dx = 0; dx < 7; ++dx) {
            int ring = std::max(std::abs(dx - 3), std::abs(dy - 3));
            bool shouldBeDark = ring != 2;
            if ((texture.GetPixel(x + dx, y + dy) == dark) != shouldBeDark) return false;
        }
    }
    return true;
}

TEST(QRCodeGeneratorTest, NoSizeGivesOneCellAModuleInsideAOneModuleQuietZone) {
    const std::string content = "hello";
    const LibrarySymbol symbol = EncodeWithLibrary(content);
    const int n = symbol.size;
    const Color black{0, 0, 0, 1};
    BitMatrix matrix;
    auto texture = QRCodeGenerator::GenerateQRImageWithColor(content, 0, 0, black, matrix);
    ASSERT_NE(texture, nullptr);
    ASSERT_EQ(matrix.Width(), n + 2);
    ASSERT_EQ(matrix.Height(), n + 2);
    EXPECT_EQ(texture->width(), n + 2);
    EXPECT_EQ(texture->height(), n + 2);
    for (int y = 0; y < n + 2; ++y) {
        for (int x = 0; x < n + 2; ++x) {
            bool inside = x >= 1 && x <= n && y >= 1 && y <= n;
            ASSERT_EQ(matrix.Get(x, y), inside && symbol.IsDark(x - 1, y - 1)) << x << "," << y;
        }
    }
}

TEST(QRCodeGeneratorTest, A256SquareScalesA25ModuleSymbolByNineFromCell15) {
    const std::string content = "https://example.com/abc";  // 23 bytes: version 2 at level M
    const LibrarySymbol symbol = EncodeWithLibrary(content);
    ASSERT_EQ(symbol.size, 25);
    BitMatrix matrix;
    auto texture = QRCodeGenerator::GenerateQRImageWithColor(content, 256, 256, Color{0, 0, 0, 1}, matrix);
    ASSERT_EQ(matrix.Width(), 256);
    ASSERT_EQ(matrix.Height(), 256);
    EXPECT_EQ(texture->width(), 256);
    EXPECT_EQ(texture->height(), 256);
    int mismatches = 0;
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            bool inside = x >= 15 && x < 15 + 225 && y >= 15 && y < 15 + 225;
            bool expected = inside && symbol.IsDark((x - 15) / 9, (y - 15) / 9);
            if (matrix.Get(x, y) != expected) ++mismatches;
        }
    }
    EXPECT_EQ(mismatches, 0);
    // The symbol's top left module is dark and begins exactly at cell 15.
    EXPECT_FALSE(matrix.Get(14, 15));
    EXPECT_TRUE(matrix.Get(15, 15));
    EXPECT_TRUE(matrix.Get(15 + 8, 15 + 8));
}

TEST(QRCodeGeneratorTest, TheTextureIsTheTransposedMatrixWithRowsRunningUpward) {
    const Color color{0.2f, 0.4f, 0.6f, 1};
    const Color32 dark{51, 102, 153, 255};
    BitMatrix matrix;
    auto texture = QRCodeGenerator::GenerateQRImageWithColor("transpose me", 64, 64, color, matrix);
    ASSERT_EQ(texture->width(), matrix.Width());
    int mismatches = 0;
    for (int i = 0; i < texture->height(); ++i)
        for (int j = 0; j < texture->width(); ++j)
            if (texture->GetPixel(j, i) != (matrix.Get(i, j) ? dark : kWhite)) ++mismatches;
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(texture->UploadCount(), 1);
    EXPECT_EQ(texture->format(), TextureFormat::RGBA32);
}

TEST(QRCodeGeneratorTest, TheShownCodeIsTurnedAQuarterTurnCounterClockwise) {
    const std::string content = "hello";
    const int n = EncodeWithLibrary(content).size;
    const Color32 black{0, 0, 0, 255};
    auto texture = QRCodeGenerator::GenerateQRImageWithColor(content, 0, 0, Color{0, 0, 0, 1});
    const int side = n + 2;
    // Seen with the top row at the top: the encoder's top right finder comes
    // to the top left, its bottom left one to the bottom right.
    EXPECT_TRUE(IsFinderAt(*texture, black, 1, side - 8));  // top left
    EXPECT_TRUE(IsFinderAt(*texture, black, 1, 1));         // bottom left
    EXPECT_TRUE(IsFinderAt(*texture, black, side - 8, 1));  // bottom right
    EXPECT_FALSE(IsFinderAt(*texture, black, side - 8, side - 8));
}

TEST(QRCodeGeneratorTest, DarkModulesKeepTheColoursAlphaAndLightCellsStayOpaqueWhite) {
    BitMatrix matrix;
    auto texture = QRCodeGenerator::GenerateQRImageWithColor("alpha", 0, 0, Color{1, 0, 0, 0.5f}, matrix);
    const Color32 halfRed{255, 0, 0, 128};
    int darkPixels = 0;
    int darkCells = 0;
    for (int y = 0; y < texture->height(); ++y) {
        for (int x = 0; x < texture->width(); ++x) {
            Color32 pixel = texture->GetPixel(x, y);
            ASSERT_TRUE(pixel == halfRed || pixel == kWhite);
            if (pixel == halfRed) ++darkPixels;
            if (matrix.Get(x, y)) ++darkCells;
        }
    }
    EXPECT_GT(darkPixels, 0);
    EXPECT_EQ(darkPixels, darkCells);
    // The quiet zone's corner is light whatever the colour.
    EXPECT_EQ(texture->GetPixel(0, 0), kWhite);
}

TEST(QRCodeGeneratorTest, TheShortFormMakesTheSameTexture) {
    BitMatrix matrix;
    auto withMatrix = QRCodeGenerator::GenerateQRImageWithColor("same", 100, 100, Color{0, 0, 1, 1}, matrix);
    auto without = QRCodeGenerator::GenerateQRImageWithColor("same", 100, 100, Color{0, 0, 1, 1});
    EXPECT_EQ(without->RawData(), withMatrix->RawData());
    EXPECT_NE(without.get(), withMatrix.get());  // each call makes a new texture for its caller
}

TEST(QRCodeGeneratorTest, RejectedContentOrSizesRaiseAndLeaveTheMatrixAlone) {
    struct Case {
        const char* name;
        std::string content;
        int width, height;
    };
    const Case cases[] = {
        {"empty text", "", 100, 100},
        // Fits a QR Code at level L, but not at level M.
        {"more data than level M holds", std::string(2400, 'a'), 100, 100},
        {"negative width", "hello", -1, 100},
        {"negative height", "hello", 100, -5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BitMatrix matrix(3, 3);
        matrix.Set(1, 1);
        const BitMatrix before = matrix;
        EXPECT_THROW((void)QRCodeGenerator::GenerateQRImageWithColor(c.content, c.width, c.height, Color{}, matrix),
                     QrEncodeError);
        EXPECT_EQ(matrix, before);
        EXPECT_THROW((void)QRCodeGenerator::GenerateQRImageWithColor(c.content, c.width, c.height, Color{}),
                     QrEncodeError);
    }
    EXPECT_NO_THROW((void)QrEncoder::EncodeSymbol(std::string(2400, 'a'), QrErrorCorrection::L));
}

TEST(QRCodeGeneratorTest, SidesPastTheBoundRaiseTheEncodersErrorAndNothingElse) {
    struct Case {
        int width, height;
    };
    const int past = QrEncoder::MaxSide + 1;
    const Case cases[] = {{past, past}, {past, 0}, {0, past}, {INT_MAX, INT_MAX}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        BitMatrix matrix(3, 3);
        const BitMatrix before = matrix;
        try {
            (void)QRCodeGenerator::GenerateQRImageWithColor("hello", c.width, c.height, Color{}, matrix);
            ADD_FAILURE() << "no error raised";
        } catch (const QrEncodeError& error) {
            EXPECT_NE(std::string(error.what()).find(std::to_string(QrEncoder::MaxSide)), std::string::npos);
        } catch (const std::exception& other) {
            ADD_FAILURE() << "another error escaped: " << other.what();
        }
        EXPECT_EQ(matrix, before);
    }
}

TEST(QRCodeGeneratorTest, UnequalSidesStillGiveATextureOfThatSize) {
    BitMatrix matrix;
    auto texture = QRCodeGenerator::GenerateQRImageWithColor("wide", 80, 50, Color{0, 0, 0, 1}, matrix);
    EXPECT_EQ(matrix.Width(), 80);
    EXPECT_EQ(matrix.Height(), 50);
    EXPECT_EQ(texture->width(), 80);
    EXPECT_EQ(texture->height(), 50);
}

}  // namespace
