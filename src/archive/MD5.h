#pragma once

#include <string>

#include "platform/base/Result.h"

namespace Framework::Inner {

// File digests for verifying unpacked files. Stateless; any thread may call it.
class MD5 {
public:
    // The MD5 digest of the whole file as 32 lowercase hexadecimal
    // characters. The file is opened for reading only, so a file another
    // holder has open for writing can be hashed. A missing or unreadable file
    // throws std::system_error (or std::runtime_error for a read failure).
    static std::string GetMD5HashFromFile(const std::string& filePath);

    // The same digest as a value or the failure that stopped it ("cannot
    // open PATH", "cannot read PATH", with the system's errno), for our own
    // code; GetMD5HashFromFile is its throwing form.
    static Platform::Result<std::string> DigestOfFile(const std::string& filePath);
};

}  // namespace Framework::Inner
