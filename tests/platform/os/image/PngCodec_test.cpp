/*
 * Checks the PNG codec in two ways: its own output must decode to identical pixels, and files from
 * an independent writer must decode to known values. Gradient supplies the pixels for the round
 * trips and, altered, for the refusals. The independent files come from a Python script that is
 * run as a child process; without python3 and zlib that test is skipped. Decoding yields 8-bit RGB
 * or RGBA in the cases checked, whatever form the file stores.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/os/image/PngCodec.h"
#include "support/ChildProcess.h"

namespace {

using namespace Platform;

Bitmap Gradient(int width, int height, int channels) {
    Bitmap bitmap{width, height, channels, {}};
    // The order is row, column, channel, as a packed bitmap has it. The factors differ, so swapped
    // axes or channels show up: x=2, y=1, c=1 gives 74 + 11 + 70 = 155. Larger sums wrap at 256.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                bitmap.pixels.push_back(static_cast<uint8_t>((x * 37 + y * 11 + c * 70) & 0xFF));
    return bitmap;
}

struct RoundTrip {
    int width, height, channels;
};

class PngRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(PngRoundTrip, GivesBackTheSamePixels) {
    auto [width, height, channels] = GetParam();
    Bitmap original = Gradient(width, height, channels);
    std::vector<uint8_t> png = PngCodec::Encode(original);
    ASSERT_TRUE(PngCodec::LooksLikePng(png));
    auto decoded = PngCodec::Decode(png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, width);
    EXPECT_EQ(decoded->height, height);
    EXPECT_EQ(decoded->channels, channels);
    EXPECT_EQ(decoded->pixels, original.pixels);
}

// The sizes cover a single pixel, one column, and a row of 17 * 3 = 51 bytes, which would reveal
// row padding left in the pixels.
INSTANTIATE_TEST_SUITE_P(Sizes, PngRoundTrip,
                         ::testing::Values(RoundTrip{1, 1, 3}, RoundTrip{1, 1, 4}, RoundTrip{17, 5, 3},
                                           RoundTrip{64, 48, 4}, RoundTrip{1, 300, 3}));

TEST(PngCodec, RefusesBitmapsThatDoNotHoldTheirSize) {
    Bitmap wrongSize = Gradient(4, 4, 3);
    wrongSize.pixels.pop_back();
    Bitmap twoChannels = Gradient(4, 4, 2);
    Bitmap empty{0, 0, 3, {}};
    // Each bitmap fails for its own reason: 47 bytes where 48 are needed, a channel count that is
    // neither 3 nor 4, and no area at all.
    for (const Bitmap* bitmap : {&wrongSize, &twoChannels, &empty}) EXPECT_TRUE(PngCodec::Encode(*bitmap).empty());
}

TEST(PngCodec, BytesThatAreNoWholePngDoNotDecode) {
    std::vector<uint8_t> png = PngCodec::Encode(Gradient(20, 20, 3));
    std::vector<uint8_t> cut(png.begin(), png.begin() + static_cast<ptrdiff_t>(png.size() / 2));
    // These 8 bytes are the complete PNG signature with no chunk after it, so recognising the
    // signature is not enough to decode.
    std::vector<uint8_t> signatureOnly(png.begin(), png.begin() + 8);
    std::vector<uint8_t> damaged = png;
    damaged[png.size() / 2] ^= 0xFF;  // breaks the data's checksum
    std::vector<uint8_t> text{'h', 'e', 'l', 'l', 'o'};
    for (const auto* bytes : {&cut, &signatureOnly, &damaged, &text, &text})
        EXPECT_FALSE(PngCodec::Decode(*bytes)) << bytes->size();
}

// Files written by Python's own PNG writer (zlib and struct), not libpng:
// grey, palette, 16-bit and RGBA.
TEST(PngCodec, DecodesFilesWrittenByAnotherWriter) {
    std::string python = TestSupport::FindProgram("python3").string();
    // Importing zlib is tried first, since a Python built without it would fail later in the
    // script and look like a test failure.
    TestSupport::ChildProcess probe({.arguments = {python, "-c", "import zlib"},
                                     .output = TestSupport::Stream::Null(),
                                     .error = TestSupport::Stream::Null()});
    if (python.empty() || probe.Wait(30) != 0) GTEST_SKIP() << "python3 with zlib is not installed";
    // The process id keeps test runs at the same time out of each other's folder.
    auto folder = std::filesystem::temp_directory_path() / ("launcher-png-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // The script puts filter byte 0 before each row, meaning unfiltered, and writes the extra
    // chunk between IHDR and IDAT, where a palette has to stand. Python computes the lengths and
    // checksums, so the files are valid without help from the codec under test.
    const char* script = R"PY(
import struct, sys, zlib
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
def png(path, width, height, depth, colour, rows, extra=b''):
    raw = b''.join(b'\x00' + row for row in rows)
    head = struct.pack('>IIBBBBB', width, height, depth, colour, 0, 0, 0)
    open(path, 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', head) + extra + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))
d = sys.argv[1]
png(d + '/grey.png', 3, 2, 8, 0, [bytes([0, 128, 255]), bytes([10, 20, 30])])
png(d + '/palette.png', 2, 2, 8, 3, [bytes([0, 1]), bytes([1, 0])], chunk(b'PLTE', bytes([255, 0, 0, 0, 0, 255])))
png(d + '/deep.png', 1, 1, 16, 2, [bytes([0xff, 0xff, 0x80, 0x00, 0x00, 0x00])])
png(d + '/rgba.png', 2, 1, 8, 6, [bytes([1, 2, 3, 4, 5, 6, 7, 8])])
)PY";
    // The unnamed stream closes at the end of the statement, so the script is completely on disk
    // before Python starts.
    std::ofstream(folder / "make.py") << script;
    TestSupport::ChildProcess maker({.arguments = {python, (folder / "make.py").string(), folder.string()}});
    ASSERT_EQ(maker.Wait(60), 0) << maker.Error();
    auto read = [&](const char* name) {
        std::ifstream in(folder / name, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    };

    auto grey = PngCodec::Decode(read("grey.png"));
    ASSERT_TRUE(grey);
    EXPECT_EQ(grey->width, 3);
    EXPECT_EQ(grey->channels, 3);
    // Grey is widened to RGB by repeating the value: the row 0, 128, 255 becomes 9 bytes.
    EXPECT_EQ(std::vector<uint8_t>(grey->pixels.begin(), grey->pixels.begin() + 9),
              (std::vector<uint8_t>{0, 0, 0, 128, 128, 128, 255, 255, 255}));

    auto palette = PngCodec::Decode(read("palette.png"));
    ASSERT_TRUE(palette);
    // Palette entry 0 is red and entry 1 is blue, so the index rows 0, 1 and 1, 0 decode to red,
    // blue, blue, red.
    EXPECT_EQ(palette->pixels, (std::vector<uint8_t>{255, 0, 0, 0, 0, 255, 0, 0, 255, 255, 0, 0}));

    auto deep = PngCodec::Decode(read("deep.png"));
    ASSERT_TRUE(deep);
    // Samples of 16 bits are reduced to 8: 0xffff gives 255, 0x8000 gives 128 and 0 stays 0.
    EXPECT_EQ(deep->pixels, (std::vector<uint8_t>{255, 128, 0}));

    auto rgba = PngCodec::Decode(read("rgba.png"));
    ASSERT_TRUE(rgba);
    EXPECT_EQ(rgba->channels, 4);
    EXPECT_EQ(rgba->width, 2);
    std::filesystem::remove_all(folder);
}

}  // namespace
