#pragma once

#include <optional>
#include <string>

#include "platform/base/Result.h"

namespace Framework::Inner {

// The record beside a continue-check file of what the file is a prefix of:
// the remote file's source (its address) and the validator the server gave
// for it (an ETag, or a Last-Modified date; empty when it gave none). Kept in
// "<continue-check file>.source" as two lines; written by atomic replace.
// Main thread.
struct ContinueCheckSource {
    std::string source;
    std::string validator;

    static std::string PathFor(const std::string& continueCheckFilePath) { return continueCheckFilePath + ".source"; }
    // None when there is no record or it cannot be read.
    static std::optional<ContinueCheckSource> Read(const std::string& continueCheckFilePath);
    Platform::Status Write(const std::string& continueCheckFilePath) const;

    bool operator==(const ContinueCheckSource&) const = default;
};

}  // namespace Framework::Inner
