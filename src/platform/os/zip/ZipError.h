#pragma once

#include <stdexcept>
#include <string>

namespace Platform {

// An archive whose structure cannot be read: not a zip, truncated, or an
// entry header that does not match the central directory. The zip reader
// reports this as a value (ZipReader::LastFailureIsDamage); it becomes this
// exception only where the archive utility's contract hands it to a caller
// (its byte and stream forms).
class ZipError : public std::runtime_error {
public:
    explicit ZipError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace Platform
