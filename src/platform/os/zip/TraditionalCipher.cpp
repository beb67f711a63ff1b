#include "platform/os/zip/TraditionalCipher.h"

#include <array>

namespace Platform {
namespace {

constexpr std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? 0xedb88320u ^ (value >> 1) : value >> 1;
        table[i] = value;
    }
    return table;
}

constexpr std::array<uint32_t, 256> crcTable = MakeCrcTable();

inline void UpdateKeys(uint32_t& key0, uint32_t& key1, uint32_t& key2, uint8_t plain) {
    key0 = crcTable[(key0 ^ plain) & 0xff] ^ (key0 >> 8);
    key1 = (key1 + (key0 & 0xff)) * 134775813u + 1;
    key2 = crcTable[(key2 ^ (key1 >> 24)) & 0xff] ^ (key2 >> 8);
}

}  // namespace

TraditionalCipher::TraditionalCipher(std::string_view password) {
    for (char c : password) UpdateKeys(key0, key1, key2, static_cast<uint8_t>(c));
}

void TraditionalCipher::Decrypt(uint8_t* data, std::size_t size) {
    uint32_t k0 = key0, k1 = key1, k2 = key2;
    for (std::size_t i = 0; i < size; ++i) {
        const uint32_t temp = (k2 | 2) & 0xffff;
        const uint8_t plain = data[i] ^ static_cast<uint8_t>((temp * (temp ^ 1)) >> 8);
        data[i] = plain;
        UpdateKeys(k0, k1, k2, plain);
    }
    key0 = k0;
    key1 = k1;
    key2 = k2;
}

void TraditionalCipher::Encrypt(uint8_t* data, std::size_t size) {
    uint32_t k0 = key0, k1 = key1, k2 = key2;
    for (std::size_t i = 0; i < size; ++i) {
        const uint32_t temp = (k2 | 2) & 0xffff;
        const uint8_t plain = data[i];
        data[i] = plain ^ static_cast<uint8_t>((temp * (temp ^ 1)) >> 8);
        UpdateKeys(k0, k1, k2, plain);
    }
    key0 = k0;
    key1 = k1;
    key2 = k2;
}

}  // namespace Platform
