#pragma once

#include <stdexcept>
#include <string>

namespace Platform {

// An archive whose structure cannot be read: not a zip, truncated, or an
// entry header that does not match the central directory.
class ZipError : public std::runtime_error {
public:
    explicit ZipError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace Platform
