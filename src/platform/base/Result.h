#pragma once

#include <optional>
#include <string>
#include <utility>

namespace Platform {

// Why an operation of our own layers failed: a text for the log or the
// person, and the system's errno where the failure came from the system (so
// a caller can tell a full disk from a damaged file). An expected failure is
// a value, never an exception.
struct Failure {
    std::string text;
    int systemError = 0;
};

inline Failure Fail(std::string text, int systemError = 0) { return {std::move(text), systemError}; }

// A value or the failure that stopped it. Test it before reading the value:
//
//   Result<Config> config = ReadConfig(path);
//   if (!config) return Fail("settings: " + config.Error());
//   Use(*config);
template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : value(std::move(value)) {}
    Result(Failure failure) : failure(std::move(failure)) {}

    bool Ok() const { return value.has_value(); }
    explicit operator bool() const { return Ok(); }

    // Only on success.
    T& Value() & { return *value; }
    const T& Value() const& { return *value; }
    T&& Value() && { return std::move(*value); }
    T& operator*() & { return *value; }
    const T& operator*() const& { return *value; }
    T* operator->() { return &*value; }
    const T* operator->() const { return &*value; }

    // Only on failure.
    const std::string& Error() const { return failure.text; }
    int SystemError() const { return failure.systemError; }
    const Failure& GetFailure() const { return failure; }

private:
    std::optional<T> value;
    Failure failure;
};

// Success or the failure, for operations that give no value.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure failure) : failed(true), failure(std::move(failure)) {}

    bool Ok() const { return !failed; }
    explicit operator bool() const { return Ok(); }

    const std::string& Error() const { return failure.text; }
    int SystemError() const { return failure.systemError; }
    const Failure& GetFailure() const { return failure; }

private:
    bool failed = false;
    Failure failure;
};

using Status = Result<void>;

}  // namespace Platform
