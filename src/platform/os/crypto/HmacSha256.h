#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/base/Result.h"

namespace Platform {

// HMAC-SHA-256 (RFC 2104) over OpenSSL's EVP_MAC interface: a digest that
// only a holder of the key can compute. Plain function; any thread.
using HmacSha256Digest = std::array<uint8_t, 32>;

// Fails only when OpenSSL cannot run the MAC.
Result<HmacSha256Digest> HmacSha256(std::string_view key, std::string_view message);

}  // namespace Platform
