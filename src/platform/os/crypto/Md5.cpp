#include "platform/os/crypto/Md5.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace Platform {

Md5::Md5() : digest(EVP_md5(), "MD5") {}

void Md5::Update(const void* data, std::size_t size) { digest.Update(data, size); }

Md5::Digest Md5::Finish() {
    Digest result{};
    digest.Finish(result.data(), result.size());
    return result;
}

std::string Md5::ToHex(const Digest& digest) { return EvpDigest::ToHex(digest.data(), digest.size()); }

}  // namespace Platform
