#include "hot_update/hot_patch/KorrinGettingHotPatch.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "HotPatchService.h"
#include "hot_update/HotUpdateConfig.h"
#include "platform/engine/Engine.h"
#include "platform/base/Log.h"
#include "support/TempFolder.h"
#include "platform/os/fs/FileSystem.h"
#include "settings/LauncherSettings.h"
#include "platform/engine/web/WebRequest.h"
#include "platform/stand_ins/sdk/LocalPublishingSdk.h"
#include "platform/stand_ins/sdk/PublishingSdk.h"

namespace {

using KorrinHotPatchNS::ApiError;
using KorrinHotPatchNS::HotPatchResp;
using KorrinHotPatchNS::KorrinGettingHotPatch;
namespace FS = Platform::FileSystem;

// A self-signed certificate for 127.0.0.1, made with the openssl command.
struct TestCertificate {
    TestSupport::TempFolder temp{"launcher-hotpatch"};
    std::string folder = temp.Text();
    std::string certFile;
    std::string keyFile;

    TestCertificate() {
        certFile = FS::Join(folder, "cert.pem");
        keyFile = FS::Join(folder, "key.pem");
        std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
                              " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                              keyFile + "' -out '" + certFile + "' >/dev/null 2>&1";
        made = std::system(command.c_str()) == 0;
    }
    bool made = false;
};

// The dev hot patch service over HTTPS on 127.0.0.1, on its own thread.
class HotPatchServer {
public:
    explicit HotPatchServer(const TestCertificate& certificate)
        : server(certificate.certFile.c_str(), certificate.keyFile.c_str()) {
        service.Mount(server);
        // One request a connection: a kept-alive idle connection would hold
        // the server's stop for its idle timeout.
        server.set_keep_alive_max_count(1);
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        for (int i = 0; i < 5000 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~HotPatchServer() {
        service.CancelDelays();
        server.stop();
        thread.join();
    }
    std::string Origin() const { return "https://127.0.0.1:" + std::to_string(port); }

    HotPatchService service;

private:
    httplib::SSLServer server;
    int port = 0;
    std::thread thread;
};

class Host : public Platform::Component {};

struct Outcome {
    std::optional<HotPatchResp> response;
    std::optional<ApiError> error;
    int calls = 0;
};

class KorrinGettingHotPatchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { certificate = new TestCertificate(); }
    static void TearDownTestSuite() {
        delete certificate;
        certificate = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(certificate->made) << "openssl could not make a test certificate";
        server = std::make_unique<HotPatchServer>(*certificate);
        Platform::LauncherSettings settings;
        settings.productionHost = server->Origin();
        settings.testHost = "https://127.0.0.1:1";  // nothing listens there
        settings.caFile = certificate->certFile;
        scopedSettings.emplace(settings);
        Platform::WebRequest::SetExtraCaFile(Platform::LauncherSettings::Current().caFile);
        sdk = std::make_unique<Platform::LocalPublishingSdk>(engine, Platform::LocalSdkProfile{});
        scopedSdk.emplace(*sdk);
        host = &engine.CreateObject("GameEntry").AddComponent<Host>();
        SetIdentity("harbek_olvast", "7");
    }
    void TearDown() override {
        Platform::WebRequest::SetExtraCaFile("");
        server.reset();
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
        engine.RunUntil([&] { return outcome->calls > 0; }, 60 * 60);
        engine.RunFrames(3);  // a second callback would show up here
        return *outcome;
    }

    static std::string Document() {
        Framework::Inner::HotUpdateConfig config;
        config.GameVer = "2.0.1";
        config.GameVerInnerCode = 201;
        auto& pack = config.AddNewAssetHotUpdateData("NormalAsset");
        pack.AssetSize = 5000000000LL;
        pack.AssetVer = "3";
        return config.ToJsonText(Platform::Json::Layout::Compact);
    }

    static inline TestCertificate* certificate = nullptr;
    Platform::Engine engine{std::make_unique<Platform::RealClock>()};
    std::unique_ptr<HotPatchServer> server;
    std::optional<Platform::ScopedLauncherSettings> scopedSettings;
    std::unique_ptr<Platform::LocalPublishingSdk> sdk;
    std::optional<Platform::ScopedPublishingSdk> scopedSdk;
    Host* host = nullptr;
    Platform::LogCapture log;
};

TEST_F(KorrinGettingHotPatchTest, ASuccessfulAnswerHandsOverTheDataAsReceived) {
    server->service.SetBehaviour({.configText = Document()});
    Outcome outcome = Call();
    ASSERT_EQ(outcome.calls, 1);
    ASSERT_TRUE(outcome.response.has_value()) << (outcome.error ? outcome.error->msg : "");
    EXPECT_EQ(outcome.response->content, Document());
    EXPECT_EQ(outcome.response->gameVersion, "2.0.1");
    auto config = Framework::Inner::HotUpdateConfig::FromJsonText(outcome.response->content);
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->AllNormalAssets[0].AssetSize, 5000000000LL);
}

TEST_F(KorrinGettingHotPatchTest, TheServiceCanServeAConfigurationFileReadAtEachRequest) {
    std::string path = FS::Join(certificate->folder, "HotUpdateConfig.json");
    ASSERT_TRUE(FS::WriteAllText(path, R"({"GameVer":"file-1"})"));
    server->service.SetBehaviour({.configPath = path});
    Outcome first = Call();
    ASSERT_TRUE(first.response.has_value());
    EXPECT_EQ(first.response->content, R"({"GameVer":"file-1"})");
    EXPECT_EQ(first.response->gameVersion, "file-1");
    ASSERT_TRUE(FS::WriteAllText(path, R"({"GameVer":"file-2"})"));
    Outcome second = Call();
    ASSERT_TRUE(second.response.has_value());
    EXPECT_EQ(second.response->gameVersion, "file-2");
    EXPECT_EQ(server->service.RequestCount(), 2);
}

TEST_F(KorrinGettingHotPatchTest, TheRequestBodyHoldsTheIdentityInTheServicesKeyOrder) {
    server->service.SetBehaviour({.configText = Document()});
    Outcome outcome = Call(false, 321);
    ASSERT_TRUE(outcome.response.has_value());
    EXPECT_EQ(server->service.LastContentType(), "application/json");
    std::string body = server->service.LastRequestBody();
    auto value = Platform::Json::Parse(body);
    ASSERT_TRUE(value.has_value()) << body;
    std::vector<std::string> keys;
    for (const auto& item : value->items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "os", "gameId", "puid", "pnVersion", "gameVresion",
                                              "distributor", "pn"}));
    EXPECT_TRUE((*value)["timestamp"].is_number_integer());
    EXPECT_EQ((*value)["gameId"], "harbek_olvast");
    EXPECT_EQ((*value)["os"], "android");
    EXPECT_EQ((*value)["pnVersion"], 7);
    EXPECT_EQ((*value)["gameVresion"], 321);
    EXPECT_EQ((*value)["puid"], "player-1");
    EXPECT_EQ((*value)["distributor"], "local");
    EXPECT_EQ((*value)["pn"], engine.App().identifier);
    std::string url = server->Origin() + "/getBunble";
    EXPECT_TRUE(log.Contains(Platform::LogLevel::Info, "KorrinGettingHotPatch ready to get the hot patch " + url + " " + body));
    EXPECT_TRUE(log.Contains(Platform::LogLevel::Info, "get response from " + url + " {\"state\":"));
}

TEST_F(KorrinGettingHotPatchTest, EachFailureOfTheExchangeHasItsKind) {
    struct Case {
        const char* name;
        HotPatchService::Behaviour behaviour;
        bool httpError;
        int32_t code;
        std::string msg;
    } cases[] = {
        {"HTTP error", {.configText = Document(), .httpStatus = 503}, true, 503, ""},
        {"not JSON", {.rawBody = std::string("<html>oops</html>")}, false, -1,
         "json could nbt match to object<html>oops</html>"},
        {"no state", {.rawBody = std::string(R"({"data":{"content":"","gameVersion":""}})")}, false, -1,
         "json could nbt match to object{\"data\":{\"content\":\"\",\"gameVersion\":\"\"}}"},
        {"service refuses", {.configText = "", .stateCode = 3, .msg = "游戏不存在"}, false, 3, "游戏不存在"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        server->service.SetBehaviour(c.behaviour);
        log.Clear();
        Outcome outcome = Call();
        ASSERT_EQ(outcome.calls, 1);
        ASSERT_TRUE(outcome.error.has_value());
        EXPECT_EQ(outcome.error->httpError, c.httpError);
        EXPECT_EQ(outcome.error->code, c.code);
        if (c.httpError) {
            EXPECT_FALSE(outcome.error->msg.empty());
            EXPECT_TRUE(log.Contains(Platform::LogLevel::Error, "http request failed"));
            EXPECT_TRUE(log.Contains(Platform::LogLevel::Error, outcome.error->msg));
            // The two lines, in this order, one after the other.
            auto errors = log.Texts(Platform::LogLevel::Error);
            auto failed = std::find(errors.begin(), errors.end(), "http request failed");
            ASSERT_NE(failed, errors.end());
            ASSERT_NE(failed + 1, errors.end());
            EXPECT_EQ(*(failed + 1), outcome.error->msg);
        } else {
            EXPECT_EQ(outcome.error->msg, c.msg);
        }
    }
}

TEST_F(KorrinGettingHotPatchTest, AnEmptyContentStillCountsAsSuccess) {
    server->service.SetBehaviour({.configText = "", .gameVersion = std::string("")});
    Outcome outcome = Call();
    ASSERT_TRUE(outcome.response.has_value());
    EXPECT_EQ(outcome.response->content, "");
}

TEST_F(KorrinGettingHotPatchTest, GameIdsChooseTheirHost) {
    struct Case {
        const char* gameId;
        bool isDebug;
        std::optional<std::string> host;
    } cases[] = {
        {"harbek_olvast", false, server->Origin()},
        {"harbek_olvastgz", false, server->Origin()},
        {"harbek_olvastnb", false, std::string("https://127.0.0.1:1")},
        {"harbek_olvast", true, std::string("https://127.0.0.1:1")},
        {"unknown", true, std::string("https://127.0.0.1:1")},
        {"unknown", false, std::nullopt},
        {"HARBEK_OLVAST", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SetIdentity(c.gameId, "7");
        EXPECT_EQ(KorrinGettingHotPatch::GetHost("ignored", c.isDebug), c.host) << c.gameId;
    }
}

TEST_F(KorrinGettingHotPatchTest, WithNoMatchingEnvironmentNothingIsSent) {
    server->service.SetBehaviour({.configText = Document()});
    SetIdentity("someone_else", "7");
    Outcome outcome = Call();
    ASSERT_EQ(outcome.calls, 1);
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_TRUE(outcome.error->httpError);
    EXPECT_EQ(outcome.error->code, 0);
    EXPECT_EQ(outcome.error->msg, "no hot patch host for the game id \"someone_else\"");
    EXPECT_EQ(server->service.RequestCount(), 0);
}

TEST_F(KorrinGettingHotPatchTest, APackageVersionThatIsNotANumberSendsNothing) {
    server->service.SetBehaviour({.configText = Document()});
    SetIdentity("harbek_olvast", "7a");
    Outcome outcome = Call();
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_TRUE(outcome.error->httpError);
    EXPECT_EQ(outcome.error->code, 0);
    EXPECT_NE(outcome.error->msg.find("\"7a\""), std::string::npos);
    EXPECT_EQ(server->service.RequestCount(), 0);
}

TEST_F(KorrinGettingHotPatchTest, AServerWhoseCertificateIsNotTrustedIsRefused) {
    server->service.SetBehaviour({.configText = Document()});
    Platform::WebRequest::SetExtraCaFile("");  // the system store alone
    Outcome outcome = Call();
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_TRUE(outcome.error->httpError);
    EXPECT_EQ(outcome.error->code, 0);
    EXPECT_EQ(server->service.RequestCount(), 0);
}

TEST_F(KorrinGettingHotPatchTest, AnAnswerLaterThanTheTimeLimitFails) {
    server->service.SetBehaviour({.configText = Document(), .delaySeconds = 60});
    Outcome outcome = Call();
    ASSERT_EQ(outcome.calls, 1);
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_TRUE(outcome.error->httpError);
    EXPECT_EQ(outcome.error->code, 0);
    EXPECT_TRUE(log.Contains(Platform::LogLevel::Error, "http request failed"));
}

TEST_F(KorrinGettingHotPatchTest, DestroyingTheHostDropsTheExchangeAndItsCallbacks) {
    server->service.SetBehaviour({.configText = Document(), .delaySeconds = 60});
    int calls = 0;
    KorrinGettingHotPatch::GetHotPatchJson(
        host, false, 1, [&](HotPatchResp) { ++calls; }, [&](ApiError) { ++calls; });
    engine.RunUntil([&] { return server->service.RequestCount() > 0; }, 60 * 10);
    engine.Destroy(host->gameObject());
    engine.RunFrames(5);
    EXPECT_EQ(calls, 0);
}

}  // namespace
