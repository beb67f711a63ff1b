/*
 * Parses and builds the header text of ranged downloads. AnswersRange looks up Content-Range with
 * Find, parses it with ParseContentRange and compares start and total, while ValidatorOf picks the
 * string that UsableAsIfRange can then judge. Malformed numbers and fields come back as nullopt
 * rather than as a partial value.
 */
#include "download/HttpFields.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace Framework::Inner::HttpFields {

namespace {

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because this form of std::equal reads b for as long as a lasts.
    // The unsigned char casts keep bytes above 127 from reaching std::tolower as negative values,
    // which would be undefined behaviour.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::optional<int64_t> ParseDecimal(std::string_view text) {
    text = Trim(text);
    if (text.empty()) return std::nullopt;
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Overflow sets ec, and leftover text leaves end short of the last character: "12a" stops
    // after 2 characters and is rejected.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<ContentRange> ParseContentRange(std::string_view text) {
    text = Trim(text);
    constexpr std::string_view unit = "bytes";
    if (text.substr(0, unit.size()) != unit) return std::nullopt;
    text.remove_prefix(unit.size());
    while (!text.empty() && (text.front() == ' ' || text.front() == '=')) text.remove_prefix(1);
    size_t dash = text.find('-');
    size_t slash = text.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
    auto start = ParseDecimal(text.substr(0, dash));
    if (!start) return std::nullopt;
    ContentRange range;
    range.start = *start;
    std::string_view totalText = Trim(text.substr(slash + 1));
    if (totalText != "*") {
        auto parsed = ParseDecimal(totalText);
        if (!parsed) return std::nullopt;
        range.total = *parsed;
    }
    return range;
}

std::optional<std::string_view> Find(const std::vector<std::pair<std::string, std::string>>& headers,
                                     std::string_view name) {
    // The view returned points into headers, so it is valid only while that vector is unchanged.
    for (auto it = headers.rbegin(); it != headers.rend(); ++it)
        if (EqualsIgnoreCase(it->first, name)) return std::string_view(it->second);
    return std::nullopt;
}

std::string RangeValue(uint64_t first, std::optional<uint64_t> last) {
    return "bytes=" + std::to_string(first) + "-" + (last ? std::to_string(*last) : std::string());
}

bool AnswersRange(const std::vector<std::pair<std::string, std::string>>& headers, uint64_t first, uint64_t total) {
    std::optional<ContentRange> answered;
    if (auto text = Find(headers, "Content-Range")) answered = ParseContentRange(*text);
    // An unknown total, "*", is held as -1 and so does not match a real size.
    return answered && answered->start == static_cast<int64_t>(first) && answered->total == static_cast<int64_t>(total);
}

std::string ValidatorOf(const std::vector<std::pair<std::string, std::string>>& headers, WeakTags weakTags) {
    if (auto tag = Find(headers, "ETag");
        tag && !tag->empty() && (weakTags == WeakTags::Compared || !tag->starts_with("W/")))
        return std::string(*tag);
    if (auto modified = Find(headers, "Last-Modified"); modified && !modified->empty()) return std::string(*modified);
    return {};
}

bool UsableAsIfRange(std::string_view validator) { return !validator.empty() && !validator.starts_with("W/"); }

}  // namespace Framework::Inner::HttpFields
