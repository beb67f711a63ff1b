/*
 * Converts between Bitmap and PNG bytes in memory. Encode uses libpng's simplified png_image
 * interface in two calls, one to size the output and one to fill it. Decode uses the classic
 * interface: ReadFromMemory feeds it from a Reader, transforms bring the pixels to 8-bit RGB or
 * RGBA, and libpng errors jump back to the setjmp in Decode.
 */
#include "platform/os/image/PngCodec.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <memory>

namespace Platform {
namespace {

// A picture larger than this is refused rather than allocated.
constexpr size_t MaxDecodedBytes = size_t{1} << 30;

bool IsValid(const Bitmap& bitmap) {
    if (bitmap.width <= 0 || bitmap.height <= 0) return false;
    if (bitmap.channels != 3 && bitmap.channels != 4) return false;
    return bitmap.pixels.size() == static_cast<size_t>(bitmap.width) * static_cast<size_t>(bitmap.height) *
                                       static_cast<size_t>(bitmap.channels);
}

}  // namespace

bool PngCodec::LooksLikePng(const std::vector<uint8_t>& bytes) {
    static constexpr uint8_t Signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    return bytes.size() >= 8 && std::memcmp(bytes.data(), Signature, 8) == 0;
}

std::vector<uint8_t> PngCodec::Encode(const Bitmap& bitmap) {
    if (!IsValid(bitmap)) return {};
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(bitmap.width);
    image.height = static_cast<png_uint_32>(bitmap.height);
    image.format = bitmap.channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;

    png_alloc_size_t size = 0;
    // With a null buffer this only computes the size needed. The row stride of 0 means rows packed
    // without gaps, as in Bitmap.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, bitmap.pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return {};
    }
    std::vector<uint8_t> out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, bitmap.pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return {};
    }
    // The second call sets size to the bytes really written, so any excess is trimmed.
    out.resize(size);
    return out;
}

namespace {

// Read position over bytes it does not own; offset never passes the end, because it grows only
// after the length check in ReadFromMemory.
struct Reader {
    const std::vector<uint8_t>* bytes;
    size_t offset;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t length) {
    auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
    // Subtracting avoids an overflowing sum: with 100 bytes and offset 90, a request for 12 fails
    // as only 10 remain. png_error does not return.
    if (reader->bytes->size() - reader->offset < length) png_error(png, "unexpected end of data");
    std::memcpy(out, reader->bytes->data() + reader->offset, length);
    reader->offset += length;
}

void IgnoreWarning(png_structp, png_const_charp) {}

}  // namespace

// The classic interface, so 16-bit samples are cut to 8 bits as stored
// rather than treated as linear light and gamma-converted.
std::optional<Bitmap> PngCodec::Decode(const std::vector<uint8_t>& bytes) {
    if (!LooksLikePng(bytes)) return std::nullopt;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, IgnoreWarning);
    if (!png) return std::nullopt;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return std::nullopt;
    }
    Reader reader{&bytes, 0};
    // Outside the jump, so that its memory is released on every path.
    auto bitmap = std::make_unique<Bitmap>();
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return std::nullopt;
    }
    png_set_read_fn(png, &reader, ReadFromMemory);
    png_read_info(png, info);
    png_uint_32 width = png_get_image_width(png, info);
    png_uint_32 height = png_get_image_height(png, info);
    // Turns palette pixels into RGB, widens small grey samples to 8 bits and makes a transparency
    // chunk into an alpha channel.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_interlace_handling(png);
    // Applies the transforms to info, so the channels and row bytes read next describe the
    // converted rows: 10 RGBA pixels give a stride of 40.
    png_read_update_info(png, info);
    int channels = png_get_channels(png, info);
    size_t stride = png_get_rowbytes(png, info);
    // Checked before any pixel memory is allocated. The stride test also proves one byte per
    // sample and no padding.
    if (width == 0 || height == 0 || (channels != 3 && channels != 4) || stride != size_t{width} * channels ||
        stride * height > MaxDecodedBytes) {
        png_destroy_read_struct(&png, &info, nullptr);
        return std::nullopt;
    }
    bitmap->width = static_cast<int>(width);
    bitmap->height = static_cast<int>(height);
    bitmap->channels = channels;
    bitmap->pixels.resize(stride * height);
    rows.resize(height);
    // The rows point into pixels, which must not be resized from here on.
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = bitmap->pixels.data() + y * stride;
    png_read_image(png, rows.data());
    // Reads on to the end chunk, so a file cut after its last row is still refused.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return std::move(*bitmap);
}

}  // namespace Platform
