#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Platform::Base64 {

// Standard base64 (RFC 4648, section 4) with "=" padding, no line breaks.
std::string Encode(std::string_view bytes);
std::string Encode(const std::vector<uint8_t>& bytes);

// Strict decoding: the standard alphabet, padded to a multiple of four, no
// spaces or line breaks, and no bits set past the data. Anything else gives
// none, so that one text has exactly one meaning.
std::optional<std::string> Decode(std::string_view text);

}  // namespace Platform::Base64
