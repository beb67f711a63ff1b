#include "platform/os/crypto/Sha256.h"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <vector>

namespace Platform {

Sha256::Sha256() : digest(EVP_sha256(), "SHA-256") {}

void Sha256::Update(const void* data, std::size_t size) { digest.Update(data, size); }

Result<Sha256::Digest> Sha256::Finish() {
    Digest result{};
    if (Status finished = digest.Finish(result.data(), result.size()); !finished) return finished.GetFailure();
    return result;
}

Result<std::string> Sha256::FinishHex() {
    Result<Digest> finished = Finish();
    if (!finished) return finished.GetFailure();
    return ToHex(*finished);
}

void Sha256::Reset() { digest.Reset(); }

std::string Sha256::ToHex(const Digest& digest) { return EvpDigest::ToHex(digest.data(), digest.size()); }

Result<std::string> Sha256::HexOf(std::string_view bytes) {
    Sha256 digest;
    digest.Update(bytes.data(), bytes.size());
    return digest.FinishHex();
}

bool Sha256::UpdateFromFile(const std::string& path, std::optional<int64_t> length) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::vector<char> block(1u << 20);
    int64_t left = length.value_or(std::numeric_limits<int64_t>::max());
    while (left > 0) {
        auto want = static_cast<std::streamsize>(std::min<int64_t>(left, static_cast<int64_t>(block.size())));
        in.read(block.data(), want);
        std::streamsize got = in.gcount();
        if (in.bad()) return false;
        if (got <= 0) return !length;  // the end of the file: all of it was asked for
        Update(block.data(), static_cast<std::size_t>(got));
        left -= got;
    }
    return true;
}

Result<std::string> Sha256::HexOfFile(const std::string& path, std::optional<int64_t> length) {
    Sha256 digest;
    if (!digest.UpdateFromFile(path, length)) return Fail("cannot read " + path);
    return digest.FinishHex();
}

}  // namespace Platform
