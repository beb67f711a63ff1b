#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/Result.h"

namespace Platform {

// One glyph rasterised at one pixel size: 8-bit coverage, rows from the top.
// left and top place the bitmap against the pen position on the baseline
// (top counts upwards from the baseline); advance moves the pen on.
struct Glyph {
    int width = 0;
    int height = 0;
    int left = 0;
    int top = 0;
    int advance = 0;
    std::vector<uint8_t> coverage;
};

// A font file opened through FreeType. Glyphs are rasterised on first use
// and kept for the life of the face, per pixel size. A code point the font
// lacks gives the font's own missing-glyph box. Not thread-safe: one thread
// (the main thread, for the painter) uses a face.
class FontFace {
public:
    ~FontFace();
    FontFace(const FontFace&) = delete;
    FontFace& operator=(const FontFace&) = delete;

    static Result<std::unique_ptr<FontFace>> Open(const std::string& path);

    const std::string& Path() const { return path; }
    const Glyph& GetGlyph(char32_t codepoint, int pixelSize);
    bool HasGlyph(char32_t codepoint) const;
    // Distance from the baseline to the top of the tallest glyphs and to the
    // bottom of the lowest (a positive number), at the size.
    int Ascender(int pixelSize);
    int Descender(int pixelSize);

private:
    FontFace() = default;
    bool SetSize(int pixelSize);

    std::string path;
    void* library = nullptr;  // FT_Library
    void* face = nullptr;     // FT_Face
    int currentSize = 0;
    std::map<std::pair<int, char32_t>, Glyph> glyphs;
};

// Decodes UTF-8 into code points; a broken sequence gives U+FFFD.
std::vector<char32_t> DecodeUtf8(const std::string& text);

}  // namespace Platform
