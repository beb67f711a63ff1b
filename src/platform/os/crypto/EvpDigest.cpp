#include "platform/os/crypto/EvpDigest.h"

#include <openssl/evp.h>

namespace Platform {

EvpDigest::EvpDigest(const EVP_MD* algorithm, const char* name)
    : algorithm(algorithm), name(name), context(EVP_MD_CTX_new()) {
    if (context == nullptr || EVP_DigestInit_ex(context, algorithm, nullptr) != 1)
        failure = Fail(std::string(name) + " digest is not available");
}

EvpDigest::~EvpDigest() { EVP_MD_CTX_free(context); }

void EvpDigest::Update(const void* data, std::size_t size) {
    if (failure || size == 0) return;
    if (EVP_DigestUpdate(context, data, size) != 1) failure = Fail(std::string(name) + " digest update failed");
}

Status EvpDigest::Finish(uint8_t* digest, std::size_t size) {
    if (failure) {
        Failure kept = *failure;
        Restart();
        return kept;
    }
    unsigned int length = 0;
    bool finished = EVP_DigestFinal_ex(context, digest, &length) == 1 && length == size;
    Restart();
    if (!finished) return Fail(std::string(name) + " digest failed");
    return {};
}

void EvpDigest::Reset() { Restart(); }

void EvpDigest::Restart() {
    if (context == nullptr) return;  // never started: the failure stays
    failure.reset();
    if (EVP_DigestInit_ex(context, algorithm, nullptr) != 1) failure = Fail(std::string(name) + " digest failed");
}

std::string EvpDigest::ToHex(const uint8_t* bytes, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0f]);
    }
    return text;
}

}  // namespace Platform
