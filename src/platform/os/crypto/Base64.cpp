#include "platform/os/crypto/Base64.h"

namespace Platform::Base64 {

namespace {

constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int ValueOf(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string Encode(std::string_view bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t at = 0;
    for (; at + 3 <= bytes.size(); at += 3) {
        uint32_t group = (uint32_t(uint8_t(bytes[at])) << 16) | (uint32_t(uint8_t(bytes[at + 1])) << 8) |
                         uint32_t(uint8_t(bytes[at + 2]));
        text.push_back(Alphabet[(group >> 18) & 63]);
        text.push_back(Alphabet[(group >> 12) & 63]);
        text.push_back(Alphabet[(group >> 6) & 63]);
        text.push_back(Alphabet[group & 63]);
    }
    std::size_t left = bytes.size() - at;
    if (left == 1) {
        uint32_t group = uint32_t(uint8_t(bytes[at])) << 16;
        text.push_back(Alphabet[(group >> 18) & 63]);
        text.push_back(Alphabet[(group >> 12) & 63]);
        text += "==";
    } else if (left == 2) {
        uint32_t group = (uint32_t(uint8_t(bytes[at])) << 16) | (uint32_t(uint8_t(bytes[at + 1])) << 8);
        text.push_back(Alphabet[(group >> 18) & 63]);
        text.push_back(Alphabet[(group >> 12) & 63]);
        text.push_back(Alphabet[(group >> 6) & 63]);
        text.push_back('=');
    }
    return text;
}

std::string Encode(const std::vector<uint8_t>& bytes) {
    return Encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<std::string> Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t at = 0; at < text.size(); at += 4) {
        const bool last = at + 4 == text.size();
        int values[4];
        int padding = 0;
        for (int i = 0; i < 4; ++i) {
            char c = text[at + static_cast<std::size_t>(i)];
            if (c == '=' && last && i >= 2) {
                ++padding;
                values[i] = 0;
                continue;
            }
            if (padding > 0) return std::nullopt;  // data after padding
            values[i] = ValueOf(c);
            if (values[i] < 0) return std::nullopt;
        }
        uint32_t group = (uint32_t(values[0]) << 18) | (uint32_t(values[1]) << 12) | (uint32_t(values[2]) << 6) |
                         uint32_t(values[3]);
        bytes.push_back(static_cast<char>((group >> 16) & 0xff));
        if (padding < 2) bytes.push_back(static_cast<char>((group >> 8) & 0xff));
        if (padding < 1) bytes.push_back(static_cast<char>(group & 0xff));
        // The bits the padding hides must be zero.
        if (padding == 2 && (group & 0xffff) != 0) return std::nullopt;
        if (padding == 1 && (group & 0xff) != 0) return std::nullopt;
    }
    return bytes;
}

}  // namespace Platform::Base64
