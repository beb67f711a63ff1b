#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Result.h"
#include "platform/os/crypto/EvpDigest.h"

namespace Platform {

// An incremental SHA-256 digest (FIPS 180-4) over OpenSSL's EVP interface.
// One object per digest; not shared between threads without a lock of the
// caller's (a download's writer thread feeds it, the main thread reads it
// after the writer has stopped). A failure of OpenSSL is kept by Update and
// returned by Finish.
class Sha256 {
public:
    using Digest = std::array<uint8_t, 32>;

    Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Update(const void* data, std::size_t size);
    // Ends the digest; the object is ready for a new one afterwards.
    Result<Digest> Finish();
    // Finish, in hexadecimal.
    Result<std::string> FinishHex();
    // Drops what was fed so far and starts a new digest.
    void Reset();

    // Each byte as two lowercase hexadecimal digits, no separators.
    static std::string ToHex(const Digest& digest);
    // The digest of a whole text, in hexadecimal.
    static Result<std::string> HexOf(std::string_view bytes);
    // The digest of the first `length` bytes of a file (all of it when
    // length is none), read in blocks; a failure when the file cannot be
    // read that far.
    static Result<std::string> HexOfFile(const std::string& path, std::optional<int64_t> length = std::nullopt);
    // Feeds the first `length` bytes of a file (all of it when length is
    // none) into this digest, read in blocks; false when the file cannot be
    // read that far (the digest then holds a part).
    bool UpdateFromFile(const std::string& path, std::optional<int64_t> length);

private:
    EvpDigest digest;
};

}  // namespace Platform
