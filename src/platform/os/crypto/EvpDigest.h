#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

typedef struct evp_md_ctx_st EVP_MD_CTX;
typedef struct evp_md_st EVP_MD;

namespace Platform {

// One OpenSSL EVP digest context, the common core of Md5 and Sha256. It owns
// its context; one object per digest, not shared between threads. Failures of
// OpenSSL throw std::runtime_error naming the digest.
class EvpDigest {
public:
    EvpDigest(const EVP_MD* algorithm, const char* name);
    ~EvpDigest();
    EvpDigest(const EvpDigest&) = delete;
    EvpDigest& operator=(const EvpDigest&) = delete;

    void Update(const void* data, std::size_t size);
    // Writes exactly `size` bytes of digest and starts a new digest.
    void Finish(uint8_t* digest, std::size_t size);
    // Drops what was fed so far and starts a new digest.
    void Reset();

    // Each byte as two lowercase hexadecimal digits, no separators.
    static std::string ToHex(const uint8_t* bytes, std::size_t size);

private:
    const EVP_MD* algorithm;
    const char* name;
    EVP_MD_CTX* context;
};

}  // namespace Platform
