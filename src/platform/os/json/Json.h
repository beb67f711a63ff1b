#pragma once

// The engine's record serialiser.
//
// A record is a struct with public fields. It declares its fields once, in
// declaration order, right after its definition and in its own namespace:
//
//     struct State {
//         int32_t code = 0;
//         std::string msg;
//     };
//     LAUNCHER_JSON_RECORD(State, code, msg)
//
// Output writes every declared field, under its own name, in that order,
// compact or indented. Texts are written as UTF-8 as they are (no \u escapes
// for non-ASCII); 64-bit integers are written exactly.
//
// Parsing is strict about types and lenient about presence:
//  - a key that is absent keeps the field's default value;
//  - a key that is not a field is ignored;
//  - a value of the wrong JSON type (a string for a number, a fraction or an
//    out-of-range number for an integer, null for a text, ...) makes the
//    whole text give no record;
//  - a text that is not JSON, or whose top level is not an object, gives no
//    record;
//  - a record that declares `bool LauncherJsonValidateRecord(const Type&)`
//    in its namespace gives no record when that returns false (names that
//    must be safe as paths, for example).
//
// Supported field types: std::string, bool, the signed and unsigned integer
// types, float and double, std::vector of any supported type, std::optional
// of any supported type (absent or null gives none), std::map from
// std::string to any supported type (a JSON object), Value itself (any JSON
// value, kept as it is) and other records.
//
// Nothing here keeps state; every function may be called from any thread.

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace Platform::Json {

// The JSON value type: an object keeps its keys in insertion order.
using Value = nlohmann::ordered_json;

enum class Layout { Compact, Indented };

// True for types declared with LAUNCHER_JSON_RECORD.
template <typename T>
concept Record = requires(Value& out, const Value& in, const T& record, T& target) {
    LauncherJsonWriteRecord(out, record);
    { LauncherJsonReadRecord(in, target) } -> std::same_as<bool>;
};

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsTextMap : std::false_type {};
template <typename T>
struct IsTextMap<std::map<std::string, T>> : std::true_type {};

// Field conversion, one value at a time. ReadValue returns false when the
// JSON value does not have the type of the field; the field may then hold a
// partly read value and the caller discards the record.
template <typename T>
void WriteValue(Value& out, const T& value);
template <typename T>
bool ReadValue(const Value& in, T& value);

template <typename T>
void WriteValue(Value& out, const T& value) {
    if constexpr (std::is_same_v<T, Value>) {
        out = value;
    } else if constexpr (IsTextMap<T>::value) {
        out = Value::object();
        for (const auto& [key, item] : value) {
            Value element;
            WriteValue(element, item);
            out[key] = std::move(element);
        }
    } else if constexpr (Record<T>) {
        LauncherJsonWriteRecord(out, value);
    } else if constexpr (IsVector<T>::value) {
        out = Value::array();
        for (const auto& item : value) {
            Value element;
            WriteValue(element, item);
            out.push_back(std::move(element));
        }
    } else if constexpr (IsOptional<T>::value) {
        if (value) {
            WriteValue(out, *value);
        } else {
            out = nullptr;
        }
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_arithmetic_v<T>) {
        out = value;
    } else {
        static_assert(sizeof(T) == 0, "field type not supported by the record serialiser");
    }
}

template <typename T>
bool ReadValue(const Value& in, T& value) {
    if constexpr (std::is_same_v<T, Value>) {
        value = in;
        return true;
    } else if constexpr (IsTextMap<T>::value) {
        if (!in.is_object()) return false;
        T items;
        for (const auto& [key, element] : in.items()) {
            typename T::mapped_type item{};
            if (!ReadValue(element, item)) return false;
            items.emplace(key, std::move(item));
        }
        value = std::move(items);
        return true;
    } else if constexpr (Record<T>) {
        if (!LauncherJsonReadRecord(in, value)) return false;
        // A record may add its own checks of what it read (found by ADL).
        if constexpr (requires {
                          { LauncherJsonValidateRecord(value) } -> std::same_as<bool>;
                      }) {
            return LauncherJsonValidateRecord(value);
        }
        return true;
    } else if constexpr (IsVector<T>::value) {
        if (!in.is_array()) return false;
        T items;
        items.reserve(in.size());
        for (const auto& element : in) {
            typename T::value_type item{};
            if (!ReadValue(element, item)) return false;
            items.push_back(std::move(item));
        }
        value = std::move(items);
        return true;
    } else if constexpr (IsOptional<T>::value) {
        if (in.is_null()) {
            value.reset();
            return true;
        }
        typename T::value_type inner{};
        if (!ReadValue(in, inner)) return false;
        value = std::move(inner);
        return true;
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!in.is_string()) return false;
        value = in.template get_ref<const std::string&>();
        return true;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!in.is_boolean()) return false;
        value = in.template get<bool>();
        return true;
    } else if constexpr (std::is_integral_v<T>) {
        // Only JSON integers that fit the field exactly; 3.0 or 1e3 is not an
        // integer here.
        if (in.is_number_unsigned()) {
            auto number = in.template get<uint64_t>();
            if (number > static_cast<uint64_t>(std::numeric_limits<T>::max())) return false;
            value = static_cast<T>(number);
            return true;
        }
        if (in.is_number_integer()) {
            auto number = in.template get<int64_t>();
            if constexpr (std::is_unsigned_v<T>) {
                if (number < 0) return false;
                if (static_cast<uint64_t>(number) > static_cast<uint64_t>(std::numeric_limits<T>::max())) return false;
            } else {
                if (number < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
                    number > static_cast<int64_t>(std::numeric_limits<T>::max()))
                    return false;
            }
            value = static_cast<T>(number);
            return true;
        }
        return false;
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!in.is_number()) return false;
        value = in.template get<T>();
        return true;
    } else {
        static_assert(sizeof(T) == 0, "field type not supported by the record serialiser");
    }
}

// Reads one field of an object: absent keeps the default.
template <typename T>
bool ReadField(const Value& object, const char* key, T& field) {
    auto it = object.find(key);
    if (it == object.end()) return true;
    return ReadValue(*it, field);
}

template <typename T>
void WriteField(Value& object, const char* key, const T& field) {
    Value element;
    WriteValue(element, field);
    object[key] = std::move(element);
}

// Serialises a value as JSON text (indented: four spaces a level, one key a
// line). Invalid UTF-8 in a text is replaced by U+FFFD rather than failing
// the whole output.
std::string Dump(const Value& value, Layout layout = Layout::Compact);

// Parses JSON text; none when it is not JSON.
std::optional<Value> Parse(std::string_view text);

template <typename T>
Value ToValue(const T& record) {
    Value out;
    WriteValue(out, record);
    return out;
}

template <typename T>
std::string ToJson(const T& record, Layout layout = Layout::Compact) {
    return Dump(ToValue(record), layout);
}

// The declared field names of a record, in order.
template <Record T>
std::vector<std::string_view> FieldNames() {
    return LauncherJsonFieldNames(static_cast<const T*>(nullptr));
}

template <typename T>
std::optional<T> FromValue(const Value& value) {
    T record{};
    if (!ReadValue(value, record)) return std::nullopt;
    return record;
}

// The record a text holds, or none (see the rules at the top).
template <typename T>
std::optional<T> FromJson(std::string_view text) {
    auto value = Parse(text);
    if (!value) return std::nullopt;
    return FromValue<T>(*value);
}

}  // namespace Platform::Json

// Internal: a for-each over macro arguments (up to 64 fields).
#define LAUNCHER_JSON_PARENS ()
#define LAUNCHER_JSON_EXPAND(...) LAUNCHER_JSON_EXPAND3(LAUNCHER_JSON_EXPAND3(LAUNCHER_JSON_EXPAND3(__VA_ARGS__)))
#define LAUNCHER_JSON_EXPAND3(...) LAUNCHER_JSON_EXPAND2(LAUNCHER_JSON_EXPAND2(LAUNCHER_JSON_EXPAND2(__VA_ARGS__)))
#define LAUNCHER_JSON_EXPAND2(...) LAUNCHER_JSON_EXPAND1(LAUNCHER_JSON_EXPAND1(LAUNCHER_JSON_EXPAND1(__VA_ARGS__)))
#define LAUNCHER_JSON_EXPAND1(...) __VA_ARGS__
#define LAUNCHER_JSON_FOR_EACH(macro, ...) \
    __VA_OPT__(LAUNCHER_JSON_EXPAND(LAUNCHER_JSON_FOR_EACH_HELPER(macro, __VA_ARGS__)))
#define LAUNCHER_JSON_FOR_EACH_HELPER(macro, first, ...) \
    macro(first) __VA_OPT__(LAUNCHER_JSON_FOR_EACH_AGAIN LAUNCHER_JSON_PARENS(macro, __VA_ARGS__))
#define LAUNCHER_JSON_FOR_EACH_AGAIN() LAUNCHER_JSON_FOR_EACH_HELPER

#define LAUNCHER_JSON_WRITE_ONE(field) ::Platform::Json::WriteField(out, #field, record.field);
#define LAUNCHER_JSON_READ_ONE(field) \
    if (!::Platform::Json::ReadField(in, #field, record.field)) return false;
#define LAUNCHER_JSON_NAME_ONE(field) #field,

// Declares the serialised fields of a record, in output order. Use it at
// namespace scope, in the record's namespace, after the record's definition.
#define LAUNCHER_JSON_RECORD(Type, ...) \
    [[maybe_unused]] inline void LauncherJsonWriteRecord(::Platform::Json::Value& out, const Type& record) { \
        out = ::Platform::Json::Value::object(); \
        LAUNCHER_JSON_FOR_EACH(LAUNCHER_JSON_WRITE_ONE, __VA_ARGS__) \
    } \
    [[maybe_unused]] inline bool LauncherJsonReadRecord(const ::Platform::Json::Value& in, Type& record) { \
        if (!in.is_object()) return false; \
        LAUNCHER_JSON_FOR_EACH(LAUNCHER_JSON_READ_ONE, __VA_ARGS__) \
        return true; \
    } \
    [[maybe_unused]] inline std::vector<std::string_view> LauncherJsonFieldNames(const Type*) { \
        return {LAUNCHER_JSON_FOR_EACH(LAUNCHER_JSON_NAME_ONE, __VA_ARGS__)}; \
    }
