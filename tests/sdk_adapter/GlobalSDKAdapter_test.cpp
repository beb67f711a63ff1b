/*
 * Leads the adapter through its life with a local SDK: splash start, guide page, initialisation
 * and retry, login, real-name check, logout and the plain forwarding calls. The adapter keeps its
 * flags and callbacks in static state, so the fixture resets it around each test. Most operations
 * stay pending until a test completes them, which lets it check the order of flags, callbacks and
 * log lines. Tests that rely on UI messages call ProcessInSplashScreenStart first.
 */
#include <gtest/gtest.h>

#include "platform/base/Log.h"
#include "platform/engine/Engine.h"
#include "platform/stand_ins/sdk/LocalPublishingSdk.h"
#include "sdk_adapter/GlobalSDKAdapter.h"

namespace {

using namespace Platform;

// Leaves operations pending until SucceedPending or FailPending is called, so the steps of a flow
// can be checked one at a time.
LocalSdkProfile ManualProfile() {
    LocalSdkProfile profile;
    profile.manualCompletion = true;
    return profile;
}

// Members are built in the order they depend on each other: engine, SDK, then the scope that makes
// the SDK current. TearDown runs before they are destroyed, so the adapter is reset while they
// still exist.
struct AdapterTest : ::testing::Test {
    Engine engine{std::make_unique<ManualClock>(0.1)};
    LocalPublishingSdk sdk{engine, ManualProfile()};
    ScopedPublishingSdk scopedSdk{sdk};
    LogCapture log;

    void SetUp() override {
        // The flags are static and outlive a test, so a failed initialisation in one test would
        // otherwise be visible in the next.
        GlobalSDKAdapter::ResetState();
        // Done last, so lines from building the members or from the reset cannot disturb tests
        // that compare the whole log.
        log.Clear();
    }
    void TearDown() override { GlobalSDKAdapter::ResetState(); }

    // Starts the adapter as the splash does and agrees to the guide page.
    void StartAndAgree(std::function<void()> failAct = nullptr) {
        // Agreeing starts the first initialisation and leaves it pending. The caller then picks
        // its outcome with SucceedPending or FailPending on Initialize.
        GlobalSDKAdapter::ProcessInSplashScreenStart(std::move(failAct));
        sdk.SucceedPending(OperationKind::GuidePage);
    }

    // Logs in with this account and lets the login view succeed.
    void LogIn(std::optional<LocalSdkAccount> account) {
        // The account must be in place before the login view succeeds. Login has to be called
        // first, or no view is pending. The parameter is taken by value, so a test can pass the
        // profile's own account without moving it onto itself.
        sdk.Profile().account = std::move(account);
        sdk.SucceedPending(OperationKind::LoginView);
    }
};

// One UI message and the complete log it should leave. An empty list means the message is ignored.
struct MessageCase {
    const char* message;
    std::vector<std::string> lines;
};

TEST_F(AdapterTest, UIMessagesAreMatchedExactlyAndLoggedBeforeTheirAction) {
    // The last five entries are near misses or unknown texts: other letter case, a trailing space,
    // an empty string. They must neither log nor act. The exact "Addiction" message is left out
    // because it quits the game, and it has a test of its own.
    const MessageCase cases[] = {
        {"GuidAgree", {"[VantorSDK]:引导页点击同意"}},
        {"LoginSuccess", {"[VantorSDK]:登录成功"}},
        {"AddictionNormal", {"[VantorSDK]:防成谜在游戏时间内", "callRealNameUI success"}},
        {"Logout", {"[VantorSDK]:登出"}},
        {"LinkSuccessful", {"[VantorSDK]:绑定账号成功:"}},
        {"Error", {"[VantorSDK]:失败"}},
        {"guidagree", {}},
        {"LOGINSUCCESS", {}},
        {"Addiction ", {}},
        {"", {}},
        {"SomethingElse", {}},
    };
    GlobalSDKAdapter::ProcessInSplashScreenStart(nullptr);
    for (const MessageCase& c : cases) {
        log.Clear();
        // GuidAgree also starts an initialisation, but that stays pending here, so its result adds
        // no line to the log.
        sdk.SendUIMessage(c.message);
        EXPECT_EQ(log.Texts(), c.lines) << c.message;
    }
    // "Addiction " with its trailing space would have requested a quit if messages were matched
    // loosely.
    EXPECT_FALSE(engine.IsQuitRequested());
}

TEST_F(AdapterTest, GuidePageComesFirstAndInitialisationWaitsForAgreement) {
    GlobalSDKAdapter::ProcessInSplashScreenStart(nullptr);
    EXPECT_EQ(sdk.Record().guidePageShows, 1);
    EXPECT_EQ(sdk.Record().initializeCalls, 0);
    EXPECT_FALSE(GlobalSDKAdapter::IsInit);
    sdk.SucceedPending(OperationKind::GuidePage);
    EXPECT_EQ(sdk.Record().initializeCalls, 1);
    // IsInit says that the first attempt has finished, with either result. While the attempt is
    // pending it stays false.
    EXPECT_FALSE(GlobalSDKAdapter::IsInit);
}

TEST_F(AdapterTest, InitSuccessSetsBothFlagsThenLogs) {
    int failures = 0;
    StartAndAgree([&] { ++failures; });
    sdk.SucceedPending(OperationKind::Initialize);
    EXPECT_TRUE(GlobalSDKAdapter::IsInit);
    EXPECT_TRUE(GlobalSDKAdapter::IsSDKInitSuccess);
    EXPECT_EQ(failures, 0);
    // Only the last line is compared, because agreeing to the guide page has already logged a line
    // of its own.
    EXPECT_EQ(log.Texts().back(), "[VantorSDK]: vantor sdk init success.");
}

TEST_F(AdapterTest, InitFailureWritesBothFlagsBeforeFailActAndLogsAfterIt) {
    // Both start with the opposite of the expected value, so the checks below also fail if failAct
    // is never called.
    bool sawInit = false, sawSuccess = true;
    StartAndAgree([&] {
        sawInit = GlobalSDKAdapter::IsInit;
        sawSuccess = GlobalSDKAdapter::IsSDKInitSuccess;
        // A marker line, which places the callback in the log relative to the adapter's own
        // failure line.
        Log::Info("failAct ran");
    });
    sdk.FailPending(OperationKind::Initialize, SdkError{"net", 7, "offline", 0, "", ""});
    // The flags were already final when failAct ran, so a handler may read them to decide what to
    // show.
    EXPECT_TRUE(sawInit);
    EXPECT_FALSE(sawSuccess);
    EXPECT_TRUE(GlobalSDKAdapter::IsInit);
    EXPECT_FALSE(GlobalSDKAdapter::IsSDKInitSuccess);
    std::vector<std::string> lines = log.Texts();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "failAct ran");
    // Empty parts of the error are left out: the client code of 0 and the empty client message do
    // not appear in the text.
    EXPECT_EQ(lines.back(),
              "[VantorSDK]: vantor sdk init fail. : {errorDomain=net,domainCode=7, domainMessage=offline}");
}

TEST_F(AdapterTest, RetryLeavesIsInitAloneAndReportsEachOutcome) {
    StartAndAgree();
    // Ends the first attempt with a failure. From here IsInit is true, and the retries below must
    // not change it.
    sdk.FailPending(OperationKind::Initialize, SdkError{"net", 1, "", 0, "", ""});
    log.Clear();

    std::vector<std::string> calls;
    // Each entry records the success flag as the callback sees it, "0" or "1". This shows that the
    // flag is written before the callback runs, on both paths.
    auto success = [&] { calls.push_back("success " + std::to_string(GlobalSDKAdapter::IsSDKInitSuccess)); };
    auto failure = [&] { calls.push_back("fail " + std::to_string(GlobalSDKAdapter::IsSDKInitSuccess)); };
    GlobalSDKAdapter::RetrySDKInit(success, failure);
    // The domain message is empty and the client part is filled, so the logged error skips
    // domainMessage and shows clientCode=5 and clientMessage=busy.
    sdk.FailPending(OperationKind::Initialize, SdkError{"net", 2, "", 5, "busy", ""});
    EXPECT_TRUE(GlobalSDKAdapter::IsInit);
    GlobalSDKAdapter::RetrySDKInit(success, failure);
    sdk.SucceedPending(OperationKind::Initialize);
    EXPECT_TRUE(GlobalSDKAdapter::IsInit);
    EXPECT_TRUE(GlobalSDKAdapter::IsSDKInitSuccess);
    EXPECT_EQ(calls, (std::vector<std::string>{"fail 0", "success 1"}));
    // Each retry writes one line when it starts and one with its result. Retry results carry the
    // prefix [VantSDK], which differs from that of the first attempt, and the match is exact.
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{
                               "[GlobalSDKAdapter]: retry init sdk.",
                               "[VantSDK]: vantor sdk init fail. : {errorDomain=net,domainCode=2, clientCode=5, "
                               "clientMessage=busy}",
                               "[GlobalSDKAdapter]: retry init sdk.",
                               "[VantSDK]: vantor sdk init success.",
                           }));
}

TEST_F(AdapterTest, RetryBeforeAnyFirstAttemptKeepsIsInitFalse) {
    GlobalSDKAdapter::RetrySDKInit(nullptr, nullptr);
    sdk.FailPending(OperationKind::Initialize);
    // Only the splash-screen attempt sets IsInit. A retry that finishes without one leaves it
    // false, so IsInit alone does not tell whether a retry has run.
    EXPECT_FALSE(GlobalSDKAdapter::IsInit);
    EXPECT_FALSE(GlobalSDKAdapter::IsSDKInitSuccess);
}

// A list of linked accounts, each with a type number and an id, and the phone id that login should
// report for it. In these cases the phone entries are the ones with type 6.
struct LoginCase {
    const char* name;
    std::vector<LocalSdkLinkedAccount> linked;
    std::string phoneId;
};

TEST_F(AdapterTest, LoginPassesTheLastPhoneAccountAndTheSdkAccountId) {
    // The last entry of type 6 wins. In the first case 138-first is taken, wx is skipped, 139-last
    // replaces it and device is skipped, so 139-last is reported. With no such entry the callback
    // still runs, with an empty phone id.
    const LoginCase cases[] = {
        {"several phones", {{6, "138-first"}, {5, "wx"}, {6, "139-last"}, {1, "device"}}, "139-last"},
        {"one phone", {{4, "fb"}, {6, "137"}}, "137"},
        {"no phone", {{5, "wx"}, {8, "visitor"}}, ""},
        {"empty list", {}, ""},
    };
    GlobalSDKAdapter::ProcessInSplashScreenStart(nullptr);
    for (const LoginCase& c : cases) {
        std::vector<std::pair<std::string, std::string>> finished;
        GlobalSDKAdapter::Login(
            [&](const std::string& phone, const std::string& id) { finished.emplace_back(phone, id); }, nullptr,
            nullptr);
        // The loop keeps one SDK, so its counters add up over the cases and each case compares
        // against the value before its own login.
        int realNameBefore = sdk.Record().realNameViewShows;
        log.Clear();
        LogIn(LocalSdkAccount{"sdk-account", "token", c.linked, "0", "nick"});
        ASSERT_EQ(finished.size(), 1u) << c.name;
        EXPECT_EQ(finished[0].first, c.phoneId) << c.name;
        EXPECT_EQ(finished[0].second, "sdk-account") << c.name;
        std::vector<std::string> lines = log.Texts();
        ASSERT_EQ(lines.size(), 2u) << c.name;
        EXPECT_EQ(lines[0], "[VantorSDK]:登录成功");
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The rest of the account text is left open.
        EXPECT_EQ(lines[1].rfind("登录成功{accountId=sdk-account", 0), 0u) << lines[1];
        EXPECT_EQ(lines[1].find("=token"), std::string::npos);  // the session token's value stays out
        // The real-name view opens after each successful login, whether or not a phone account was
        // found.
        EXPECT_EQ(sdk.Record().realNameViewShows, realNameBefore + 1) << c.name;
    }
}

TEST_F(AdapterTest, LoginWithoutTokenOrLinkedAccountsStillAsksForTheRealNameCheck) {
    GlobalSDKAdapter::ProcessInSplashScreenStart(nullptr);
    int finished = 0;
    GlobalSDKAdapter::Login([&](const std::string&, const std::string&) { ++finished; }, nullptr, nullptr);
    // With no account at all, the finish callback is skipped but the real-name view still opens.
    LogIn(std::nullopt);
    GlobalSDKAdapter::Login([&](const std::string&, const std::string&) { ++finished; }, nullptr, nullptr);
    // A missing list of linked accounts is not the same as an empty one. With an empty list the
    // finish callback runs with an empty phone id, and with no list it does not run at all.
    LogIn(LocalSdkAccount{"acc", "t", std::nullopt, "0", "n"});
    EXPECT_EQ(finished, 0);
    EXPECT_FALSE(log.Contains("登录成功{"));
    EXPECT_EQ(sdk.Record().realNameViewShows, 2);
}

TEST_F(AdapterTest, RealNameCheckLetsThePlayerPlayOrQuits) {
    GlobalSDKAdapter::ProcessInSplashScreenStart(nullptr);
    int played = 0;
    GlobalSDKAdapter::Login(
        nullptr, [&] { ++played; }, nullptr);
    // Uses the profile's default account. The finish callback is null here, and login has to go on
    // to the real-name check without it.
    LogIn(sdk.Profile().account);
    sdk.SucceedPending(OperationKind::RealNameView);
    // Passing the check runs the second callback given to Login. The quitting side is reached
    // through the Addiction message in the next test.
    EXPECT_EQ(played, 1);
    EXPECT_FALSE(engine.IsQuitRequested());
}

TEST_F(AdapterTest, AddictionBeforeAnyLoginLogsTwoLinesThenQuits) {
    GlobalSDKAdapter::ProcessInSplashScreenStart(nullptr);
    // No login has registered any callback yet. The quit must not depend on one, and both lines
    // must be in the log.
    sdk.SendUIMessage("Addiction");
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{"[VantorSDK]:防成谜不在游戏时间内", "callRealNameUI failed"}));
    EXPECT_TRUE(engine.IsQuitRequested());
}

TEST_F(AdapterTest, AddictionNormalWithoutGameCallbackOnlyLogs) {
    GlobalSDKAdapter::ProcessInSplashScreenStart(nullptr);
    // The play callback is set by Login, which has not been called, so there is nothing to run and
    // the message must be harmless.
    sdk.SendUIMessage("AddictionNormal");
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{"[VantorSDK]:防成谜在游戏时间内", "callRealNameUI success"}));
    EXPECT_FALSE(engine.IsQuitRequested());
}

TEST_F(AdapterTest, LoginErrorReachesOnlyTheLatestFailureCallbackWithItsText) {
    GlobalSDKAdapter::ProcessInSplashScreenStart(nullptr);
    std::vector<std::string> first, second;
    GlobalSDKAdapter::Login(nullptr, nullptr, [&](const std::string& text) { first.push_back(text); });
    // A second Login replaces the callbacks of the first, so a single failure is reported once, to
    // the newer caller.
    GlobalSDKAdapter::Login(nullptr, nullptr, [&](const std::string& text) { second.push_back(text); });
    sdk.FailPending(OperationKind::LoginView);
    EXPECT_TRUE(first.empty());
    // The callback receives the name of the UI message, not the details of the SDK error.
    EXPECT_EQ(second, std::vector<std::string>{"Error"});
}

TEST_F(AdapterTest, LogoutPassesTheSuccessTextOrTheDomainMessage) {
    std::vector<std::string> seen;
    // Logout reports through its own callbacks and does not need the splash-screen start that UI
    // messages rely on.
    GlobalSDKAdapter::Logout([&](const std::string& text) { seen.push_back("ok " + text); },
                             [&](const std::string& text) { seen.push_back("fail " + text); });
    sdk.SucceedPending(OperationKind::Logout);
    GlobalSDKAdapter::Logout(nullptr, [&](const std::string& text) { seen.push_back("fail " + text); });
    // The error has both a domain and a client message, and logout passes on the domain one.
    // Shares do the opposite and pass on the client message.
    sdk.FailPending(OperationKind::Logout, SdkError{"acct", 3, "not logged in", 0, "client", ""});
    EXPECT_EQ(seen, (std::vector<std::string>{"ok logout success", "fail not logged in"}));
    EXPECT_TRUE(log.Texts().empty());
}

TEST_F(AdapterTest, AccountCenterLogoutGoesToTheLatestRegisteredCallback) {
    GlobalSDKAdapter::ProcessInSplashScreenStart(nullptr);
    int first = 0, second = 0;
    GlobalSDKAdapter::ShowAccountCenter(nullptr, nullptr, nullptr, nullptr, [&] { ++first; });
    // Opening the account centre again replaces the logout callback, though the view itself is
    // shown both times.
    GlobalSDKAdapter::ShowAccountCenter(nullptr, nullptr, nullptr, nullptr, [&] { ++second; });
    EXPECT_EQ(sdk.Record().accountCenterShows, 2);
    // A logout made inside the account centre arrives as a UI message, not as the result of
    // GlobalSDKAdapter::Logout.
    sdk.SendUIMessage("Logout");
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

TEST_F(AdapterTest, PlayerInfoDefaultsTheServerAndLogsNameLevelAndId) {
    // The arguments are name, id and level, while the log line gives name, level and id. The
    // server is not passed, so its name and id both become "1".
    GlobalSDKAdapter::LogPlayerInfo("勇者", "c-1", 12);
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"上报角色信息角色名为勇者,等级为12,Id为c-1"});
    ASSERT_TRUE(sdk.Record().lastPlayerInfo);
    EXPECT_EQ(sdk.Record().lastPlayerInfo->serverName, "1");
    EXPECT_EQ(sdk.Record().lastPlayerInfo->serverId, "1");
    EXPECT_EQ(sdk.Record().lastPlayerInfo->level, 12);
    EXPECT_TRUE(sdk.Record().lastPlayerInfo->extraData.empty());
}

TEST_F(AdapterTest, IdentityGettersReportWhatTheSdkReportsNow) {
    EXPECT_EQ(GlobalSDKAdapter::GetOs(), "android");
    EXPECT_EQ(GlobalSDKAdapter::GetPlatform(), "android");
    EXPECT_EQ(GlobalSDKAdapter::GetPUID(), "local-player");
    // Changed after the first GetPUID call, so the checks below would fail if the adapter kept an
    // earlier answer.
    sdk.Profile().playerId = "changed";
    sdk.Profile().gameId = "g";
    sdk.Profile().packageVersionCode = "42";
    sdk.Profile().channel = "store";
    EXPECT_EQ(GlobalSDKAdapter::GetPUID(), "changed");
    EXPECT_EQ(GlobalSDKAdapter::GetCgi(), "g");
    EXPECT_EQ(GlobalSDKAdapter::GetPnVersion(), "42");
    EXPECT_EQ(GlobalSDKAdapter::GetAppDistributor(), "store");
    // The package name comes from the engine's application data, not from the SDK profile.
    EXPECT_EQ(GlobalSDKAdapter::GetPn(), engine.App().identifier);
    EXPECT_TRUE(log.Texts().empty());
}

TEST_F(AdapterTest, WithoutAnSdkOnlyTheConstantsAnswer) {
    // With no current SDK, the getter for the player id returns an empty string, and the calls
    // below must return without touching an SDK.
    PublishingSdk::SetCurrent(nullptr);
    EXPECT_EQ(GlobalSDKAdapter::GetOs(), "android");
    EXPECT_EQ(GlobalSDKAdapter::GetPUID(), "");
    // This arranges an initialisation failure for the next frame. The engine is not ticked in this
    // test, so that failure is left to the next one.
    GlobalSDKAdapter::ProcessInSplashScreenStart(nullptr);
    GlobalSDKAdapter::LogCustomEvent("x", {});
    EXPECT_FALSE(GlobalSDKAdapter::OpenJoinQQChatGroup());
    // Puts the fixture's SDK back, so that scopedSdk ends with the same current SDK it started
    // with.
    PublishingSdk::SetCurrent(&sdk);
}

TEST_F(AdapterTest, WithoutAnSdkInitialisationFailsOnTheNextFrameWithAClearError) {
    PublishingSdk::SetCurrent(nullptr);
    int splashFailed = 0, retryFailed = 0, retrySucceeded = 0;
    GlobalSDKAdapter::ProcessInSplashScreenStart([&] {
        // Both flags are final when the failure handler runs.
        EXPECT_TRUE(GlobalSDKAdapter::IsInit);
        EXPECT_FALSE(GlobalSDKAdapter::IsSDKInitSuccess);
        ++splashFailed;
    });
    EXPECT_EQ(splashFailed, 0);  // never inside the caller's call
    // The failure is queued for the next frame, so the caller has finished its own setup by the
    // time its handler runs.
    engine.Tick();
    EXPECT_EQ(splashFailed, 1);
    EXPECT_TRUE(log.Contains(LogLevel::Error, "[GlobalSDKAdapter]: no publishing SDK is set"));
    EXPECT_TRUE(log.Contains(LogLevel::Info, "[VantorSDK]: vantor sdk init fail. : "));
    EXPECT_TRUE(log.Contains("no publishing SDK is set"));

    // Set by hand, so that the false found after the failed retry can only have been written by
    // the retry.
    GlobalSDKAdapter::IsSDKInitSuccess = true;
    log.Clear();
    GlobalSDKAdapter::RetrySDKInit([&] { ++retrySucceeded; }, [&] { ++retryFailed; });
    EXPECT_EQ(retryFailed, 0);
    engine.Tick();
    EXPECT_EQ(retryFailed, 1);
    EXPECT_EQ(retrySucceeded, 0);
    EXPECT_FALSE(GlobalSDKAdapter::IsSDKInitSuccess);
    EXPECT_TRUE(log.Contains(LogLevel::Info, "[VantSDK]: vantor sdk init fail. : "));
    // Further frames must not report again: each failure is delivered once and then dropped.
    engine.RunFrames(3);
    EXPECT_EQ(splashFailed, 1);
    EXPECT_EQ(retryFailed, 1);
    PublishingSdk::SetCurrent(&sdk);
}

TEST_F(AdapterTest, ForwardingOperationsPassTheirArgumentsUnchanged) {
    // The keys are given as b, duration, a and must come out in that order, not sorted. The
    // integer is written without quotes and the strings with them.
    GlobalSDKAdapter::LogCustomEvent("failLoadConfig", {{"b", GlobalSDKAdapter::EventValue(std::string("2"))},
                                                        {"duration", GlobalSDKAdapter::EventValue(int64_t{5})},
                                                        {"a", GlobalSDKAdapter::EventValue(std::string("1"))}});
    ASSERT_EQ(sdk.EventLines().size(), 1u);
    EXPECT_EQ(sdk.EventLines()[0],
              "{\"event\": \"failLoadConfig\", \"args\": {\"b\": \"2\", \"duration\": 5, \"a\": \"1\"}}");

    // Both answers are tried, since a fixed return value would pass with one of them.
    sdk.Profile().chatGroupAnswer = true;
    EXPECT_TRUE(GlobalSDKAdapter::OpenJoinQQChatGroup());
    sdk.Profile().chatGroupAnswer = false;
    EXPECT_FALSE(GlobalSDKAdapter::OpenJoinQQChatGroup());

    GlobalSDKAdapter::LaunchCustomer();
    EXPECT_EQ(sdk.Record().customerServiceOpens, 1);
    GlobalSDKAdapter::ShowDeleteAccountView([] {});
    EXPECT_EQ(sdk.Record().deleteAccountViewShows, 1);
    GlobalSDKAdapter::StartAttribute(true);
    EXPECT_EQ(sdk.Record().attributionStarted, true);

    std::map<std::string, int32_t> counts;
    GlobalSDKAdapter::SetCustomerUnreadMessageListener([&](const std::map<std::string, int32_t>& c) { counts = c; });
    // Listeners are called when the SDK has something to deliver, so registering one alone leaves
    // the map empty.
    sdk.SendUnreadCounts({{"kf", 2}});
    EXPECT_EQ(counts, (std::map<std::string, int32_t>{{"kf", 2}}));

    AttributionData data;
    sdk.Profile().attribution = {{"source", "ad", std::nullopt}};
    GlobalSDKAdapter::SetATTDataUpdateListener([&](const AttributionData& d) { data = d; });
    sdk.SucceedPending(OperationKind::Attribution);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].first, "source");
    // None of the calls above may add log lines of its own.
    EXPECT_TRUE(log.Texts().empty());
}

TEST_F(AdapterTest, FrameRateAndQuitActOnTheEngine) {
    GlobalSDKAdapter::SetTargetFrameRate(24);
    EXPECT_EQ(engine.TargetFrameRate(), 24);
    EXPECT_FALSE(engine.IsQuitRequested());
    GlobalSDKAdapter::QuitGame();
    // QuitGame only asks the engine to quit, so the process goes on and the request can be
    // checked.
    EXPECT_TRUE(engine.IsQuitRequested());
}

TEST_F(AdapterTest, EachGuideAgreementStartsAnotherFirstAttemptWithTheKeptFailAct) {
    int failures = 0;
    StartAndAgree([&] { ++failures; });
    sdk.FailPending(OperationKind::Initialize);
    // Sends the agreement again after the first failure, as if the guide page had been accepted a
    // second time.
    sdk.SendUIMessage("GuidAgree");
    sdk.FailPending(OperationKind::Initialize);
    // failAct is kept after use, so the second failure reaches the same callback. A handler passed
    // to ProcessInSplashScreenStart must be ready to run more than once.
    EXPECT_EQ(failures, 2);
    EXPECT_EQ(sdk.Record().initializeCalls, 2);
}

}  // namespace
