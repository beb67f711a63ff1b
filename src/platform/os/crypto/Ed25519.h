#pragma once

// Ed25519 signatures (RFC 8032) over OpenSSL's EVP interface: making a key
// pair, signing with a private key read from PEM, and checking a signature
// against a raw 32-byte public key.
//
// A private key is a secret: its PEM text and its bytes are never put into a
// failure's text, and the memory holding them is wiped when it is let go.
// Every function may be called from any thread; a SigningKey belongs to one
// thread at a time.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/Result.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace Platform::Ed25519 {

inline constexpr std::size_t PublicKeyBytes = 32;
inline constexpr std::size_t SignatureBytes = 64;

// A private key in memory.
class SigningKey {
public:
    // A new random key.
    static Result<SigningKey> Generate();
    // A key from PEM text (PKCS #8, "-----BEGIN PRIVATE KEY-----"), as
    // PrivatePem writes it. The failure never quotes the text.
    static Result<SigningKey> FromPem(std::string_view pem);

    SigningKey(SigningKey&& other) noexcept;
    SigningKey& operator=(SigningKey&& other) noexcept;
    ~SigningKey();
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    // The private key as PEM text, for its key file only.
    Result<std::string> PrivatePem() const;
    // The 32 raw bytes of the public key.
    std::string PublicKey() const;
    // The 64-byte signature of the message.
    Result<std::string> Sign(std::string_view message) const;

private:
    explicit SigningKey(EVP_PKEY* key) : key(key) {}
    EVP_PKEY* key = nullptr;
};

// True only when the signature is a valid Ed25519 signature of the message
// by the key. A key or signature of the wrong length is simply not valid.
bool Verify(std::string_view publicKey, std::string_view message, std::string_view signature);

// Overwrites the text's bytes before it is let go (a secret's copy).
void Wipe(std::string& secret);

}  // namespace Platform::Ed25519
