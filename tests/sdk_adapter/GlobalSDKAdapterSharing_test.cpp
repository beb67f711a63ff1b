#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/base/Log.h"
#include "platform/engine/Engine.h"
#include "platform/engine/runtime/GarbageCollector.h"
#include "platform/stand_ins/sdk/LocalPublishingSdk.h"
#include "sdk_adapter/GlobalSDKAdapter.h"

namespace {

using namespace Platform;
namespace fs = std::filesystem;

// With manual completion the SDK holds each started operation as pending, so a test can look at
// the state between the call and its outcome.
LocalSdkProfile ManualProfile() {
    LocalSdkProfile profile;
    profile.manualCompletion = true;
    return profile;
}

// Member order matters: the SDK takes the engine and scopedSdk takes the SDK, so each must be
// built after the one it uses. Destruction runs in reverse, which removes the SDK from use before
// it and the engine go away.
struct SharingTest : ::testing::Test {
    Engine engine{std::make_unique<ManualClock>(0.1)};
    LocalPublishingSdk sdk{engine, ManualProfile()};
    ScopedPublishingSdk scopedSdk{sdk};
    LogCapture log;
    fs::path folder;

    void SetUp() override {
        // The test's own name is part of the path, so two tests of this fixture do not share
        // files.
        folder = fs::temp_directory_path() /
                 ("sharing_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was aborted before TearDown may have left files here, and the missing-file
        // test relies on an empty folder.
        fs::remove_all(folder);
        fs::create_directories(folder);
        // Drops lines written while the members were built, because many tests compare the
        // complete log.
        log.Clear();
    }
    void TearDown() override { fs::remove_all(folder); }

    std::string WriteFile(const std::string& name, const std::string& bytes) {
        fs::path path = folder / name;
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before the path is returned. Binary mode keeps newline bytes unchanged, and opening
        // truncates, so one name can be reused in a loop.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
};

// Counts the outcomes of one share. The callbacks capture this object's address, so it must stay
// alive and in place until the pending share has completed.
struct ShareOutcome {
    int successes = 0;
    std::vector<std::string> failures;
    std::function<void()> Success() {
        return [this] { ++successes; };
    }
    std::function<void(const std::string&)> Failure() {
        return [this](const std::string& message) { failures.push_back(message); };
    }
};

TEST_F(SharingTest, XiaohongshuRequestAndLogLine) {
    // The braces in the description check that it is treated as plain text: it must arrive as
    // "{0}" in both the request and the log line, not be taken for a format placeholder.
    GlobalSDKAdapter::ProcessXHSShare("entrance_xhs", "标题", "描述 {0}", "img-data", nullptr, nullptr);
    ASSERT_TRUE(sdk.Record().lastXhsShare.has_value());
    const XhsShareRequest& request = *sdk.Record().lastXhsShare;
    EXPECT_EQ(request.campaignType, CampaignType::share);
    EXPECT_EQ(request.title, "标题");
    EXPECT_EQ(request.description, "描述 {0}");
    EXPECT_EQ(request.mediaType, MediaType::Image);
    EXPECT_EQ(request.scene, ShareScene::xhs);
    EXPECT_EQ(request.image, "img-data");
    EXPECT_EQ(sdk.Record().lastShareEntrance, "entrance_xhs");
    EXPECT_EQ(log.Texts(LogLevel::Info), std::vector<std::string>{"分享小红书数据：描述 {0}; img-data; share; xhs"});
}

TEST_F(SharingTest, QQRequestHasAnEmptyTargetUrlAndIsLogged) {
    GlobalSDKAdapter::ProcessQQShare("entrance_qq", "t", "d", "/pics/a.png", nullptr, nullptr);
    ASSERT_TRUE(sdk.Record().lastQQShare.has_value());
    const QQShareRequest& request = *sdk.Record().lastQQShare;
    EXPECT_EQ(request.campaignType, CampaignType::share);
    EXPECT_EQ(request.title, "t");
    EXPECT_EQ(request.description, "d");
    // ProcessQQShare has no parameter for a link, so the request carries an empty one.
    EXPECT_EQ(request.targetUrl, "");
    EXPECT_EQ(request.mediaType, MediaType::Image);
    EXPECT_EQ(request.scene, ShareScene::Session);
    EXPECT_EQ(request.image, "/pics/a.png");
    EXPECT_EQ(log.Texts(LogLevel::Info), std::vector<std::string>{"分享QQ数据：d; /pics/a.png; share; Session"});
}

TEST_F(SharingTest, WechatChatAndTimelineDifferOnlyInTheScene) {
    GlobalSDKAdapter::ProcessWechatShare("entrance_wx", "thumb64", "t", "d", nullptr, nullptr, "/pics/b.png");
    ASSERT_TRUE(sdk.Record().lastWeChatShare.has_value());
    // Copied, not referenced, because the second share overwrites lastWeChatShare and both
    // requests are compared below.
    WeChatShareRequest chat = *sdk.Record().lastWeChatShare;
    GlobalSDKAdapter::ProcessWechatTimeLineShare("entrance_wx", "thumb64", "t", "d", nullptr, nullptr, "/pics/b.png");
    WeChatShareRequest timeline = *sdk.Record().lastWeChatShare;

    EXPECT_EQ(chat.scene, ShareScene::Session);
    EXPECT_EQ(timeline.scene, ShareScene::Timeline);
    for (const WeChatShareRequest* request : {&chat, &timeline}) {
        EXPECT_EQ(request->campaignType, CampaignType::share);
        EXPECT_EQ(request->title, "t");
        EXPECT_EQ(request->description, "d");
        EXPECT_EQ(request->thumbData, "thumb64");
        EXPECT_EQ(request->mediaType, MediaType::Image);
        EXPECT_EQ(request->mediaObject.imagePath, std::optional<std::string>("/pics/b.png"));
        // The image travels by path alone. The other media fields must stay unset, which is
        // different from being set to an empty string.
        EXPECT_FALSE(request->mediaObject.imageData.has_value());
        EXPECT_FALSE(request->mediaObject.webpageUrl.has_value());
        EXPECT_FALSE(request->mediaObject.originId.has_value());
        EXPECT_FALSE(request->mediaObject.path.has_value());
    }
    // Unlike the other share targets, the two WeChat calls write no log line.
    EXPECT_TRUE(log.Texts().empty());
}

TEST_F(SharingTest, WeiboSendsTheFileAsBase64AndLogsIt) {
    struct Case {
        std::string bytes;
        std::string base64;
    };
    // The lengths cover each padding case. One byte gives two characters and "==", two bytes give
    // three and "=", three bytes give four with no padding. The last case holds 10 bytes: nine
    // become 12 characters and the tenth becomes "/w==", 16 in all. It needs an explicit length
    // because a zero byte would otherwise end the string early.
    const Case cases[] = {
        {"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {std::string("\x89PNG\r\n\x1a\n\0\xff", 10), "iVBORw0KGgoA/w=="},
    };
    for (const Case& c : cases) {
        log.Clear();
        std::string path = WriteFile("shot.png", c.bytes);
        GlobalSDKAdapter::ProcessWeiboShare("entrance_wb", "微博", path, nullptr, nullptr);
        ASSERT_TRUE(sdk.Record().lastWeiboShare.has_value());
        const WeiboShareRequest& request = *sdk.Record().lastWeiboShare;
        EXPECT_EQ(request.image, c.base64);
        EXPECT_EQ(request.campaignType, CampaignType::share);
        EXPECT_EQ(request.description, "微博");
        EXPECT_EQ(request.mediaType, MediaType::Image);
        EXPECT_EQ(request.scene, ShareScene::superGroup);
        EXPECT_EQ(log.Texts(LogLevel::Info),
                  std::vector<std::string>{"分享微博数据：微博; " + c.base64 + "; share; superGroup"});
    }
}

TEST_F(SharingTest, WeiboLargeFileIsEncodedWhole) {
    std::string bytes(200000, '\0');
    // Seven is odd, so the low byte of i * 7 runs through all 256 values before it repeats.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    std::string path = WriteFile("big.png", bytes);
    GlobalSDKAdapter::ProcessWeiboShare("e", "d", path, nullptr, nullptr);
    const std::string& image = sdk.Record().lastWeiboShare->image;
    // Each started group of three bytes gives four characters: (200000 + 2) / 3 is 66667 groups,
    // so 266668 characters. A read that stopped early would give fewer.
    EXPECT_EQ(image.size(), (bytes.size() + 2) / 3 * 4);
    // Some base64 encoders break long output into lines, and the request needs one unbroken
    // string.
    EXPECT_EQ(image.find('\n'), std::string::npos);
}

TEST_F(SharingTest, WeiboWithoutAFileSendsAnEmptyImage) {
    // Three ways of having no file: a name that does not exist, a folder, and an empty path. Each
    // still sends the share, with an empty image.
    const std::string paths[] = {(folder / "missing.png").string(), folder.string(), ""};
    for (const std::string& path : paths) {
        log.Clear();
        GlobalSDKAdapter::ProcessWeiboShare("e", "d", path, nullptr, nullptr);
        EXPECT_EQ(sdk.Record().lastWeiboShare->image, "") << path;
        // Texts() without a level covers the whole log, so this also shows that no error line is
        // written. The empty image leaves nothing between the two semicolons.
        EXPECT_EQ(log.Texts(), std::vector<std::string>{"分享微博数据：d; ; share; superGroup"}) << path;
    }
}

TEST_F(SharingTest, WeiboUnreadableFileSendsThePathAndWritesTheErrorToStandardOutput) {
    // The process's own memory file exists as a regular file, but reading
    // its first page fails.
    const std::string path = "/proc/self/mem";
    ::testing::internal::CaptureStdout();
    // This is a third outcome beside success and a missing file: when the file exists but reading
    // it fails, the path itself is sent as the image.
    GlobalSDKAdapter::ProcessWeiboShare("e", "d", path, nullptr, nullptr);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(sdk.Record().lastWeiboShare->image, path);
    EXPECT_NE(out.find(path), std::string::npos) << out;
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"分享微博数据：d; /proc/self/mem; share; superGroup"});
    // The read error goes to standard output only, so the log holds just the usual share line.
    EXPECT_FALSE(log.Contains("cannot read"));
}

TEST_F(SharingTest, ShareOutcomesReachTheCallersCallbacks) {
    using Share = std::function<void(ShareOutcome&)>;
    // Each entry starts one kind of share with the given outcome's callbacks, so the loop can put
    // all of them through the same checks. The Weibo entry uses an empty path, so it needs no
    // file.
    const std::pair<const char*, Share> shares[] = {
        {"xhs",
         [](ShareOutcome& o) { GlobalSDKAdapter::ProcessXHSShare("e", "t", "d", "i", o.Success(), o.Failure()); }},
        {"wechat",
         [](ShareOutcome& o) {
             GlobalSDKAdapter::ProcessWechatShare("e", "b", "t", "d", o.Success(), o.Failure(), "u");
         }},
        {"timeline",
         [](ShareOutcome& o) {
             GlobalSDKAdapter::ProcessWechatTimeLineShare("e", "b", "t", "d", o.Success(), o.Failure(), "u");
         }},
        {"qq", [](ShareOutcome& o) { GlobalSDKAdapter::ProcessQQShare("e", "t", "d", "i", o.Success(), o.Failure()); }},
        {"weibo", [](ShareOutcome& o) { GlobalSDKAdapter::ProcessWeiboShare("e", "d", "", o.Success(), o.Failure()); }},
    };
    for (const auto& [name, share] : shares) {
        ShareOutcome succeeded;
        share(succeeded);
        sdk.SucceedPending(OperationKind::Share);
        EXPECT_EQ(succeeded.successes, 1) << name;
        EXPECT_TRUE(succeeded.failures.empty()) << name;

        // A fresh outcome, so the success counted above cannot hide a wrong call here.
        ShareOutcome failed;
        share(failed);
        // Cleared after the share has started, because some targets log their request then. The
        // check below covers the failure alone.
        log.Clear();
        // The error carries three different texts, and the failure callback must receive the
        // client message, not the domain message or the last field.
        sdk.FailPending(OperationKind::Share, {"share", 4, "domain says no", 17, "用户取消", "boom"});
        EXPECT_EQ(failed.successes, 0) << name;
        EXPECT_EQ(failed.failures, std::vector<std::string>{"用户取消"}) << name;
        EXPECT_TRUE(log.Texts().empty()) << name;
    }
}

TEST_F(SharingTest, ShareStartedWhileAnotherIsPendingTakesOverTheReporting) {
    ShareOutcome first, second;
    GlobalSDKAdapter::ProcessQQShare("e", "t", "d", "i", first.Success(), first.Failure());
    GlobalSDKAdapter::ProcessXHSShare("e", "t", "d", "i", second.Success(), second.Failure());
    sdk.FailPending(OperationKind::Share, {"share", 1, "", 2, "gone", ""});
    // The sum is zero only if neither callback of the first share ran. Its caller hears nothing
    // once the second share has started.
    EXPECT_EQ(first.successes + static_cast<int>(first.failures.size()), 0);
    EXPECT_EQ(second.failures, std::vector<std::string>{"gone"});
}

TEST_F(SharingTest, MissingShareCallbacksAreSkipped) {
    // Calling an empty std::function throws, so the adapter has to test for one on both the
    // failure and the success path.
    GlobalSDKAdapter::ProcessQQShare("e", "t", "d", "i", nullptr, nullptr);
    sdk.FailPending(OperationKind::Share, {"share", 1, "", 2, "gone", ""});
    GlobalSDKAdapter::ProcessQQShare("e", "t", "d", "i", nullptr, nullptr);
    sdk.SucceedPending(OperationKind::Share);
    EXPECT_FALSE(sdk.IsPending(OperationKind::Share));
}

TEST_F(SharingTest, OpenRateFollowsTheSdksAnswer) {
    for (bool answer : {true, false}) {
        sdk.Profile().ratingAnswer = answer;
        int successes = 0, failures = 0;
        // The answer arrives during the call itself: the counters are read right away, with no
        // pending operation to complete even under manual completion.
        GlobalSDKAdapter::OpenRate([&] { ++successes; }, [&] { ++failures; });
        EXPECT_EQ(successes, answer ? 1 : 0);
        EXPECT_EQ(failures, answer ? 0 : 1);
        // Repeated without callbacks for each answer, since the two answers take different
        // callbacks.
        GlobalSDKAdapter::OpenRate(nullptr, nullptr);
    }
    EXPECT_TRUE(log.Texts().empty());
}

TEST_F(SharingTest, TriggerGCAsksForOneCollection) {
    // The count belongs to the whole process and other tests may have raised it, so only the
    // difference is checked.
    uint64_t before = GarbageCollector::CollectionCount();
    GlobalSDKAdapter::TriggerGC();
    EXPECT_EQ(GarbageCollector::CollectionCount(), before + 1);
    EXPECT_TRUE(log.Texts().empty());
}

}  // namespace
