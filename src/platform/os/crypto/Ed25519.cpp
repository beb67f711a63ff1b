#include "platform/os/crypto/Ed25519.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace Platform::Ed25519 {

namespace {

struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

}  // namespace

void Wipe(std::string& secret) {
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

Result<SigningKey> SigningKey::Generate() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (key == nullptr) return Fail("cannot make an Ed25519 key");
    return SigningKey(key);
}

Result<SigningKey> SigningKey::FromPem(std::string_view pem) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return Fail("cannot read the private key");
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
    if (key == nullptr) return Fail("the private key is not a PEM private key");
    if (EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
        EVP_PKEY_free(key);
        return Fail("the private key is not an Ed25519 key");
    }
    return SigningKey(key);
}

SigningKey::SigningKey(SigningKey&& other) noexcept : key(other.key) { other.key = nullptr; }

SigningKey& SigningKey::operator=(SigningKey&& other) noexcept {
    if (this != &other) {
        EVP_PKEY_free(key);
        key = other.key;
        other.key = nullptr;
    }
    return *this;
}

SigningKey::~SigningKey() { EVP_PKEY_free(key); }

Result<std::string> SigningKey::PrivatePem() const {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_secmem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return Fail("cannot write the private key");
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    if (size <= 0 || data == nullptr) return Fail("cannot write the private key");
    return std::string(data, static_cast<std::size_t>(size));
}

std::string SigningKey::PublicKey() const {
    std::string raw(PublicKeyBytes, '\0');
    std::size_t size = raw.size();
    if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(raw.data()), &size) != 1 ||
        size != PublicKeyBytes)
        return {};
    return raw;
}

Result<std::string> SigningKey::Sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key) != 1)
        return Fail("cannot start an Ed25519 signature");
    std::string signature(SignatureBytes, '\0');
    std::size_t size = signature.size();
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
        size != SignatureBytes)
        return Fail("the Ed25519 signature failed");
    return signature;
}

bool Verify(std::string_view publicKey, std::string_view message, std::string_view signature) {
    if (publicKey.size() != PublicKeyBytes || signature.size() != SignatureBytes) return false;
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.data()), publicKey.size());
    if (key == nullptr) return false;
    std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    bool valid =
        context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key) == 1 &&
        EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                         reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_PKEY_free(key);
    return valid;
}

}  // namespace Platform::Ed25519
