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
[[noreturn]] void Throw(const Platform::Failure& failure, const std::string& what) {
    if (failure.systemError != 0) throw std::system_error(failure.systemError, std::generic_category(), what);
    throw std::runtime_error(what + ": " + failure.text);
}

}  // namespace

std::string MD5::GetMD5HashFromFile(const std::string& filePath) {
    // Opened for reading only: a writer holding the file open is no obstacle.
    // The reader closes the file on every path out, the error paths included.
    Platform::Result<Platform::FileSystem::FileReader> file = Platform::FileSystem::FileReader::Open(filePath);
    if (!file) Throw(file.GetFailure(), "cannot open " + filePath);

    Platform::Md5 digest;
    std::vector<uint8_t> buffer(256 * 1024);
    for (;;) {
        Platform::Result<size_t> got = file->Read(buffer.data(), buffer.size());
        if (!got) Throw(got.GetFailure(), "cannot read " + filePath);
        if (*got == 0) break;
        digest.Update(buffer.data(), *got);
    }
    return Platform::Md5::ToHex(digest.Finish());
}

}  // namespace Framework::Inner
