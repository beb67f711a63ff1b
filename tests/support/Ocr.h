#pragma once

// Reads the text of a picture with tesseract and its Simplified Chinese data
// (Debian's tesseract-ocr and tesseract-ocr-chi-sim): an independent reader
// of what the launcher draws. OCR is noisy, so tests look for key words in
// what it reads, with every space and line break taken out.
//
// Pictures are PNG files; InkPicture cuts a region out of one and makes its
// text black on white (what tesseract reads best), so light captions on a
// coloured button read too. Link platform_image to use it.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/os/image/PngCodec.h"
#include "support/ChildProcess.h"
#include "support/Files.h"

namespace TestSupport {

class Ocr {
public:
    static constexpr const char* Program = "/usr/bin/tesseract";

    // Empty when OCR can run here, else what is missing (for GTEST_SKIP).
    static std::string Missing() {
        if (!std::filesystem::exists(Program)) return "tesseract is not installed (apt-get install tesseract-ocr)";
        for (const char* folder : {"/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata"})
            if (std::filesystem::exists(std::filesystem::path(folder) / "chi_sim.traineddata")) return {};
        return "tesseract has no Simplified Chinese data (apt-get install tesseract-ocr-chi-sim)";
    }

    // The text read, without spaces or line breaks; empty when tesseract
    // failed. pageMode is tesseract's --psm: 6 a block of text, 7 one line.
    static std::string Read(const std::filesystem::path& png, int pageMode = 6) {
        // One thread: tesseract's OpenMP threads, one per core, spin against
        // each other and against every other test on a loaded machine and
        // make a read many times slower there; a picture this size reads as
        // fast on one.
        ChildProcess reader(
            {.arguments = {Program, png.string(), "stdout", "-l", "chi_sim", "--psm", std::to_string(pageMode)},
             .environment = {"OMP_THREAD_LIMIT=1"},
             .error = Stream::Null()});
        if (reader.Wait(60) != 0) return {};
        std::string text = reader.Output();
        std::erase_if(text, [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f'; });
        return text;
    }
};

// The region (x, y from the top left, in pixels) of the picture as black
// ink on white, padded with white; the pixels for which isInk holds are the
// ink. The region is clipped to the picture.
inline std::optional<Platform::Bitmap> InkPicture(const Platform::Bitmap& picture, int x, int y, int width, int height,
                                                  const std::function<bool(const uint8_t*)>& isInk, int padding = 20) {
    int x0 = std::clamp(x, 0, picture.width), y0 = std::clamp(y, 0, picture.height);
    int x1 = std::clamp(x + width, 0, picture.width), y1 = std::clamp(y + height, 0, picture.height);
    if (x1 <= x0 || y1 <= y0) return std::nullopt;
    Platform::Bitmap ink;
    ink.width = x1 - x0 + 2 * padding;
    ink.height = y1 - y0 + 2 * padding;
    ink.channels = 3;
    ink.pixels.assign(static_cast<size_t>(ink.width) * ink.height * 3, 255);
    for (int row = y0; row < y1; ++row)
        for (int column = x0; column < x1; ++column) {
            const uint8_t* pixel =
                picture.pixels.data() + (static_cast<size_t>(row) * picture.width + column) * picture.channels;
            if (!isInk(pixel)) continue;
            uint8_t* out =
                ink.pixels.data() + (static_cast<size_t>(row - y0 + padding) * ink.width + (column - x0 + padding)) * 3;
            out[0] = out[1] = out[2] = 0;
        }
    return ink;
}

}  // namespace TestSupport
