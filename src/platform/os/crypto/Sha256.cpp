#include "platform/os/crypto/Sha256.h"

#include <openssl/evp.h>

#include <fstream>
#include <stdexcept>
#include <vector>

namespace Platform {

Sha256::Sha256() : context(EVP_MD_CTX_new()) {
    if (context == nullptr || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(context);
        throw std::runtime_error("SHA-256 digest is not available");
    }
}

Sha256::~Sha256() { EVP_MD_CTX_free(context); }

void Sha256::Update(const void* data, std::size_t size) {
    if (size > 0 && EVP_DigestUpdate(context, data, size) != 1) {
        throw std::runtime_error("SHA-256 digest update failed");
    }
}

Sha256::Digest Sha256::Finish() {
    Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, digest.data(), &length) != 1 || length != digest.size() ||
        EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 digest failed");
    }
    return digest;
}

void Sha256::Reset() {
    if (EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) throw std::runtime_error("SHA-256 digest failed");
}

std::string Sha256::ToHex(const Digest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (uint8_t byte : digest) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0f]);
    }
    return text;
}

std::string Sha256::HexOf(std::string_view bytes) {
    Sha256 digest;
    digest.Update(bytes.data(), bytes.size());
    return ToHex(digest.Finish());
}

bool Sha256::UpdateFromFile(const std::string& path, int64_t length) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::vector<char> block(1u << 20);
    int64_t left = length;
    while (left > 0) {
        auto want = static_cast<std::streamsize>(std::min<int64_t>(left, static_cast<int64_t>(block.size())));
        in.read(block.data(), want);
        std::streamsize got = in.gcount();
        if (got <= 0) return false;
        Update(block.data(), static_cast<std::size_t>(got));
        left -= got;
    }
    return true;
}

std::optional<std::string> Sha256::HexOfFile(const std::string& path, std::optional<int64_t> length) {
    Sha256 digest;
    if (length) {
        if (!digest.UpdateFromFile(path, *length)) return std::nullopt;
        return ToHex(digest.Finish());
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<char> block(1u << 20);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        if (in.gcount() > 0) digest.Update(block.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) return std::nullopt;
    return ToHex(digest.Finish());
}

}  // namespace Platform
