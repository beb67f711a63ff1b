#include "platform/os/crypto/HmacSha256.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <memory>

namespace Platform {

Result<HmacSha256Digest> HmacSha256(std::string_view key, std::string_view message) {
    std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr), &EVP_MAC_free);
    if (!mac) return Fail("HMAC is not available");
    std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> context(EVP_MAC_CTX_new(mac.get()), &EVP_MAC_CTX_free);
    char digestName[] = "SHA256";
    OSSL_PARAM parameters[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
                               OSSL_PARAM_construct_end()};
    // An empty key is a valid HMAC key; OpenSSL wants a non-null pointer.
    static const unsigned char none = 0;
    const auto* keyBytes = key.empty() ? &none : reinterpret_cast<const unsigned char*>(key.data());
    HmacSha256Digest digest{};
    std::size_t length = 0;
    if (!context || EVP_MAC_init(context.get(), keyBytes, key.size(), parameters) != 1 ||
        EVP_MAC_update(context.get(), reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
        EVP_MAC_final(context.get(), digest.data(), &length, digest.size()) != 1 || length != digest.size())
        return Fail("HMAC-SHA-256 failed");
    return digest;
}

}  // namespace Platform
