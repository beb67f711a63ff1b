#pragma once

// Reading the few HTTP header values the archive job relies on.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Framework::Inner::HttpFields {

// A whole decimal signed 64-bit number, surrounding blanks allowed.
std::optional<int64_t> ParseDecimal(std::string_view text);

// "bytes START-END/TOTAL": the start, and the total (-1 for "*").
struct ContentRange {
    int64_t start = -1;
    int64_t total = -1;
};
std::optional<ContentRange> ParseContentRange(std::string_view text);

// Case-insensitive lookup; the last header of that name counts.
std::optional<std::string_view> Find(const std::vector<std::pair<std::string, std::string>>& headers,
                                     std::string_view name);

}  // namespace Framework::Inner::HttpFields
