/*
 * Runs the zip format's traditional cipher: three keys start from fixed values, take in the
 * password, and then change with each plain byte. Because the keys depend on all bytes before, a
 * stream must be processed in order, starting with its header, and without gaps. Decryption of one
 * stream and of several goes through the same lane loop, which works on local copies of the keys
 * and stores them back at the end.
 */
#include "platform/os/zip/TraditionalCipher.h"

#include <algorithm>
#include <array>

namespace Platform {
namespace {

constexpr std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t value = i;
        // One step for each bit of the index: 128 shifts down to 1 in seven steps, and the eighth
        // turns it into 0xedb88320, so table[128] is the polynomial itself.
        for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? 0xedb88320u ^ (value >> 1) : value >> 1;
        table[i] = value;
    }
    return table;
}

constexpr std::array<uint32_t, 256> crcTable = MakeCrcTable();

inline void UpdateKeys(uint32_t& key0, uint32_t& key1, uint32_t& key2, uint8_t plain) {
    key0 = crcTable[(key0 ^ plain) & 0xff] ^ (key0 >> 8);
    // The order matters: key1 takes the new key0, and key2 below takes the new key1.
    key1 = (key1 + (key0 & 0xff)) * 134775813u + 1;
    key2 = crcTable[(key2 ^ (key1 >> 24)) & 0xff] ^ (key2 >> 8);
}

// Decrypts one byte in place with the keys k0, k1, k2.
inline void DecryptByte(uint32_t& k0, uint32_t& k1, uint32_t& k2, uint8_t& byte) {
    const uint32_t temp = (k2 | 2) & 0xffff;
    // temp is at most 0xffff, so the product fits in 32 bits without overflow.
    const uint8_t plain = byte ^ static_cast<uint8_t>((temp * (temp ^ 1)) >> 8);
    byte = plain;
    UpdateKeys(k0, k1, k2, plain);
}

// The most streams DecryptSideBySide interleaves: four chains fill the core
// (five or six add under a tenth, and spill registers).
constexpr std::size_t Lanes = 4;

}  // namespace

// The lanes' steps interleave in one loop, with the keys in registers.
template <std::size_t... Lane>
void TraditionalCipher::DecryptLanes(TraditionalCipher* const* ciphers, uint8_t* const* data, std::size_t size,
                                     std::index_sequence<Lane...>) {
    uint32_t k0[] = {ciphers[Lane]->key0...};
    uint32_t k1[] = {ciphers[Lane]->key1...};
    uint32_t k2[] = {ciphers[Lane]->key2...};
    uint8_t* bytes[] = {data[Lane]...};
    // The fold decrypts byte i of each lane before any lane moves on to byte i + 1.
    for (std::size_t i = 0; i < size; ++i) (DecryptByte(k0[Lane], k1[Lane], k2[Lane], bytes[Lane][i]), ...);
    ((ciphers[Lane]->key0 = k0[Lane], ciphers[Lane]->key1 = k1[Lane], ciphers[Lane]->key2 = k2[Lane]), ...);
}

TraditionalCipher::TraditionalCipher(std::string_view password) {
    for (char c : password) UpdateKeys(key0, key1, key2, static_cast<uint8_t>(c));
}

void TraditionalCipher::Decrypt(uint8_t* data, std::size_t size) {
    TraditionalCipher* self = this;
    DecryptLanes(&self, &data, size, std::make_index_sequence<1>());
}

void TraditionalCipher::DecryptSideBySide(std::span<const Stream> streams) {
    // The lanes hold the streams being decrypted; a lane whose stream ends
    // takes the next one, and each round runs the lanes' shortest rest.
    TraditionalCipher* ciphers[Lanes];
    uint8_t* data[Lanes];
    std::size_t left[Lanes];
    std::size_t busy = 0, taken = 0;
    for (;;) {
        while (busy < Lanes && taken < streams.size()) {
            const Stream& stream = streams[taken++];
            // An empty stream takes no lane, so each round advances by at least one byte.
            if (stream.size == 0) continue;
            ciphers[busy] = stream.cipher;
            data[busy] = stream.data;
            left[busy] = stream.size;
            ++busy;
        }
        if (busy == 0) return;
        // With 100, 40 and 70 bytes left, this round runs 40 in each lane; 60 and 30 remain, moved
        // down into lanes 0 and 1.
        const std::size_t size = *std::min_element(left, left + busy);
        switch (busy) {
            case 1: DecryptLanes(ciphers, data, size, std::make_index_sequence<1>()); break;
            case 2: DecryptLanes(ciphers, data, size, std::make_index_sequence<2>()); break;
            case 3: DecryptLanes(ciphers, data, size, std::make_index_sequence<3>()); break;
            default: DecryptLanes(ciphers, data, size, std::make_index_sequence<4>()); break;
        }
        std::size_t kept = 0;
        for (std::size_t lane = 0; lane < busy; ++lane) {
            if (left[lane] == size) continue;
            ciphers[kept] = ciphers[lane];
            data[kept] = data[lane] + size;
            left[kept] = left[lane] - size;
            ++kept;
        }
        busy = kept;
    }
}

void TraditionalCipher::Encrypt(uint8_t* data, std::size_t size) {
    uint32_t k0 = key0, k1 = key1, k2 = key2;
    for (std::size_t i = 0; i < size; ++i) {
        const uint32_t temp = (k2 | 2) & 0xffff;
        // Kept before the byte is overwritten, since the keys advance with the plain byte, as in
        // decryption.
        const uint8_t plain = data[i];
        data[i] = plain ^ static_cast<uint8_t>((temp * (temp ^ 1)) >> 8);
        UpdateKeys(k0, k1, k2, plain);
    }
    key0 = k0;
    key1 = k1;
    key2 = k2;
}

}  // namespace Platform
