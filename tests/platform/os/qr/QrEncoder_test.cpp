/*
 * Checks the encoder at two stages. EncodeSymbol turns text into a square of modules, which must
 * equal what libqrencode gives when called directly. Encode scales such a square by a whole number
 * and centres it in a BitMatrix with a light border. The rendering test works out each cell from
 * the symbol, so it leans on the symbol tests for the modules themselves. Requests outside the
 * limits end in QrEncodeError.
 */
#include "platform/os/qr/QrEncoder.h"

#include <gtest/gtest.h>
#include <qrencode.h>

#include <memory>
#include <string>

namespace {

using namespace Platform;

// The library's own answer, straight from libqrencode.
QrSymbol LibrarySymbol(const std::string& content, QRecLevel level) {
    // QRcode_encodeString stops at the first NUL, so content holding one goes through
    // QRcode_encodeData, which takes a length. Version 0 lets the library pick the smallest symbol
    // that fits.
    QRcode* code = content.find('\0') == std::string::npos
                       ? QRcode_encodeString(content.c_str(), 0, level, QR_MODE_8, 1)
                       : QRcode_encodeData(static_cast<int>(content.size()),
                                           reinterpret_cast<const unsigned char*>(content.data()), 0, level);
    EXPECT_NE(code, nullptr);
    QrSymbol symbol;
    // EXPECT_NE does not leave the function, so a null code has to return here, before it is read.
    if (!code) return symbol;
    symbol.size = code->width;
    // In libqrencode's bytes the lowest bit says dark or light; the other bits describe the
    // module's role and are masked off.
    for (int i = 0; i < code->width * code->width; ++i) symbol.modules.push_back(code->data[i] & 1);
    // The modules are copied by now. The code belongs to the caller and goes back through the
    // library's own function.
    QRcode_free(code);
    return symbol;
}

TEST(QrEncoderTest, SymbolsAreTheLibrarysModulesForEveryKindOfText) {
    struct Case {
        std::string content;
        QrErrorCorrection level;
        // The same level in libqrencode's terms; it has to match level in each row, or the two
        // symbols would differ.
        QRecLevel libraryLevel;
    };
    const Case cases[] = {
        {"hello", QrErrorCorrection::M, QR_ECLEVEL_M},
        {"0123456789", QrErrorCorrection::L, QR_ECLEVEL_L},
        {"HELLO WORLD", QrErrorCorrection::Q, QR_ECLEVEL_Q},
        {"https://example.com/path?q=1", QrErrorCorrection::H, QR_ECLEVEL_H},
        {"微信小游戏：扫码加入", QrErrorCorrection::M, QR_ECLEVEL_M},
        {std::string("a\0b", 3), QrErrorCorrection::M, QR_ECLEVEL_M},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        QrSymbol ours = QrEncoder::EncodeSymbol(c.content, c.level);
        QrSymbol library = LibrarySymbol(c.content, c.libraryLevel);
        EXPECT_EQ(ours.size, library.size);
        EXPECT_EQ(ours.modules, library.modules);
        // Version v has 17 + 4v modules a side, so version 2 has 25 and the remainder is 0.
        EXPECT_EQ((ours.size - 17) % 4, 0);  // a QR Code version, 21 to 177 modules
    }
}

TEST(QrEncoderTest, TextWithANulByteKeepsTheBytesAfterIt) {
    QrSymbol whole = QrEncoder::EncodeSymbol(std::string("a\0b", 3), QrErrorCorrection::M);
    QrSymbol cut = QrEncoder::EncodeSymbol("a", QrErrorCorrection::M);
    // An encoder that took the text as a C string would stop after the a and give equal modules
    // for both.
    EXPECT_NE(whole.modules, cut.modules);
}

TEST(QrEncoderTest, TheLargestSymbolHoldsExactlyItsByteCapacity) {
    // 2331 bytes is what a version 40 symbol holds at level M.
    QrSymbol full = QrEncoder::EncodeSymbol(std::string(2331, 'a'), QrErrorCorrection::M);
    EXPECT_EQ(full.size, 177);
    // 40 is the highest version, so one byte more has no larger symbol to move to.
    EXPECT_THROW(QrEncoder::EncodeSymbol(std::string(2332, 'a'), QrErrorCorrection::M), QrEncodeError);
    // The same text still fits at the lower level.
    EXPECT_LE(QrEncoder::EncodeSymbol(std::string(2332, 'a'), QrErrorCorrection::L).size, 177);
}

TEST(QrEncoderTest, RenderingScalesAndCentresTheSymbolInsideItsQuietZone) {
    const std::string content = "https://example.com/abcdefg";  // 27 bytes: version 2 at level L
    struct Case {
        int width, height, margin;
        // scale is the number of cells a module covers in each direction.
        int expectedWidth, expectedHeight, scale;
    };
    QrSymbol symbol = QrEncoder::EncodeSymbol(content, QrErrorCorrection::L);
    const int n = symbol.size;
    // The scales in the table are worked out for 25 modules, so any other size has to stop the
    // test here.
    ASSERT_EQ(n, 25);
    const Case cases[] = {
        {0, 0, 4, n + 8, n + 8, 1},   // no size: the symbol and its quiet zone, one cell a module
        {0, 0, 0, n, n, 1},           // no quiet zone at all
        {100, 100, 1, 100, 100, 3},   // 100 / 27 = 3, the rest split around the symbol
        {270, 270, 1, 270, 270, 10},  // an exact fit
        {200, 90, 2, 200, 90, 3},     // the smaller side decides: 90 / 29 = 3
        {10, 500, 1, n + 2, 500, 1},  // a side below the quiet zone's size grows to it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " margin " + std::to_string(c.margin));
        QrEncodeOptions options;
        options.margin = c.margin;
        BitMatrix matrix = QrEncoder::Encode(content, c.width, c.height, options);
        ASSERT_EQ(matrix.Width(), c.expectedWidth);
        ASSERT_EQ(matrix.Height(), c.expectedHeight);
        // Integer division puts an odd spare cell on the right or at the bottom: at 100 wide, 100
        // - 25 * 3 leaves 25, split into 12 on the left and 13 on the right.
        const int left = (c.expectedWidth - n * c.scale) / 2;
        const int top = (c.expectedHeight - n * c.scale) / 2;
        int mismatches = 0;
        for (int y = 0; y < matrix.Height(); ++y) {
            for (int x = 0; x < matrix.Width(); ++x) {
                bool inside = x >= left && x < left + n * c.scale && y >= top && y < top + n * c.scale;
                // Dividing by the scale maps a cell to its module: with left 12 and scale 3,
                // columns 12 to 14 are module 0. Testing inside first keeps IsDark from being
                // asked about cells in the border.
                bool expected = inside && symbol.IsDark((x - left) / c.scale, (y - top) / c.scale);
                // Counted rather than asserted cell by cell, since a wrong offset would print
                // thousands of failures.
                if (matrix.Get(x, y) != expected) ++mismatches;
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST(QrEncoderTest, DefaultOptionsAreAFourModuleQuietZoneAtLevelL) {
    QrEncodeOptions options;
    EXPECT_EQ(options.characterSet, "UTF-8");
    EXPECT_EQ(options.margin, 4);
    EXPECT_EQ(options.errorCorrection, QrErrorCorrection::L);
    BitMatrix matrix = QrEncoder::Encode("hello", 0, 0, options);
    // The border of 4 lies on both sides, hence 8.
    EXPECT_EQ(matrix.Width(), QrEncoder::EncodeSymbol("hello", QrErrorCorrection::L).size + 8);
}

TEST(QrEncoderTest, SidesUpToTheBoundAreRenderedAndPastItRaise) {
    BitMatrix largest = QrEncoder::Encode("hello", QrEncoder::MaxSide, QrEncoder::MaxSide, {});
    EXPECT_EQ(largest.Width(), QrEncoder::MaxSide);
    EXPECT_EQ(largest.Height(), QrEncoder::MaxSide);
    // Each side is held to the bound by itself; a short height does not make up for the width.
    EXPECT_THROW(QrEncoder::Encode("hello", QrEncoder::MaxSide + 1, 10, {}), QrEncodeError);
    EXPECT_THROW(QrEncoder::Encode("hello", 10, QrEncoder::MaxSide + 1, {}), QrEncodeError);
}

TEST(QrEncoderTest, RejectedRequestsRaiseTheEncodersError) {
    struct Case {
        const char* name;
        std::string content;
        int width, height;
        QrEncodeOptions options;
    };
    QrEncodeOptions latin;
    latin.characterSet = "ISO-8859-1";
    QrEncodeOptions negativeMargin;
    negativeMargin.margin = -1;
    // 2332 bytes still fit at the default level L, so that case fails only because of level M.
    QrEncodeOptions levelM;
    levelM.errorCorrection = QrErrorCorrection::M;
    // Each row breaks one rule. A size of 10 by 10 is acceptable in itself, as sides that are too
    // small grow to fit.
    const Case cases[] = {
        {"empty text", "", 10, 10, {}},
        {"more than the largest symbol holds", std::string(2332, 'a'), 10, 10, levelM},
        {"negative width", "hello", -1, 10, {}},
        {"negative height", "hello", 10, -1, {}},
        {"unknown character set", "hello", 10, 10, latin},
        {"negative quiet zone", "hello", 10, 10, negativeMargin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(QrEncoder::Encode(c.content, c.width, c.height, c.options), QrEncodeError);
    }
    EXPECT_THROW(QrEncoder::EncodeSymbol("", QrErrorCorrection::M), QrEncodeError);
    try {
        QrEncoder::Encode("hello", -3, -4, {});
        // Reached only when nothing was thrown; without it, a call that succeeds would pass the
        // test.
        FAIL();
    } catch (const QrEncodeError& error) {
        EXPECT_STREQ(error.what(), "Requested dimensions are too small: -3x-4");
    }
}

}  // namespace
