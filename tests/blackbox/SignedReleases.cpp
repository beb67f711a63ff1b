/*
 * Prepares signed releases for the tests and reads back what a launcher run left. Key generation
 * and release building go through external tools, while SignedBase64 signs directly with OpenSSL,
 * so ServeStatementEdited can alter a statement and still give it a matching signature. State
 * lives in the world's files rather than here: ServeSigned has to put a statement in the served
 * folder before ServeStatementEdited or SignatureFile can read one.
 */
#include "SignedReleases.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

namespace BlackBox {

nlohmann::json Settings(World& world) { return nlohmann::json::parse(ReadText(world.SettingsFile())); }
void WriteSettings(World& world, const nlohmann::json& settings) { WriteText(world.SettingsFile(), settings.dump(2)); }

// Replaces the whole key list and keeps the other settings, since the file is read, changed and
// written back.
void TrustKeys(World& world, const std::vector<std::string>& publicKeys) {
    nlohmann::json settings = Settings(world);
    settings["releasePublicKeys"] = publicKeys;
    WriteSettings(world, settings);
}

int RunLauncherPack(const std::vector<std::string>& arguments, std::string* output) {
    std::vector<std::string> command = {(fs::path(LAUNCHER_BIN_DIR) / "launcher-pack").string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    TestSupport::ChildProcess child(
        TestSupport::ChildProcess::Options{.arguments = command, .error = TestSupport::Stream::SameAsOutput()});
    // When Wait yields no exit code the result is -1, so a caller that expects 0 sees a failure.
    int code = child.Wait(60).value_or(-1);
    if (output) *output = child.Output();
    return code;
}

KeyPair MakeKeys(World& world, const std::string& name) {
    fs::path folder = world.Root() / ("keys-" + name);
    std::string output;
    EXPECT_EQ(RunLauncherPack({"keygen", "--out", folder.string()}, &output), 0) << output;
    std::string publicKey = ReadText(folder / "release-signing.pub");
    while (!publicKey.empty() && publicKey.back() == '\n') publicKey.pop_back();
    return {folder / "release-signing.key", publicKey};
}

bool ServeSigned(World& world, const std::string& name, const KeyPair& key, int64_t number,
                 std::vector<std::string> extra) {
    std::vector<std::string> arguments = {"--signing-key", key.privateKey.string(), "--release-number",
                                          std::to_string(number)};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    if (!world.Demo().MakeRelease(name, world.Demo().Content() / "release-v2.json", arguments)) return false;
    world.Demo().Serve(name);
    return true;
}

nlohmann::json SignatureFile(World& world) {
    return nlohmann::json::parse(ReadText(world.Served() / "HotUpdateConfig.statement.sig"));
}

std::string InstalledGameVer(World& world) {
    // With exceptions off, malformed JSON gives a discarded value instead of throwing; it is not
    // an object, so the result is an empty string.
    auto config = nlohmann::json::parse(ReadText(world.Data() / "HotUpdateConfig.json"), nullptr, false);
    return config.is_object() ? config.value("GameVer", "") : "";
}

int StagesNamed(const RunResult& run, const std::string& name) {
    int count = 0;
    if (run.report.is_object())
        for (auto& stage : run.report["stages"]) count += stage.value("name", "") == name;
    return count;
}

std::string SignedBase64(const fs::path& privateKey, const std::string& message) {
    std::string pem = ReadText(privateKey);
    // The BIO reads straight from pem's buffer without copying, so pem must stay alive and
    // unchanged until BIO_free.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    unsigned char signature[64];
    size_t length = sizeof signature;
    // The digest argument is null because Ed25519 hashes internally, and the message must go
    // through the one-shot EVP_DigestSign. The && chain stops at a null key or context.
    bool signedIt = key && context && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key) == 1 &&
                    EVP_DigestSign(context, signature, &length, reinterpret_cast<const unsigned char*>(message.data()),
                                   message.size()) == 1;
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    if (!signedIt || length != sizeof signature) return {};
    // Base64 turns 64 bytes into 22 groups of 4, so 88 characters plus the terminating NUL need 89
    // of these 100 bytes.
    unsigned char text[100];
    int written = EVP_EncodeBlock(text, signature, static_cast<int>(length));
    return std::string(reinterpret_cast<char*>(text), static_cast<size_t>(written));
}

bool ServeStatementEdited(World& world, const std::vector<KeyPair>& keys,
                          const std::function<void(nlohmann::json&)>& edit) {
    nlohmann::json statement = nlohmann::json::parse(ReadText(world.Served() / "HotUpdateConfig.statement.json"));
    edit(statement);
    // These exact bytes are both signed and written; formatting the statement differently in
    // either place would break the signature.
    std::string text = statement.dump(4) + "\n";
    nlohmann::json signatures = nlohmann::json::array();
    for (const KeyPair& key : keys) {
        std::string signature = SignedBase64(key.privateKey, text);
        // Leaving before either WriteText keeps the served statement and signature as they were.
        if (signature.empty()) return false;
        signatures.push_back({{"key", key.publicKey}, {"signature", signature}});
    }
    if (signatures.empty()) return false;
    nlohmann::json file = {{"signingKey", signatures[0]["key"]}, {"signature", signatures[0]["signature"]}};
    if (signatures.size() > 1) file["signatures"] = signatures;
    WriteText(world.Served() / "HotUpdateConfig.statement.json", text);
    WriteText(world.Served() / "HotUpdateConfig.statement.sig", file.dump(2));
    return true;
}

}  // namespace BlackBox
