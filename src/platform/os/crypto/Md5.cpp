#include "platform/os/crypto/Md5.h"

#include <openssl/evp.h>

namespace Platform {

Md5::Md5() : digest(EVP_md5(), "MD5") {}

void Md5::Update(const void* data, std::size_t size) { digest.Update(data, size); }

Result<Md5::Digest> Md5::Finish() {
    Digest result{};
    if (Status finished = digest.Finish(result.data(), result.size()); !finished) return finished.GetFailure();
    return result;
}

Result<std::string> Md5::FinishHex() {
    Result<Digest> finished = Finish();
    if (!finished) return finished.GetFailure();
    return ToHex(*finished);
}

std::string Md5::ToHex(const Digest& digest) { return EvpDigest::ToHex(digest.data(), digest.size()); }

}  // namespace Platform
