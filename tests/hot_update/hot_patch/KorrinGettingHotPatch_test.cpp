#include "hot_update/hot_patch/KorrinGettingHotPatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "HotPatchService.h"
#include "hot_update/HotUpdateConfig.h"
#include "platform/base/Log.h"
#include "platform/engine/Engine.h"
#include "platform/engine/web/WebRequest.h"
#include "platform/os/crypto/Sha256.h"
#include "platform/os/fs/FileSystem.h"
#include "platform/stand_ins/sdk/LocalPublishingSdk.h"
#include "platform/stand_ins/sdk/PublishingSdk.h"
#include "settings/LauncherSettings.h"
#include "support/SecureDevServer.h"
#include "support/TempFolder.h"

namespace {

using KorrinHotPatchNS::ApiError;
using KorrinHotPatchNS::HotPatchResp;
using KorrinHotPatchNS::KorrinGettingHotPatch;
namespace FS = Platform::FileSystem;

// Carries no behaviour. It only gives the exchange an owner in the engine, whose destruction must
// end the exchange.
class Host : public Platform::Component {};

// What the callbacks delivered. Both add to the same counter, so a call that reports twice, or
// both success and failure, shows as 2.
struct Outcome {
    std::optional<HotPatchResp> response;
    std::optional<ApiError> error;
    int calls = 0;
};

class KorrinGettingHotPatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The server has to be running first, since its origin and its CA file go into the
        // settings.
        ASSERT_TRUE(server.Start()) << server.Error();
        Settings::LauncherSettings settings;
        settings.productionHost = server.Origin();
        settings.testHost = "https://127.0.0.1:1";  // nothing listens there
        settings.caFile = server.Certificates().caFile;
        // From here on Current() returns these settings, which the CA file line below relies on.
        scopedSettings.emplace(settings);
        KorrinGettingHotPatch::UseHosts({settings.productionHost, settings.testHost});
        Platform::WebRequest::SetExtraCaFile(Settings::LauncherSettings::Current().caFile);
        sdk = std::make_unique<Platform::LocalPublishingSdk>(engine, Platform::LocalSdkProfile{});
        // Registers the local SDK as the one in use. It is declared after sdk, so it is destroyed
        // first and never refers to an SDK that is gone.
        scopedSdk.emplace(*sdk);
        host = &engine.CreateObject("GameEntry").AddComponent<Host>();
        SetIdentity("harbek_olvast", "7");
    }
    void TearDown() override {
        // These are static and would otherwise carry over into the next test of the process.
        KorrinGettingHotPatch::UseHosts({std::string(Settings::LauncherSettings::DefaultProductionHost),
                                         std::string(Settings::LauncherSettings::DefaultTestHost)});
        Platform::WebRequest::SetExtraCaFile("");
        server.Server().Stop();
    }

    // The identity the local SDK reports from now on.
    void SetIdentity(const std::string& gameId, const std::string& packageVersion) {
        sdk->Profile().gameId = gameId;
        sdk->Profile().packageVersionCode = packageVersion;
        sdk->Profile().playerId = "player-1";
        sdk->Profile().channel = "local";
    }

    // Runs one call to its end (at most a minute of frames).
    Outcome Call(bool isDebug = false, int32_t gameVersionCode = 321) {
        // Shared with both callbacks, so the outcome stays alive for them even if the wait below
        // gives up and this function returns first.
        auto outcome = std::make_shared<Outcome>();
        KorrinGettingHotPatch::GetHotPatchJson(
            host, isDebug, gameVersionCode,
            [outcome](HotPatchResp response) {
                outcome->response = std::move(response);
                ++outcome->calls;
            },
            [outcome](ApiError error) {
                outcome->error = std::move(error);
                ++outcome->calls;
            });
        // 60 * 60 frames are one minute at 60 frames a second. If no callback comes, the wait just
        // ends and calls stays 0, which the tests must check for.
        engine.RunUntil([&] { return outcome->calls > 0; }, 60 * 60);
        engine.RunFrames(3);  // a second callback would show up here
        return *outcome;
    }

    // A small valid configuration. The size of 5000000000 is above 4294967295, the largest 32-bit
    // value, so a narrowing anywhere on the way would change it.
    static std::string Document() {
        Framework::Inner::HotUpdateConfig config;
        config.GameVer = "2.0.1";
        config.GameVerInnerCode = 201;
        auto& pack = config.AddNewAssetHotUpdateData("NormalAsset");
        pack.AssetSize = 5000000000LL;
        pack.AssetVer = "3";
        return config.ToJsonText(Platform::Json::Layout::Compact);
    }

    // The order of these members matters: the server keeps its certificates below temp, service
    // refers into server, and the SDK is built on the engine. Destruction runs in reverse, so each
    // goes before what it depends on.
    TestSupport::TempFolder temp{"launcher-hotpatch"};
    // The dev server's hot patch service over HTTPS.
    TestSupport::SecureDevServer server{temp.Path() / "certs"};
    HotPatchService& service = server.Server().HotPatch();
    Platform::Engine engine{std::make_unique<Platform::RealClock>()};
    std::optional<Settings::ScopedLauncherSettings> scopedSettings;
    std::unique_ptr<Platform::LocalPublishingSdk> sdk;
    std::optional<Platform::ScopedPublishingSdk> scopedSdk;
    // Points at a component of an object in the engine and becomes invalid once that object is
    // destroyed.
    Host* host = nullptr;
    Platform::LogCapture log;
};

TEST_F(KorrinGettingHotPatchTest, ASuccessfulAnswerHandsOverTheDataAsReceived) {
    service.SetBehaviour({.configText = Document()});
    Outcome outcome = Call();
    ASSERT_EQ(outcome.calls, 1);
    ASSERT_TRUE(outcome.response.has_value()) << (outcome.error ? outcome.error->msg : "");
    // Compared as text, not as parsed JSON: the content has to pass through without being written
    // anew.
    EXPECT_EQ(outcome.response->content, Document());
    // No version was given to the service here; it reports the GameVer of the configuration it
    // serves.
    EXPECT_EQ(outcome.response->gameVersion, "2.0.1");
    auto config = Framework::Inner::HotUpdateConfig::FromJsonText(outcome.response->content);
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->AllNormalAssets[0].AssetSize, 5000000000LL);
}

TEST_F(KorrinGettingHotPatchTest, TheServiceCanServeAConfigurationFileReadAtEachRequest) {
    std::string path = FS::Join(temp.Text(), "HotUpdateConfig.json");
    ASSERT_TRUE(FS::WriteAllText(path, R"({"GameVer":"file-1"})"));
    service.SetBehaviour({.configPath = path});
    Outcome first = Call();
    ASSERT_TRUE(first.response.has_value());
    EXPECT_EQ(first.response->content, R"({"GameVer":"file-1"})");
    EXPECT_EQ(first.response->gameVersion, "file-1");
    // The file changes while the behaviour stays as set, so the second answer can show file-2 only
    // if the service reads the file for each request.
    ASSERT_TRUE(FS::WriteAllText(path, R"({"GameVer":"file-2"})"));
    Outcome second = Call();
    ASSERT_TRUE(second.response.has_value());
    EXPECT_EQ(second.response->gameVersion, "file-2");
    EXPECT_EQ(service.RequestCount(), 2);
}

TEST_F(KorrinGettingHotPatchTest, TheRequestBodyHoldsTheIdentityInTheServicesKeyOrder) {
    service.SetBehaviour({.configText = Document()});
    Outcome outcome = Call(false, 321);
    ASSERT_TRUE(outcome.response.has_value());
    EXPECT_EQ(service.LastContentType(), "application/json");
    std::string body = service.LastRequestBody();
    auto value = Platform::Json::Parse(body);
    ASSERT_TRUE(value.has_value()) << body;
    std::vector<std::string> keys;
    // Collects the keys in the order they were sent. The expected list is not alphabetical, so a
    // body whose keys were sorted on writing would fail.
    for (const auto& item : value->items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "os", "gameId", "puid", "pnVersion", "gameVresion",
                                              "distributor", "pn"}));
    // Only the type is checked, because the value differs from run to run.
    EXPECT_TRUE((*value)["timestamp"].is_number_integer());
    EXPECT_EQ((*value)["gameId"], "harbek_olvast");
    EXPECT_EQ((*value)["os"], "android");
    // The SDK reports the package version as the text "7"; the body must carry it as a number.
    EXPECT_EQ((*value)["pnVersion"], 7);
    // The key is expected on the wire with exactly this spelling.
    EXPECT_EQ((*value)["gameVresion"], 321);
    EXPECT_EQ((*value)["puid"], "player-1");
    EXPECT_EQ((*value)["distributor"], "local");
    EXPECT_EQ((*value)["pn"], engine.App().identifier);
    std::string url = server.Origin() + "/getBunble";
    EXPECT_TRUE(
        log.Contains(Platform::LogLevel::Info, "KorrinGettingHotPatch ready to get the hot patch " + url + " " + body));
}

// A release of many files makes a large answer: it comes gzipped, is handed
// over as sent, and the log names it by its size and digest, holding the
// whole text only at debug.
TEST_F(KorrinGettingHotPatchTest, ALargeAnswerComesGzippedAndTheLogNamesItBySizeAndDigest) {
    Framework::Inner::HotUpdateConfig config;
    config.GameVer = "2.0.2";
    auto& pack = config.AddNewAssetHotUpdateData("NormalAsset");
    // Spreads 500 files over 16 folders, so i = 17 gives "d1/f17.bin". The code is the first 32 of
    // the 64 hex digits of a SHA-256, which gives the length of an MD5 and text that compresses
    // less well than plain repetition.
    for (int i = 0; i < 500; ++i)
        pack.MD5Codes.push_back({"d" + std::to_string(i % 16) + "/f" + std::to_string(i) + ".bin",
                                 Platform::Sha256::HexOf(std::to_string(i)).Value().substr(0, 32)});
    const std::string document = config.ToJsonText(Platform::Json::Layout::Compact);
    service.SetBehaviour({.configText = document});
    Outcome outcome = Call();
    ASSERT_TRUE(outcome.response.has_value()) << (outcome.error ? outcome.error->msg : "");
    EXPECT_EQ(outcome.response->content, document);
    EXPECT_EQ(service.LastContentEncoding(), "gzip");
    // Rebuilds the answer as it was before compression. Size and digest in the log refer to this
    // text, while LastAnswerBytes counts the compressed bytes and must stay below half of it.
    const std::string answer = HotPatchService::Envelope(0, "success", document, "2.0.2");
    EXPECT_LT(service.LastAnswerBytes(), answer.size() / 2) << answer.size();

    std::string url = server.Origin() + "/getBunble";
    EXPECT_TRUE(log.Contains(Platform::LogLevel::Info, "get response from " + url + " (" +
                                                           std::to_string(answer.size()) + " bytes, SHA-256 " +
                                                           Platform::Sha256::HexOf(answer).Value() + ")"));
    EXPECT_TRUE(log.Contains(Platform::LogLevel::Debug, "get response from " + url + " " + answer));
    // The first file's code serves as a probe: it would show up if the document were written at
    // one of these levels.
    for (Platform::LogLevel level : {Platform::LogLevel::Info, Platform::LogLevel::Warning, Platform::LogLevel::Error})
        EXPECT_FALSE(log.Contains(level, pack.MD5Codes[0].md5Code));
}

// A client that does not ask gets the answer plain.
TEST_F(KorrinGettingHotPatchTest, TheServiceAnswersPlainWhenNotAskedForGzip) {
    service.SetBehaviour({.configText = Document()});
    // The last value names gzip but gives it q=0, which in HTTP means not acceptable. A service
    // that only looked for the word would compress here.
    for (const char* accept : {"", "identity", "gzip;q=0, br"}) {
        SCOPED_TRACE(accept);
        auto request = Platform::WebRequest::Post(server.Origin() + "/getBunble", "{}");
        // For the empty string no header is set at all, which is a different case from asking for
        // identity.
        if (*accept) request->SetRequestHeader("Accept-Encoding", accept);
        request->Send();
        engine.RunUntil([&] { return request->IsDone(); }, 60 * 60);
        ASSERT_EQ(request->Result(), Platform::WebResult::Success) << request->Error();
        EXPECT_EQ(request->ResponseHeader("Content-Encoding"), std::nullopt);
        EXPECT_EQ(service.LastContentEncoding(), "");
        EXPECT_EQ(request->Text(), HotPatchService::Envelope(0, "success", Document(), "2.0.1"));
        // With no compression, the bytes sent equal the length of the text received.
        EXPECT_EQ(service.LastAnswerBytes(), request->Text().size());
    }
}

TEST_F(KorrinGettingHotPatchTest, EachFailureOfTheExchangeHasItsKind) {
    // The code depends on the kind: the HTTP status for a failed exchange, -1 for a body that
    // cannot be read as an answer, and the service's own state code when it refuses.
    struct Case {
        const char* name;
        HotPatchService::Behaviour behaviour;
        bool httpError;
        int32_t code;
        std::string msg;
    } cases[] = {
        {"HTTP error", {.configText = Document(), .httpStatus = 503}, true, 503, ""},
        {"not JSON",
         {.rawBody = std::string("<html>oops</html>")},
         false,
         -1,
         "json could nbt match to object<html>oops</html>"},
        {"no state",
         {.rawBody = std::string(R"({"data":{"content":"","gameVersion":""}})")},
         false,
         -1,
         "json could nbt match to object{\"data\":{\"content\":\"\",\"gameVersion\":\"\"}}"},
        {"service refuses", {.configText = "", .stateCode = 3, .msg = "游戏不存在"}, false, 3, "游戏不存在"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.SetBehaviour(c.behaviour);
        // Without this, an error line logged by an earlier case could satisfy the checks of a
        // later one.
        log.Clear();
        Outcome outcome = Call();
        ASSERT_EQ(outcome.calls, 1);
        ASSERT_TRUE(outcome.error.has_value());
        EXPECT_EQ(outcome.error->httpError, c.httpError);
        EXPECT_EQ(outcome.error->code, c.code);
        // The message of an HTTP error is not fixed here, only that there is one and that it is
        // logged. The other kinds must match their text exactly, including the raw body appended
        // to the parse message.
        if (c.httpError) {
            EXPECT_FALSE(outcome.error->msg.empty());
            EXPECT_TRUE(log.Contains(Platform::LogLevel::Error, "http request failed"));
            EXPECT_TRUE(log.Contains(Platform::LogLevel::Error, outcome.error->msg));
            // The two lines, in this order, one after the other.
            auto errors = log.Texts(Platform::LogLevel::Error);
            auto failed = std::find(errors.begin(), errors.end(), "http request failed");
            ASSERT_NE(failed, errors.end());
            // The iterator must not be read at the end, so this check has to come before the
            // comparison.
            ASSERT_NE(failed + 1, errors.end());
            EXPECT_EQ(*(failed + 1), outcome.error->msg);
        } else {
            EXPECT_EQ(outcome.error->msg, c.msg);
        }
    }
}

TEST_F(KorrinGettingHotPatchTest, AnEmptyContentStillCountsAsSuccess) {
    // The state code alone decides between success and failure. A caller therefore has to expect
    // an empty content in the success callback.
    service.SetBehaviour({.configText = "", .gameVersion = std::string("")});
    Outcome outcome = Call();
    ASSERT_TRUE(outcome.response.has_value());
    EXPECT_EQ(outcome.response->content, "");
}

TEST_F(KorrinGettingHotPatchTest, GameIdsChooseTheirHost) {
    struct Case {
        const char* gameId;
        bool isDebug;
        // No value means that the pair of game id and debug flag has no host.
        std::optional<std::string> host;
    } cases[] = {
        {"harbek_olvast", false, server.Origin()},
        {"harbek_olvastgz", false, server.Origin()},
        {"harbek_olvastnb", false, std::string("https://127.0.0.1:1")},
        {"harbek_olvast", true, std::string("https://127.0.0.1:1")},
        {"unknown", true, std::string("https://127.0.0.1:1")},
        {"unknown", false, std::nullopt},
        {"HARBEK_OLVAST", false, std::nullopt},
    };
    // Debug leads to the test host whatever the id, even an unknown one. Without debug the id must
    // match exactly, including case: harbek_olvast gets the production host, harbek_olvastnb the
    // test host, and HARBEK_OLVAST none.
    for (const auto& c : cases) {
        SetIdentity(c.gameId, "7");
        // The first argument is the same in all cases; the id that decides comes from the SDK's
        // profile, set on the line before.
        EXPECT_EQ(KorrinGettingHotPatch::GetHost("ignored", c.isDebug), c.host) << c.gameId;
    }
}

TEST_F(KorrinGettingHotPatchTest, WithNoMatchingEnvironmentNothingIsSent) {
    service.SetBehaviour({.configText = Document()});
    SetIdentity("someone_else", "7");
    Outcome outcome = Call();
    ASSERT_EQ(outcome.calls, 1);
    ASSERT_TRUE(outcome.error.has_value());
    // Counted as a failed exchange although nothing was sent. The code 0 sets it apart from a real
    // HTTP status, and the service's request count confirms that it stayed local.
    EXPECT_TRUE(outcome.error->httpError);
    EXPECT_EQ(outcome.error->code, 0);
    EXPECT_EQ(outcome.error->msg, "no hot patch host for the game id \"someone_else\"");
    EXPECT_EQ(service.RequestCount(), 0);
}

TEST_F(KorrinGettingHotPatchTest, APackageVersionThatIsNotANumberSendsNothing) {
    service.SetBehaviour({.configText = Document()});
    // Starts with a valid digit on purpose: a parser that stops at the first letter would read 7
    // and send the request.
    SetIdentity("harbek_olvast", "7a");
    Outcome outcome = Call();
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_TRUE(outcome.error->httpError);
    EXPECT_EQ(outcome.error->code, 0);
    EXPECT_NE(outcome.error->msg.find("\"7a\""), std::string::npos);
    EXPECT_EQ(service.RequestCount(), 0);
}

TEST_F(KorrinGettingHotPatchTest, AServerWhoseCertificateIsNotTrustedIsRefused) {
    service.SetBehaviour({.configText = Document()});
    // Takes back the CA file set in SetUp, so nothing vouches for the dev server's certificate.
    // The TLS handshake fails before any HTTP is exchanged, hence code 0 and no request counted.
    Platform::WebRequest::SetExtraCaFile("");  // the system store alone
    Outcome outcome = Call();
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_TRUE(outcome.error->httpError);
    EXPECT_EQ(outcome.error->code, 0);
    EXPECT_EQ(service.RequestCount(), 0);
}

TEST_F(KorrinGettingHotPatchTest, AnAnswerLaterThanTheTimeLimitFails) {
    // The answer is held back for a full minute, as long as Call waits at 60 frames a second, so
    // the error has to come from the client's own time limit.
    service.SetBehaviour({.configText = Document(), .delaySeconds = 60});
    Outcome outcome = Call();
    ASSERT_EQ(outcome.calls, 1);
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_TRUE(outcome.error->httpError);
    EXPECT_EQ(outcome.error->code, 0);
    EXPECT_TRUE(log.Contains(Platform::LogLevel::Error, "http request failed"));
}

TEST_F(KorrinGettingHotPatchTest, DestroyingTheHostDropsTheExchangeAndItsCallbacks) {
    service.SetBehaviour({.configText = Document(), .delaySeconds = 60});
    int calls = 0;
    KorrinGettingHotPatch::GetHotPatchJson(
        host, false, 1, [&](HotPatchResp) { ++calls; }, [&](ApiError) { ++calls; });
    // Waits until the service has received the request, so that the destruction below hits an
    // exchange in progress and not one that never began.
    engine.RunUntil([&] { return service.RequestCount() > 0; }, 60 * 10);
    engine.Destroy(host->gameObject());
    // Gives a callback that was wrongly kept a few frames in which to fire before the count is
    // checked.
    engine.RunFrames(5);
    EXPECT_EQ(calls, 0);
}

}  // namespace
