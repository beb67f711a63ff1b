#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/base/Result.h"
#include "platform/os/crypto/EvpDigest.h"

namespace Platform {

// An incremental MD5 digest (RFC 1321) over OpenSSL's EVP interface.
// One object per digest; not shared between threads. A failure of OpenSSL
// is kept by Update and returned by Finish.
class Md5 {
public:
    using Digest = std::array<uint8_t, 16>;

    Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;

    void Update(const void* data, std::size_t size);
    // Ends the digest; the object is ready for a new one afterwards.
    Result<Digest> Finish();
    // Finish, in hexadecimal.
    Result<std::string> FinishHex();

    // Each byte as two lowercase hexadecimal digits, no separators.
    static std::string ToHex(const Digest& digest);

private:
    EvpDigest digest;
};

}  // namespace Platform
