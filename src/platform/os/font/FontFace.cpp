#include "platform/os/font/FontFace.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>

namespace Platform {
namespace {

FT_Library AsLibrary(void* library) { return static_cast<FT_Library>(library); }
FT_Face AsFace(void* face) { return static_cast<FT_Face>(face); }

}  // namespace

FontFace::~FontFace() {
    if (face) FT_Done_Face(AsFace(face));
    if (library) FT_Done_FreeType(AsLibrary(library));
}

Result<std::unique_ptr<FontFace>> FontFace::Open(const std::string& path) {
    std::unique_ptr<FontFace> font(new FontFace());
    font->path = path;
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return Fail("FreeType did not start");
    font->library = library;
    FT_Face face = nullptr;
    if (FT_New_Face(library, path.c_str(), 0, &face) != 0) return Fail("cannot open the font " + path);
    font->face = face;
    if (!FT_IS_SCALABLE(face)) return Fail("the font " + path + " is not scalable");
    return font;
}

bool FontFace::SetSize(int pixelSize) {
    if (pixelSize == currentSize) return true;
    if (FT_Set_Pixel_Sizes(AsFace(face), 0, static_cast<FT_UInt>(pixelSize)) != 0) return false;
    currentSize = pixelSize;
    return true;
}

bool FontFace::HasGlyph(char32_t codepoint) const { return FT_Get_Char_Index(AsFace(face), codepoint) != 0; }

int FontFace::Ascender(int pixelSize) {
    if (!SetSize(pixelSize)) return pixelSize;
    return static_cast<int>(AsFace(face)->size->metrics.ascender >> 6);
}

int FontFace::Descender(int pixelSize) {
    if (!SetSize(pixelSize)) return 0;
    return static_cast<int>(-(AsFace(face)->size->metrics.descender >> 6));
}

const Glyph& FontFace::GetGlyph(char32_t codepoint, int pixelSize) {
    auto key = std::make_pair(pixelSize, codepoint);
    if (auto found = glyphs.find(key); found != glyphs.end()) return found->second;
    Glyph glyph;
    FT_Face ftFace = AsFace(face);
    if (pixelSize > 0 && SetSize(pixelSize) &&
        FT_Load_Char(ftFace, codepoint, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) == 0) {
        FT_GlyphSlot slot = ftFace->glyph;
        const FT_Bitmap& bitmap = slot->bitmap;
        glyph.width = static_cast<int>(bitmap.width);
        glyph.height = static_cast<int>(bitmap.rows);
        glyph.left = slot->bitmap_left;
        glyph.top = slot->bitmap_top;
        glyph.advance = static_cast<int>(slot->advance.x >> 6);
        glyph.coverage.resize(static_cast<size_t>(glyph.width) * glyph.height);
        if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
            for (int row = 0; row < glyph.height; ++row)
                std::memcpy(glyph.coverage.data() + static_cast<size_t>(row) * glyph.width,
                            bitmap.buffer + static_cast<ptrdiff_t>(row) * bitmap.pitch,
                            static_cast<size_t>(glyph.width));
        }
    }
    return glyphs.emplace(key, std::move(glyph)).first->second;
}

std::vector<char32_t> DecodeUtf8(const std::string& text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        int extra = byte < 0x80 ? 0 : (byte >> 5) == 0x6 ? 1 : (byte >> 4) == 0xE ? 2 : (byte >> 3) == 0x1E ? 3 : -1;
        if (extra < 0 || i + static_cast<size_t>(extra) >= text.size()) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        char32_t point = extra == 0 ? byte : byte & (0x3F >> extra);
        bool broken = false;
        for (int k = 1; k <= extra; ++k) {
            auto next = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            if ((next & 0xC0) != 0x80) {
                broken = true;
                break;
            }
            point = (point << 6) | (next & 0x3F);
        }
        if (broken) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        out.push_back(point);
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

}  // namespace Platform
