#include "TerminalText.h"

#include <cstdint>
#include <iterator>

namespace {

struct Range {
    char32_t first;
    char32_t last;
};

// East Asian Wide (W) and Fullwidth (F) blocks, coarsely: whole blocks
// rather than every assigned code point, which is what a status line needs.
constexpr Range WideRanges[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x2E80, 0x303E},   {0x3041, 0x33FF},
    {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},
    {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},
    {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

constexpr Range ZeroWidthRanges[] = {
    {0x0300, 0x036F}, {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
};

bool In(const Range* begin, const Range* end, char32_t code) {
    for (const Range* range = begin; range != end; ++range)
        if (code >= range->first && code <= range->last) return true;
    return false;
}

int Columns(char32_t code) {
    if (code < 0x20 || (code >= 0x7F && code < 0xA0)) return 0;
    if (In(std::begin(ZeroWidthRanges), std::end(ZeroWidthRanges), code)) return 0;
    if (In(std::begin(WideRanges), std::end(WideRanges), code)) return 2;
    return 1;
}

// Decodes the character at text[at]; returns its length in bytes (1 for a
// byte that does not start a valid sequence, decoded as itself).
size_t Decode(std::string_view text, size_t at, char32_t& code) {
    auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    uint8_t lead = byte(at);
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || at + length > text.size()) {
        code = lead;
        return 1;
    }
    code = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            code = lead;
            return 1;
        }
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    return length;
}

}  // namespace

int DisplayColumns(std::string_view text) {
    int columns = 0;
    for (size_t at = 0; at < text.size();) {
        char32_t code;
        at += Decode(text, at, code);
        columns += Columns(code);
    }
    return columns;
}

std::string FitToColumns(std::string_view text, int columns) {
    if (DisplayColumns(text) <= columns) return std::string(text);
    if (columns <= 0) return {};
    // Room for the ellipsis, which takes one column.
    int room = columns - 1;
    int used = 0;
    size_t at = 0;
    while (at < text.size()) {
        char32_t code;
        size_t length = Decode(text, at, code);
        int width = Columns(code);
        if (used + width > room) break;
        used += width;
        at += length;
    }
    return std::string(text.substr(0, at)) + "…";
}
