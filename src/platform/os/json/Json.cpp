/*
 * Wraps nlohmann's dump and parse so that bad input does not throw: broken UTF-8 is replaced,
 * malformed text gives none.
 */
#include "platform/os/json/Json.h"

namespace Platform::Json {

std::string Dump(const Value& value, Layout layout) {
    return value.dump(layout == Layout::Indented ? 4 : -1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::optional<Value> Parse(std::string_view text) {
    Value value = Value::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

}  // namespace Platform::Json
