/*
 * Finds an installed Chinese font, opens it and checks its glyphs and metrics, then checks the
 * UTF-8 decoder that supplies code points to the glyph lookup. The tests that need a real font
 * skip themselves where none is installed; the failure and decoding tests run anywhere.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/os/font/FontFace.h"
#include "platform/os/font/FontLocator.h"
#include "support/TempFolder.h"

namespace {

using namespace Platform;

// The Chinese font this machine has (fonts-wqy-microhei or fonts-noto-cjk).
std::string ChineseFontOrSkip() {
    auto found = FontLocator::FindChineseFont();
    return found ? *found : std::string();
}

// This is a macro because GTEST_SKIP returns from the function it stands in, so it has to expand
// in the test body itself. It also declares the variable named by its argument.
#define REQUIRE_CHINESE_FONT(path) \
    std::string path = ChineseFontOrSkip(); \
    if (path.empty()) GTEST_SKIP() << "no Chinese font installed (apt-get install fonts-wqy-microhei)"

TEST(FontLocator, FindsAFontThatDrawsTheDialogsCharacters) {
    REQUIRE_CHINESE_FONT(path);
    auto font = FontFace::Open(path);
    ASSERT_TRUE(font) << font.Error();
    for (char32_t point : DecodeUtf8("确认取消重试退出下载检测更新玩家复制"))
        EXPECT_TRUE((*font)->HasGlyph(point)) << static_cast<uint32_t>(point);
}

TEST(FontFace, AGlyphHasCoverageAndAnAdvanceThatGrowsWithTheSize) {
    REQUIRE_CHINESE_FONT(path);
    auto font = FontFace::Open(path);
    ASSERT_TRUE(font) << font.Error();
    // Both results are held by reference and the small one is read after the large one was
    // fetched, so a later GetGlyph must leave earlier glyphs valid.
    const Glyph& small = (*font)->GetGlyph(U'确', 20);
    const Glyph& large = (*font)->GetGlyph(U'确', 40);
    EXPECT_GT(small.width, 0);
    EXPECT_GT(small.height, 0);
    EXPECT_GT(large.advance, small.advance);
    int inked = 0;
    // Each comparison adds 0 or 1, so this counts the pixels that are more than half covered.
    for (uint8_t value : large.coverage) inked += value > 128;
    EXPECT_GT(inked, 40);
    // A space takes room but has no ink.
    const Glyph& space = (*font)->GetGlyph(U' ', 20);
    EXPECT_GT(space.advance, 0);
    EXPECT_EQ(std::count_if(space.coverage.begin(), space.coverage.end(), [](uint8_t v) { return v > 0; }), 0);
    EXPECT_GT((*font)->Ascender(40), (*font)->Descender(40));
}

TEST(FontFace, AFileThatIsNoFontFailsWithItsName) {
    TestSupport::TempFolder folder{"font"};
    std::string path = (folder.Path() / "not-a-font.ttf").string();
    std::ofstream(path) << "plain text";
    auto font = FontFace::Open(path);
    ASSERT_FALSE(font);
    EXPECT_NE(font.Error().find("not-a-font.ttf"), std::string::npos) << font.Error();
    EXPECT_FALSE(FontFace::Open((folder.Path() / "missing.ttf").string()));
}

TEST(DecodeUtf8, GivesCodePointsAndReplacesBrokenSequences) {
    struct Case {
        std::string text;
        std::u32string points;
    } cases[] = {
        {"", U""},
        {"ok", U"ok"},
        {"确认", U"确认"},
        {"1MB,是否", U"1MB,是否"},
        {"\xE7\xA1", U"\uFFFD\uFFFD"},  // cut short
        {"a\xFFz", U"a\uFFFDz"},        // never a lead byte
        {"\xE7"
         "ab",
         U"\uFFFDab"},                        // lead byte without its continuation
        {"\xF0\x9F\x98\x80", U"\U0001F600"},  // four bytes
    };
    // Each undecodable byte gives one replacement: the cut-off E7 A1 gives two, while E7 before
    // "ab" gives one and keeps both letters. That literal is split in two because the hex escape
    // would otherwise take a and b as further digits.
    for (const Case& c : cases) {
        std::vector<char32_t> decoded = DecodeUtf8(c.text);
        EXPECT_EQ(std::u32string(decoded.begin(), decoded.end()), c.points) << c.text;
    }
}

}  // namespace
