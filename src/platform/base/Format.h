#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace Platform {

// One argument of composite formatting. Numbers keep their kind so that a
// 32-bit float prints the way a float does ("1.5", "0.3"), not as a double.
class FormatArg {
public:
    FormatArg(std::string_view value) : value(std::string(value)) {}
    FormatArg(const std::string& value) : value(value) {}
    FormatArg(const char* value) : value(std::string(value ? value : "")) {}
    FormatArg(bool value) : value(value) {}
    FormatArg(int value) : value(static_cast<int64_t>(value)) {}
    FormatArg(long value) : value(static_cast<int64_t>(value)) {}
    FormatArg(long long value) : value(static_cast<int64_t>(value)) {}
    FormatArg(unsigned value) : value(static_cast<uint64_t>(value)) {}
    FormatArg(unsigned long value) : value(static_cast<uint64_t>(value)) {}
    FormatArg(unsigned long long value) : value(static_cast<uint64_t>(value)) {}
    FormatArg(float value) : value(value) {}
    FormatArg(double value) : value(value) {}

    // The argument written with a format pattern such as "0.00", "00.0" or
    // "F2"; an empty pattern gives its plain form.
    std::string ToString(std::string_view pattern = {}) const;

private:
    std::variant<std::string, bool, int64_t, uint64_t, float, double> value;
};

// Composite formatting: "{0}" is the first argument, "{2:0.00}" the third
// with two decimals, "{{" and "}}" are single braces. A placeholder whose index
// has no argument is written as it stands.
std::string FormatArgs(std::string_view pattern, const FormatArg* args, size_t count);

template <typename... Args>
std::string Format(std::string_view pattern, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return FormatArgs(pattern, nullptr, 0);
    } else {
        const FormatArg list[] = {FormatArg(args)...};
        return FormatArgs(pattern, list, sizeof...(Args));
    }
}

// A number written with a custom numeric pattern of '0', '#' and one '.'
// ("00.0": at least two integer digits and one decimal), or the standard
// "F<n>"/"N<n>"/"D<n>" forms. Rounds half away from zero.
std::string FormatNumber(double value, std::string_view pattern);

// Shortest text that reads back as the same float or double.
std::string ShortestFloat(float value);
std::string ShortestDouble(double value);

}  // namespace Platform
