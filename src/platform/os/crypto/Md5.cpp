#include "platform/os/crypto/Md5.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace Platform {

Md5::Md5() : context(EVP_MD_CTX_new()) {
    if (context == nullptr || EVP_DigestInit_ex(context, EVP_md5(), nullptr) != 1) {
        EVP_MD_CTX_free(context);
        throw std::runtime_error("MD5 digest is not available");
    }
}

Md5::~Md5() { EVP_MD_CTX_free(context); }

void Md5::Update(const void* data, std::size_t size) {
    if (size > 0 && EVP_DigestUpdate(context, data, size) != 1) {
        throw std::runtime_error("MD5 digest update failed");
    }
}

Md5::Digest Md5::Finish() {
    Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, digest.data(), &length) != 1 || length != digest.size() ||
        EVP_DigestInit_ex(context, EVP_md5(), nullptr) != 1) {
        throw std::runtime_error("MD5 digest failed");
    }
    return digest;
}

std::string Md5::ToHex(const Digest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (uint8_t byte : digest) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0f]);
    }
    return text;
}

}  // namespace Platform
