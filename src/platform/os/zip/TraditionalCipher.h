#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

namespace Platform {

// The zip format's traditional (PKWARE) stream cipher.
//
// libzip decrypts this format one byte per call through its source layers;
// this loop keeps the three keys in registers and runs about twice as fast,
// which is most of the cost of unpacking a password-protected pack. The
// format is weak; it only keeps casual readers out of the packs.
class TraditionalCipher {
public:
    static constexpr std::size_t HeaderSize = 12;

    explicit TraditionalCipher(std::string_view password);

    // Decrypts in place and advances the keys.
    void Decrypt(uint8_t* data, std::size_t size);
    // Encrypts in place and advances the keys: the inverse of Decrypt from
    // the same keys.
    void Encrypt(uint8_t* data, std::size_t size);

    // One stream of DecryptSideBySide: its keys and its bytes.
    struct Stream {
        TraditionalCipher* cipher;
        uint8_t* data;
        std::size_t size;
    };
    // Decrypts each stream in place and advances its keys, as its own
    // Decrypt would, several streams side by side on this thread. Each
    // stream is one serial chain (a byte's keys depend on the byte before),
    // which leaves most of a core idle; four chains interleaved keep it
    // busy and decrypt about three times the bytes in the same time.
    static void DecryptSideBySide(std::span<const Stream> streams);

private:
    // Decrypts size bytes of each lane's stream, the lanes interleaved.
    template <std::size_t... Lane>
    static void DecryptLanes(TraditionalCipher* const* ciphers, uint8_t* const* data, std::size_t size,
                             std::index_sequence<Lane...>);

    uint32_t key0 = 0x12345678;
    uint32_t key1 = 0x23456789;
    uint32_t key2 = 0x34567890;
};

}  // namespace Platform
