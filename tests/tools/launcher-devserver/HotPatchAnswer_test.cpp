// The hot patch answer of a signed release of 5,000 files, as launcher-pack
// makes it and the dev server sends it: gzipped for a client that asks, it
// stays under 1 MB on the wire, and the launcher's request reads back the
// very bytes of the plain answer.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "DevServer.h"
#include "platform/engine/web/WebRequest.h"
#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using TestSupport::ReadText;
using TestSupport::WriteFile;

// Packs times FilesPerPack is the number of files: 8 * 625 = 5000. The test's name states that
// figure, so change both together.
constexpr int Packs = 8;
constexpr int FilesPerPack = 625;

// launcher-pack's exit code; its output goes to output.
int Pack(const std::vector<std::string>& arguments, std::string& output) {
    // The program's path goes first, then the caller's arguments. Standard error is folded into
    // the output, so a failed ASSERT_EQ on the code can print the tool's complaint. When Wait
    // gives no exit code, value_or turns it into -1, which cannot pass for the 0 the callers
    // expect.
    std::vector<std::string> command{LAUNCHER_PACK_BIN};
    command.insert(command.end(), arguments.begin(), arguments.end());
    TestSupport::ChildProcess tool({.arguments = command, .error = TestSupport::Stream::SameAsOutput()});
    int code = tool.Wait(120).value_or(-1);
    output = tool.Output();
    return code;
}

// One POST of the launcher's kind, to its end (a minute at most).
std::unique_ptr<Platform::WebRequest> Post(const std::string& url, bool compressed) {
    // The loop polls up to 6000 times, 10 ms apart, hence the minute. A request that is still
    // running then is returned all the same, so callers check Result() before they read the
    // answer.
    auto request = Platform::WebRequest::Post(url, "{}");
    request->SetRequestHeader("Content-Type", "application/json");
    if (compressed) request->AcceptCompressedAnswer();
    request->Send();
    for (int i = 0; i < 6000 && !request->IsDone(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return request;
}

TEST(HotPatchAnswer, ASignedReleaseOfFiveThousandFilesGoesGzippedUnderOneMegabyte) {
    TestSupport::TempFolder temp{"hot_patch_answer"};
    const fs::path root = temp.Path();
    // Small files: what makes the answer large is the list of them (names,
    // MD5s, the statement's places and SHA-256s), not their bytes.
    std::mt19937 random(7);
    nlohmann::ordered_json packs = nlohmann::ordered_json::array();
    // file runs on across the packs while i starts again in each: pack 1 begins with f625.bin, in
    // folder d1, because 625 % 16 is 1. No two files share a name, which keeps the list long and
    // varied.
    for (int p = 0, file = 0; p < Packs; ++p) {
        const std::string name = "Pack" + std::to_string(p);
        packs.push_back({{"AssetName", name}, {"AssetVer", "1"}, {"Folder", name}});
        for (int i = 0; i < FilesPerPack; ++i, ++file) {
            // 50 + 0..249 gives 50 to 299 bytes. The generator's fixed seed makes sizes and
            // contents the same on every run.
            std::string bytes(50 + random() % 250, '\0');
            for (char& c : bytes) c = static_cast<char>(random());
            WriteFile(root / "content" / name / ("d" + std::to_string(file % 16)) /
                          ("f" + std::to_string(file) + ".bin"),
                      bytes);
        }
    }
    nlohmann::ordered_json description = {{"GameVer", "1.0.1"},
                                          {"GameVerInnerCode", 102},
                                          {"ShopVer", 1},
                                          {"VersionAccumulate", 2},
                                          {"HotUpdateVersion", 2},
                                          {"WxTextureCDN", ""},
                                          {"DownloadUrl", "${CDN}/{0}.zip"},
                                          {"DownloadUrl_Backup", "${CDN_BACKUP}/{0}.zip"},
                                          {"Packs", packs}};
    WriteFile(root / "release.json", description.dump(2));
    WriteFile(root / "password.txt", std::string("kq204857\n"));
    std::string output;
    // keygen has to come before build, which signs with the release-signing.key that it leaves in
    // the keys folder.
    ASSERT_EQ(Pack({"keygen", "--out", (root / "keys").string()}, output), 0) << output;
    ASSERT_EQ(Pack({"build", "--description", (root / "release.json").string(), "--content",
                    (root / "content").string(), "--out", (root / "release").string(), "--cdn",
                    "https://127.0.0.1:4443", "--password-file", (root / "password.txt").string(), "--signing-key",
                    (root / "keys" / "release-signing.key").string(), "--release-number", "2"},
                   output),
              0)
        << output;

    const fs::path release = root / "release";
    DevServer server;
    // The service gets the paths of the three files build wrote; the same three are read again
    // below to work out the expected answer.
    server.HotPatch().SetBehaviour({.configPath = (release / "HotUpdateConfig.json").string(),
                                    .statementPath = (release / "HotUpdateConfig.statement.json").string(),
                                    .signaturePath = (release / "HotUpdateConfig.statement.sig").string()});
    ASSERT_TRUE(server.Start()) << server.Error();
    const std::string config = ReadText(release / "HotUpdateConfig.json");
    // The expected plain answer comes from the service's own envelope function. The test therefore
    // compares transport and compression, not the envelope's layout against a fixed text.
    const std::string plain = HotPatchService::SignedEnvelope(0, "success", config, "1.0.1",
                                                              ReadText(release / "HotUpdateConfig.statement.json"),
                                                              ReadText(release / "HotUpdateConfig.statement.sig"));

    auto compressed = Post(server.Origin() + "/getBunble", true);
    ASSERT_EQ(compressed->Result(), Platform::WebResult::Success) << compressed->Error();
    EXPECT_EQ(compressed->ResponseHeader("Content-Encoding"), "gzip");
    EXPECT_EQ(server.HotPatch().LastContentEncoding(), "gzip");
    // Kept in a variable now, because the second request below replaces the service's figures for
    // its last answer.
    const std::size_t sent = server.HotPatch().LastAnswerBytes();
    EXPECT_LT(sent, 1'000'000u) << "plain: " << plain.size() << " bytes";
    // Holds the compression itself to account: the answer must shrink to less than half, whatever
    // the plain size is.
    EXPECT_LT(sent, plain.size() / 2);
    // Decoded by the request: the plain answer's bytes, the configuration's
    // exactly as signed.
    EXPECT_TRUE(compressed->Text() == plain) << compressed->Text().size() << " bytes against " << plain.size();
    // With false as the last argument a parse error throws nothing and gives a discarded value,
    // which the is_object check then catches.
    auto envelope = nlohmann::json::parse(compressed->Text(), nullptr, false);
    ASSERT_TRUE(envelope.is_object());
    // content is a JSON string holding the configuration's text, not a nested object, so it must
    // match the file byte for byte.
    EXPECT_TRUE(envelope["data"]["content"] == config);
    std::printf("the answer of %d files: %zu bytes plain, %zu gzipped\n", Packs * FilesPerPack, plain.size(), sent);

    // Without asking, the answer goes plain.
    auto uncompressed = Post(server.Origin() + "/getBunble", false);
    ASSERT_EQ(uncompressed->Result(), Platform::WebResult::Success) << uncompressed->Error();
    // nullopt means that the header is absent, which is stricter than a header with an empty
    // value.
    EXPECT_EQ(uncompressed->ResponseHeader("Content-Encoding"), std::nullopt);
    EXPECT_EQ(server.HotPatch().LastAnswerBytes(), plain.size());
    EXPECT_TRUE(uncompressed->Text() == plain);
}

}  // namespace
