/*
 * Converts between Bitmap and JPEG bytes in memory, one row at a time, through libjpeg. Encode and
 * Decode each set up their own library state and an ErrorManager on the stack, so calls share
 * nothing. A fatal library error lands in OnError, which jumps back to the setjmp of the running
 * call; that branch frees the library state and returns an empty result.
 */
#include "platform/os/image/JpegCodec.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <jpeglib.h>

namespace Platform {
namespace {

// Limit on the decoded pixels: 20000 x 20000 RGB needs 1,200,000,000 bytes, more than the
// 1,073,741,824 allowed, and is refused.
constexpr size_t MaxDecodedBytes = size_t{1} << 30;

// libjpeg reports errors by calling error_exit, which must not return; it
// jumps back to the call that started the work.
struct ErrorManager {
    // Must stay the first member: libjpeg keeps a pointer to base, and OnError casts that pointer
    // back to the whole struct.
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

void OnError(j_common_ptr info) {
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    std::longjmp(manager->jump, 1);
}

// Replaces the default handler, which prints to stderr. Warnings are still counted in
// num_warnings, which Decode reads.
void OnMessage(j_common_ptr) {}

}  // namespace

bool JpegCodec::LooksLikeJpeg(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

std::vector<uint8_t> JpegCodec::Encode(const Bitmap& bitmap, int quality) {
    if (bitmap.width <= 0 || bitmap.height <= 0 || (bitmap.channels != 3 && bitmap.channels != 4)) return {};
    // The row loop below relies on this exact size to stay inside pixels; a 2 x 2 RGBA bitmap must
    // hold 16 bytes.
    if (bitmap.pixels.size() != static_cast<size_t>(bitmap.width) * bitmap.height * bitmap.channels) return {};
    if (quality < 1) quality = 1;
    if (quality > 100) quality = 100;

    jpeg_compress_struct info{};
    ErrorManager errors{};
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = OnError;
    errors.base.output_message = OnMessage;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Set before the create call, since that call can already report an error. The zeroed info can
    // be destroyed even if creation did not finish.
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        return {};
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(bitmap.width);
    info.image_height = static_cast<JDIMENSION>(bitmap.height);
    info.input_components = bitmap.channels;
    info.in_color_space = bitmap.channels == 4 ? JCS_EXT_RGBA : JCS_RGB;
    // The defaults depend on the input colour space, so that is set first; they also reset the
    // quality, so jpeg_set_quality comes after.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    const size_t stride = static_cast<size_t>(bitmap.width) * bitmap.channels;
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(bitmap.pixels.data() + info.next_scanline * stride);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    // buffer and size are final only after jpeg_finish_compress. The library allocated the buffer
    // with malloc, so it is copied here and then freed by hand.
    std::vector<uint8_t> out(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return out;
}

std::optional<Bitmap> JpegCodec::Decode(const std::vector<uint8_t>& bytes) {
    if (!LooksLikeJpeg(bytes)) return std::nullopt;
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = OnError;
    errors.base.output_message = OnMessage;
    // Lives outside the jump so its memory is released on every path.
    auto bitmap = std::make_unique<Bitmap>();
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return std::nullopt;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return std::nullopt;
    }
    // Must follow the header, which picks a default output space, and precede the start, which
    // fixes the conversion.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    const size_t stride = static_cast<size_t>(info.output_width) * 3;
    if (info.output_width == 0 || info.output_height == 0 || stride * info.output_height > MaxDecodedBytes) {
        jpeg_destroy_decompress(&info);
        return std::nullopt;
    }
    bitmap->width = static_cast<int>(info.output_width);
    bitmap->height = static_cast<int>(info.output_height);
    bitmap->channels = 3;
    bitmap->pixels.resize(stride * info.output_height);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = bitmap->pixels.data() + info.output_scanline * stride;
        jpeg_read_scanlines(&info, &row, 1);
    }
    // A file cut short is reported as a warning by libjpeg and padded with
    // grey; such bytes are not a valid picture.
    bool truncated = info.err->num_warnings > 0;
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    // Any counted warning refuses the picture, not just a cut file.
    if (truncated) return std::nullopt;
    return std::move(*bitmap);
}

}  // namespace Platform
