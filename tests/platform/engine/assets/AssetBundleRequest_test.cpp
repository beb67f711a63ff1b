/*
 * Loads asset bundles through file URLs and checks what a request reports before, after and
 * instead of success. Each test writes a file into a temporary folder, builds a request for its
 * URL and runs the engine until the request is done.
 */
#include "platform/engine/assets/AssetBundleRequest.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/engine/Engine.h"
#include "platform/engine/web/WebRequest.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace Platform;

struct AssetBundleRequestTest : ::testing::Test {
    // Local reads run on the engine's network thread: real time passes.
    Engine engine{std::make_unique<RealClock>()};
    TestSupport::TempFolder temp{"bundle_request_test"};
    fs::path folder = temp.Path();

    // Frames pass in real time here, so a high rate keeps the polling short: at 240 a second, the
    // 2000 frames allowed in Finish last about 8 seconds.
    void SetUp() override { engine.SetTargetFrameRate(240); }

    std::string Put(const std::string& name, const std::string& content) {
        fs::path path = folder / name;
        // The stream is a temporary, so the file is flushed and closed before the URL is returned.
        std::ofstream(path, std::ios::binary) << content;
        return "file:///" + path.string();
    }
    // ASSERT needs a function returning void, and a failure leaves only this helper: the calling
    // test goes on.
    void Finish(AssetBundleRequest& request) {
        request.Send();
        ASSERT_TRUE(engine.RunUntil([&] { return request.isDone(); }, 2000));
    }
};

TEST_F(AssetBundleRequestTest, ALocalBundleLoadsAndGivesItsTemplates) {
    AssetBundleRequest request(Put("entry.unity3d", AssetBundle::Serialize({{"GameStart", true, {}, {}}})));
    Finish(request);
    EXPECT_TRUE(request.Succeeded());
    EXPECT_TRUE(request.error().empty());
    auto bundle = request.GetContent();
    ASSERT_TRUE(bundle);
    EXPECT_NE(bundle->LoadAsset("GameStart"), nullptr);
    // The same bundle on every call.
    EXPECT_EQ(request.GetContent(), bundle);
}

TEST_F(AssetBundleRequestTest, FailuresCarryAReason) {
    struct Case {
        const char* what;
        std::string url;
    };
    // The first file is never written, so reading fails. The second is read without trouble and
    // fails only when its content is taken as a bundle.
    std::vector<Case> cases = {
        {"missing file", "file:///" + (folder / "absent.unity3d").string()},
        {"not a bundle", Put("broken.unity3d", "{\"format\": \"other\"}")},
    };
    for (auto& c : cases) {
        AssetBundleRequest request(c.url);
        Finish(request);
        EXPECT_FALSE(request.Succeeded()) << c.what;
        EXPECT_FALSE(request.error().empty()) << c.what;
        EXPECT_EQ(request.GetContent(), nullptr) << c.what;
    }
}

TEST_F(AssetBundleRequestTest, NothingIsReportedBeforeTheRequestIsDone) {
    AssetBundleRequest request(Put("late.unity3d", AssetBundle::Serialize({{"A", true, {}, {}}})));
    EXPECT_FALSE(request.isDone());
    EXPECT_FALSE(request.Succeeded());
    // An empty error does not mean success before the end, so callers have to look at isDone
    // first.
    EXPECT_TRUE(request.error().empty());
    Finish(request);
    EXPECT_TRUE(request.Succeeded());
}

}  // namespace
