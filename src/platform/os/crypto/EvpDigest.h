#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/Result.h"

typedef struct evp_md_ctx_st EVP_MD_CTX;
typedef struct evp_md_st EVP_MD;

namespace Platform {

// One OpenSSL EVP digest context, the common core of Md5 and Sha256. It owns
// its context; one object per digest, not shared between threads.
//
// A failure of OpenSSL (a digest the library does not offer, a failed
// update) is kept, not thrown: the digest is fed in loops, so Update only
// records it and Finish returns it, naming the digest. Reset starts a new
// digest and forgets a failed update, but not a context that never started.
class EvpDigest {
public:
    EvpDigest(const EVP_MD* algorithm, const char* name);
    ~EvpDigest();
    EvpDigest(const EvpDigest&) = delete;
    EvpDigest& operator=(const EvpDigest&) = delete;

    void Update(const void* data, std::size_t size);
    // Writes exactly `size` bytes of digest and starts a new digest; the
    // failure kept since the digest started, if any.
    Status Finish(uint8_t* digest, std::size_t size);
    // Drops what was fed so far and starts a new digest.
    void Reset();

    // Each byte as two lowercase hexadecimal digits, no separators.
    static std::string ToHex(const uint8_t* bytes, std::size_t size);

private:
    void Restart();

    const EVP_MD* algorithm;
    const char* name;
    EVP_MD_CTX* context;
    // Why this digest cannot give a value; none while it can.
    std::optional<Failure> failure;
};

}  // namespace Platform
