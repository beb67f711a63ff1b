#pragma once

// The few HTTP header rules the download jobs rely on, in one place: the
// Range asked, the Content-Range answered, and the validator that guards a
// range against a file that changed (If-Range).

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

// The Range header's value for the bytes first..last, or from first to the
// end when last is none: "bytes=FIRST-LAST", "bytes=FIRST-".
std::string RangeValue(uint64_t first, std::optional<uint64_t> last = std::nullopt);

// Whether an answer to a Range request for bytes from `first` of a file of
// `total` bytes is exactly that: a Content-Range starting there, stating
// that total.
bool AnswersRange(const std::vector<std::pair<std::string, std::string>>& headers, uint64_t first, uint64_t total);

// What identifies the remote file an answer came from: its ETag, else its
// Last-Modified date, else none. A weak ETag ("W/...") cannot guard a
// range: Refused passes over it to Last-Modified; Compared keeps it, for a
// job that only compares the validators of its own answers.
enum class WeakTags { Refused, Compared };
std::string ValidatorOf(const std::vector<std::pair<std::string, std::string>>& headers, WeakTags weakTags);

// Whether a validator may be sent as If-Range: not empty and not a weak
// ETag. With it, a file that changed is answered whole rather than as a
// slice of another.
bool UsableAsIfRange(std::string_view validator);

}  // namespace Framework::Inner::HttpFields
