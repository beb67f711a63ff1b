/*
 * Turns numbers and composite patterns into text. FormatArgs copies literal text and passes each
 * placeholder's pattern to the chosen argument, whose ToString decides by the stored type. Numbers
 * with a pattern go to FormatNumber, which rewrites the F, N and D forms as digit patterns so that
 * FormatCustom does all the pattern rounding. A pattern of no known form falls back to the
 * shortest double text.
 */
#include "platform/base/Format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace Platform {
namespace {

template <typename T>
std::string Shortest(T value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "∞" : "-∞";
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, end);
    // Write plain decimals up to the size where a phone's runtime switches
    // to exponent form.
    if (text.find('e') != std::string::npos) {
        double magnitude = std::fabs(static_cast<double>(value));
        // The lower bound is included and the upper one is not: a double of 1e-5 becomes
        // "0.00001", while 1e15 stays "1e+15".
        if (magnitude >= 1e-5 && magnitude < 1e15) {
            auto [end2, ec2] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
            text.assign(buffer, end2);
        }
    }
    // to_chars keeps the sign of negative zero; it is dropped here.
    if (text == "-0") text = "0";
    return text;
}

// Pattern of '0' and '#' digits with an optional '.'.
bool IsCustomPattern(std::string_view pattern) {
    for (char c : pattern)
        if (c != '0' && c != '#' && c != '.' && c != ',') return false;
    return !pattern.empty();
}

// Each '0' demands a digit, while a '#' after the point allows one. With "00.0#", 3.14159 becomes
// "03.14" and 2.5 becomes "02.5".
std::string FormatCustom(double value, std::string_view pattern) {
    size_t dot = pattern.find('.');
    std::string_view integerPart = pattern.substr(0, dot);
    std::string_view decimalPart = dot == std::string_view::npos ? std::string_view{} : pattern.substr(dot + 1);
    int minInteger = 0;
    for (char c : integerPart)
        if (c == '0') ++minInteger;
    int minDecimals = 0, maxDecimals = 0;
    for (char c : decimalPart) {
        if (c == '0') ++minDecimals, ++maxDecimals;
        if (c == '#') ++maxDecimals;
    }
    bool negative = value < 0;
    double magnitude = std::fabs(value);
    // Round half away from zero at the last decimal shown.
    double scale = std::pow(10.0, maxDecimals);
    // The 1e-9 lifts halves that binary storage puts just below the mark: 1.005 * 100 is slightly
    // under 100.5, yet still gives 1.01. Working on the magnitude makes -2.5 round to -3.
    double rounded = std::floor(magnitude * scale + 0.5 + 1e-9) / scale;
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%.*f", maxDecimals, rounded);
    std::string text(buffer);
    std::string integerDigits = text.substr(0, text.find('.'));
    std::string decimals = maxDecimals > 0 ? text.substr(text.find('.') + 1) : std::string{};
    // Only the zeros that '#' allowed are dropped: 2.5 with "0.0##" is first "2.500", then "2.5".
    while (static_cast<int>(decimals.size()) > minDecimals && !decimals.empty() && decimals.back() == '0')
        decimals.pop_back();
    // With no '0' before the point a lone zero goes, so 0.5 with "#.##" is ".5". Zero itself would
    // leave nothing, which the empty check below turns into "0".
    if (integerDigits == "0" && minInteger == 0) integerDigits.clear();
    while (static_cast<int>(integerDigits.size()) < minInteger) integerDigits.insert(0, "0");
    std::string result = integerDigits;
    if (!decimals.empty()) result += "." + decimals;
    if (result.empty()) result = "0";
    // Tested after rounding, so -0.001 with "0.00" gives "0.00" without a sign.
    bool allZero = result.find_first_not_of("0.") == std::string::npos;
    if (negative && !allZero) result.insert(0, "-");
    return result;
}

}  // namespace

std::string ShortestFloat(float value) { return Shortest(value); }
std::string ShortestDouble(double value) { return Shortest(value); }

std::string FormatNumber(double value, std::string_view pattern) {
    if (IsCustomPattern(pattern)) return FormatCustom(value, pattern);
    if (pattern.size() >= 1) {
        char kind = pattern[0];
        // -1 means that no usable count was given: F and N then show two decimals, and D at least
        // one digit.
        int digits = -1;
        if (pattern.size() > 1) {
            int parsed = 0;
            auto [ptr, ec] = std::from_chars(pattern.data() + 1, pattern.data() + pattern.size(), parsed);
            // The number must reach the end of the pattern, so "F2x" counts as plain "F".
            if (ec == std::errc() && ptr == pattern.data() + pattern.size()) digits = parsed;
        }
        if (kind == 'F' || kind == 'f' || kind == 'N' || kind == 'n') {
            std::string decimals = "0." + std::string(digits < 0 ? 2 : digits, '0');
            if (digits == 0) decimals = "0";
            return FormatCustom(value, decimals);
        }
        if (kind == 'D' || kind == 'd') {
            // The pattern has no decimals, so D rounds to a whole number and pads with zeros: 7
            // with "D3" is "007".
            return FormatCustom(value, std::string(digits < 0 ? 1 : digits, '0'));
        }
    }
    return ShortestDouble(value);
}

std::string FormatArg::ToString(std::string_view pattern) const {
    return std::visit(
        [&](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                return v;
            } else if constexpr (std::is_same_v<T, bool>) {
                return v ? "True" : "False";
            } else if constexpr (std::is_same_v<T, float>) {
                return pattern.empty() ? ShortestFloat(v) : FormatNumber(v, pattern);
            } else if constexpr (std::is_same_v<T, double>) {
                return pattern.empty() ? ShortestDouble(v) : FormatNumber(v, pattern);
            } else {
                // Without a pattern integers are written exactly; with one they pass through
                // double, which holds every whole number up to 2^53.
                if (pattern.empty()) return std::to_string(v);
                return FormatNumber(static_cast<double>(v), pattern);
            }
        },
        value);
}

// Scans the pattern once. Argument text goes straight to the output and is not scanned, so braces
// inside an argument stay as they are.
std::string FormatArgs(std::string_view pattern, const FormatArg* args, size_t count) {
    std::string out;
    out.reserve(pattern.size() + 16);
    for (size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        // Doubled braces must be tested before placeholders, so that "{{0}}" yields "{0}" and not
        // the first argument.
        if (c == '{' && i + 1 < pattern.size() && pattern[i + 1] == '{') {
            out += '{';
            ++i;
            continue;
        }
        if (c == '}' && i + 1 < pattern.size() && pattern[i + 1] == '}') {
            out += '}';
            ++i;
            continue;
        }
        if (c == '{') {
            size_t close = pattern.find('}', i);
            // A brace that is never closed ends the scan, with the rest copied as it stands.
            if (close == std::string_view::npos) {
                out.append(pattern.substr(i));
                break;
            }
            std::string_view placeholder = pattern.substr(i + 1, close - i - 1);
            // The index ends at ':' or ',', so "{1,8:0.0}" takes argument 1 with the pattern
            // "0.0".
            std::string_view indexText = placeholder.substr(0, placeholder.find_first_of(":,"));
            std::string_view numberPattern;
            if (size_t colon = placeholder.find(':'); colon != std::string_view::npos)
                numberPattern = placeholder.substr(colon + 1);
            size_t index = 0;
            auto [ptr, ec] = std::from_chars(indexText.data(), indexText.data() + indexText.size(), index);
            // The whole index text must parse, so "{}" and "{name}" are copied with their braces,
            // just like an index that is too high.
            if (ec != std::errc() || ptr != indexText.data() + indexText.size() || index >= count) {
                out.append(pattern.substr(i, close - i + 1));
            } else {
                out += args[index].ToString(numberPattern);
            }
            // Lands on the closing brace; the loop's own step then moves past it.
            i = close;
            continue;
        }
        out += c;
    }
    return out;
}

}  // namespace Platform
