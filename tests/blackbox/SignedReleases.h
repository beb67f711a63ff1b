#pragma once

// What the signed-release black-box tests share: key pairs made by
// launcher-pack keygen, releases of the demo signed and served, signatures
// made here with OpenSSL, and what a run left behind.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "BlackBox.h"

namespace BlackBox {

nlohmann::json Settings(World& world);
void WriteSettings(World& world, const nlohmann::json& settings);
// Sets the settings' releasePublicKeys.
void TrustKeys(World& world, const std::vector<std::string>& publicKeys);

// A key pair made by launcher-pack keygen in the world's folder.
struct KeyPair {
    fs::path privateKey;
    std::string publicKey;
};
KeyPair MakeKeys(World& world, const std::string& name);

// Runs launcher-pack with the arguments; its exit code, its output in `output`.
int RunLauncherPack(const std::vector<std::string>& arguments, std::string* output = nullptr);

// The world serves version 2 signed as release `number`, with more options
// to launcher-pack when given.
bool ServeSigned(World& world, const std::string& name, const KeyPair& key, int64_t number,
                 std::vector<std::string> extra = {});

nlohmann::json SignatureFile(World& world);
std::string InstalledGameVer(World& world);
int StagesNamed(const RunResult& run, const std::string& name);

// An Ed25519 signature of the message by the private key (PEM), in base64,
// made with OpenSSL here; empty when signing failed.
std::string SignedBase64(const fs::path& privateKey, const std::string& message);

// The served statement changed, and signed again with these keys (the
// first in the single signature fields, all in "signatures" when several).
bool ServeStatementEdited(World& world, const std::vector<KeyPair>& keys,
                          const std::function<void(nlohmann::json&)>& edit);

}  // namespace BlackBox
