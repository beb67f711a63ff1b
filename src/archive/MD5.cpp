#include "archive/MD5.h"

#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/os/crypto/Md5.h"
#include "platform/os/fs/FileReader.h"

namespace Framework::Inner {
namespace {

// A digest's failures reach its caller as exceptions: that is this
// operation's contract, and the only place where the file's Result turns
// into one.
[[noreturn]] void Throw(const Platform::Failure& failure) {
    if (failure.systemError == 0) throw std::runtime_error(failure.text);
    // The system's message is already in the text; the exception adds it
    // again itself.
    std::string what = failure.text;
    const std::string message = ": " + std::generic_category().message(failure.systemError);
    if (what.ends_with(message)) what.resize(what.size() - message.size());
    throw std::system_error(failure.systemError, std::generic_category(), what);
}

// The text of a failure of the system, as the exception would word it.
Platform::Failure SystemFailure(const std::string& what, const Platform::Failure& cause) {
    if (cause.systemError == 0) return Platform::Fail(what + ": " + cause.text);
    return Platform::Fail(what + ": " + std::generic_category().message(cause.systemError), cause.systemError);
}

}  // namespace

Platform::Result<std::string> MD5::DigestOfFile(const std::string& filePath) {
    // Opened for reading only: a writer holding the file open is no obstacle.
    // The reader closes the file on every path out, the error paths included.
    Platform::Result<Platform::FileSystem::FileReader> file = Platform::FileSystem::FileReader::Open(filePath);
    if (!file) return SystemFailure("cannot open " + filePath, file.GetFailure());

    Platform::Md5 digest;
    std::vector<uint8_t> buffer(256 * 1024);
    for (;;) {
        Platform::Result<size_t> got = file->Read(buffer.data(), buffer.size());
        if (!got) return SystemFailure("cannot read " + filePath, got.GetFailure());
        if (*got == 0) break;
        digest.Update(buffer.data(), *got);
    }
    Platform::Result<std::string> hex = digest.FinishHex();
    if (!hex) return Platform::Fail(filePath + ": " + hex.Error());
    return hex;
}

std::string MD5::GetMD5HashFromFile(const std::string& filePath) {
    Platform::Result<std::string> digest = DigestOfFile(filePath);
    if (!digest) Throw(digest.GetFailure());
    return std::move(*digest);
}

}  // namespace Framework::Inner
