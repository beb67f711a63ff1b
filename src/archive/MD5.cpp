#include "archive/MD5.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "platform/os/crypto/Md5.h"

namespace Framework::Inner {
namespace {

// Closes the descriptor on every path out, the error paths included.
struct FileCloser {
    int file;
    ~FileCloser() { ::close(file); }
};

}  // namespace

std::string MD5::GetMD5HashFromFile(const std::string& filePath) {
    // Opened for reading only: a writer holding the file open is no obstacle.
    const int file = ::open(filePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + filePath);
    FileCloser closer{file};
    ::posix_fadvise(file, 0, 0, POSIX_FADV_SEQUENTIAL);

    Platform::Md5 digest;
    std::vector<uint8_t> buffer(256 * 1024);
    for (;;) {
        const ssize_t got = ::read(file, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "cannot read " + filePath);
        }
        if (got == 0) break;
        digest.Update(buffer.data(), static_cast<std::size_t>(got));
    }
    return Platform::Md5::ToHex(digest.Finish());
}

}  // namespace Framework::Inner
