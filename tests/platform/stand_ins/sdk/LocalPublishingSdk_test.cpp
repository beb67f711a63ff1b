/*
 * Drives LocalPublishingSdk through a simulated engine clock and checks what reaches the caller's
 * callbacks, listeners and event file. A LocalSdkProfile, built in code or parsed from JSON,
 * decides each outcome and its delay. A call leaves a pending operation of its kind, which
 * completes when engine frames pass the delay, or when the test completes it by hand. Tests
 * therefore follow one order: fill the profile, build the SDK from it, make the call, run frames,
 * then look at the results.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/engine/Engine.h"
#include "platform/stand_ins/sdk/LocalPublishingSdk.h"
#include "support/Files.h"
#include "support/TempFolder.h"

namespace {

using namespace Platform;
using TestSupport::ReadText;

// The engine is a fixture member and each SDK is a local of its test, so the SDK is destroyed
// first and its reference to the engine stays valid throughout.
struct LocalSdkTest : ::testing::Test {
    Engine engine{std::make_unique<ManualClock>(0.1)};
    TestSupport::TempFolder temp{"local_sdk"};
    // Has to stay declared after temp, because members are initialized in declaration order and
    // this one reads temp.Path().
    std::filesystem::path folder = temp.Path();

    // Builds a failed outcome that carries only a domain and a code; the other error fields keep
    // their defaults. A default LocalSdkOutcome counts as a success, as the retry test relies on.
    static LocalSdkOutcome Fail(const char* domain, int32_t code) {
        LocalSdkOutcome outcome;
        outcome.success = false;
        outcome.error.errorDomain = domain;
        outcome.error.domainCode = code;
        return outcome;
    }
};

TEST_F(LocalSdkTest, EmptyProfileGivesTheDocumentedDefaults) {
    auto result = LocalPublishingSdk::ParseProfile("{}");
    ASSERT_TRUE(result) << result.Error();
    // The defaults are read partly through the SDK's getters and partly from the parsed profile,
    // so both the parser and the hand-over to the SDK are covered.
    LocalPublishingSdk sdk(engine, *result);
    EXPECT_EQ(sdk.PlayerId(), "local-player");
    EXPECT_EQ(sdk.GameId(), "harbek_olvast");
    EXPECT_EQ(sdk.PackageVersionCode(), "1");
    EXPECT_EQ(sdk.Channel(), "local");
    EXPECT_EQ(result->guidePage, "agree");
    EXPECT_TRUE(result->initOutcomes.empty());
}

TEST_F(LocalSdkTest, ProfileErrorsNameTheProblem) {
    struct Case {
        const char* text;
        const char* fragment;
    } cases[] = {
        {"[1]", "not a JSON object"},
        {"not json", "not a JSON object"},
        {"{\"playerID\": \"x\"}", "unknown key \"playerID\""},
        {"{\"playerId\": 5}", "wrong type"},
        {"{\"guidePage\": \"later\"}", "guidePage"},
        {"{\"callbackDelaySeconds\": -1}", "negative"},
    };
    for (const Case& c : cases) {
        auto result = LocalPublishingSdk::ParseProfile(c.text);
        EXPECT_FALSE(result) << c.text;
        // Only a fragment is compared, which leaves the rest of the wording free to change.
        EXPECT_NE(result.Error().find(c.fragment), std::string::npos) << c.text << " -> " << result.Error();
    }
}

TEST_F(LocalSdkTest, ProfileFileSetsIdentityAndInitOutcomes) {
    // The stream is a temporary that is destroyed at the end of this statement, which flushes and
    // closes the file before LoadProfile opens it.
    std::ofstream(folder / "p.json") << R"({"playerId": "p-7", "channel": "taptap",
        "initOutcomes": [{"success": false, "error": {"errorDomain": "net", "domainCode": 3}}, {"success": true}]})";
    auto result = LocalPublishingSdk::LoadProfile((folder / "p.json").string());
    ASSERT_TRUE(result) << result.Error();
    EXPECT_EQ(result->playerId, "p-7");
    EXPECT_EQ(result->channel, "taptap");
    ASSERT_EQ(result->initOutcomes.size(), 2u);
    EXPECT_EQ(result->initOutcomes[0].error.domainCode, 3);
    // A file that cannot be found gives an error result, not a profile full of defaults.
    EXPECT_FALSE(LocalPublishingSdk::LoadProfile((folder / "missing.json").string()));
}

TEST_F(LocalSdkTest, OutcomeArrivesOnTheMainThreadAfterTheDelay) {
    LocalSdkProfile profile;
    profile.callbackDelaySeconds = 1.0;
    LocalPublishingSdk sdk(engine, profile);
    int successes = 0;
    double deliveredAt = -1;
    // One frame runs first so that calledAt is taken from an engine clock that has already
    // started.
    engine.Tick();
    double calledAt = engine.Time();
    sdk.Initialize([&](const InitResult&) { ++successes, deliveredAt = engine.Time(); }, nullptr);
    EXPECT_EQ(successes, 0);  // never in the call itself
    EXPECT_TRUE(sdk.IsPending(OperationKind::Initialize));
    ASSERT_TRUE(engine.RunUntil([&] { return successes > 0; }, 100));
    EXPECT_GE(deliveredAt - calledAt, 1.0 - 1e-9);
    // Delivery happens on a frame, so it can be late by up to one step. With a delay of 1.0 and a
    // step of 0.1 the elapsed time lies between 1.0 and 1.1, and the 1e-9 absorbs floating-point
    // rounding.
    EXPECT_LT(deliveredAt - calledAt, 1.0 + 0.1 + 1e-9);
    // Twenty more frames, about two seconds, would reveal a second delivery of the same outcome.
    engine.RunFrames(20);
    EXPECT_EQ(successes, 1);
    EXPECT_FALSE(sdk.IsPending(OperationKind::Initialize));
}

TEST_F(LocalSdkTest, InitOutcomesFollowTheProfilePerAttemptAndTheLastRepeats) {
    LocalSdkProfile profile;
    profile.callbackDelaySeconds = 0;
    // Attempts 0, 1 and 2 take the entries in order. Attempts 3 and 4 are past the end and reuse
    // the last entry, which gives fail 1, fail 2, ok, ok, ok.
    profile.initOutcomes = {Fail("net", 1), Fail("net", 2), LocalSdkOutcome{}};
    LocalPublishingSdk sdk(engine, profile);
    std::vector<std::string> seen;
    for (int attempt = 0; attempt < 5; ++attempt) {
        sdk.Initialize([&](const InitResult&) { seen.push_back("ok"); },
                       [&](const SdkError& error) { seen.push_back("fail " + std::to_string(error.domainCode)); });
        // Each attempt must finish before the next begins, because a new Initialize would replace
        // the callbacks still waiting. The limit of 10 frames keeps a lost callback from hanging
        // the loop.
        engine.RunUntil([&] { return seen.size() == static_cast<size_t>(attempt + 1); }, 10);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"fail 1", "fail 2", "ok", "ok", "ok"}));
}

TEST_F(LocalSdkTest, ANewCallOfAKindReplacesThePendingCallbacks) {
    LocalSdkProfile profile;
    profile.callbackDelaySeconds = 0.5;
    LocalPublishingSdk sdk(engine, profile);
    int first = 0, second = 0;
    sdk.Initialize([&](const InitResult&) { ++first; }, nullptr);
    // Two frames are about 0.2 seconds, short of the 0.5 second delay, so the first call is still
    // pending when the second replaces it.
    engine.RunFrames(2);
    sdk.Initialize([&](const InitResult&) { ++second; }, nullptr);
    engine.RunFrames(20);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    // Replacing the callbacks does not undo the record: both calls are counted although only one
    // reports.
    EXPECT_EQ(sdk.Record().initializeCalls, 2);
}

TEST_F(LocalSdkTest, TheFourSharesShareOnePendingPair) {
    LocalSdkProfile profile;
    profile.callbackDelaySeconds = 0.3;
    LocalPublishingSdk sdk(engine, profile);
    std::vector<std::string> seen;
    sdk.ShareToWeChat(
        "e1", {}, [&] { seen.push_back("wechat"); }, nullptr);
    // The Weibo share comes while the WeChat share is still pending and takes over its slot, so
    // the different target does not save the first callback.
    sdk.ShareToWeibo(
        "e2", {}, [&] { seen.push_back("weibo"); }, nullptr);
    engine.RunFrames(20);
    EXPECT_EQ(seen, std::vector<std::string>{"weibo"});
    EXPECT_EQ(sdk.Record().lastShareEntrance, "e2");
}

TEST_F(LocalSdkTest, ManualCompletionWaitsAndKeepsTheEngineBusy) {
    LocalSdkProfile profile;
    profile.manualCompletion = true;
    LocalPublishingSdk sdk(engine, profile);
    // Frames run before any call show that an idle SDK does not keep the engine busy by itself.
    engine.RunFrames(2);
    EXPECT_FALSE(engine.HasPendingWork());
    std::string failure;
    sdk.Initialize(nullptr, [&](const SdkError& error) { failure = error.ToString(); });
    // About ten seconds of engine time pass without a result, since manual completion ignores the
    // delay. The operation still counts as engine work, so code that waits for the engine to go
    // idle would wait for it too.
    engine.RunFrames(100);
    EXPECT_TRUE(failure.empty());
    EXPECT_TRUE(engine.HasPendingWork());
    // Completion by hand runs the callback inside this call, so the text can be checked without
    // another frame.
    sdk.FailPending(OperationKind::Initialize, SdkError{"net", 9, "down", 0, "", ""});
    EXPECT_EQ(failure, "{errorDomain=net,domainCode=9, domainMessage=down}");
    EXPECT_FALSE(sdk.IsAnyPending());
    EXPECT_FALSE(engine.HasPendingWork());
}

TEST_F(LocalSdkTest, PagesReportThroughTheUIListener) {
    LocalSdkProfile profile;
    profile.callbackDelaySeconds = 0.2;
    profile.realNameMessage = "Addiction";
    profile.accountCenterLogout = true;
    // The real-name page reports whatever text realNameMessage holds, and accountCenterLogout
    // makes the account center end the session, so this one profile takes the player from login to
    // logout.
    LocalPublishingSdk sdk(engine, profile);
    std::vector<std::string> messages;
    sdk.SetUIListener([&](const std::string& message) { messages.push_back(message); });
    EXPECT_FALSE(sdk.CurrentAccessToken());
    // The three pages are different kinds of operation, so they can be pending together without
    // replacing each other, and their messages arrive in the order of the calls.
    sdk.ShowGuidePage();
    sdk.ShowLoginView();
    sdk.ShowRealNameView();
    engine.RunFrames(10);
    // A successful login is what creates the token. This must be an assertion that stops the test,
    // since the next line dereferences the value.
    ASSERT_TRUE(sdk.CurrentAccessToken());
    EXPECT_EQ(sdk.CurrentAccessToken()->accountId, "local-account");
    sdk.ShowAccountCenter();
    engine.RunFrames(10);
    EXPECT_EQ(messages, (std::vector<std::string>{"GuidAgree", "LoginSuccess", "Addiction", "Logout"}));
    // The logout clears the token as well as sending its message.
    EXPECT_FALSE(sdk.CurrentAccessToken());
}

TEST_F(LocalSdkTest, FailedLoginReportsError) {
    LocalSdkProfile profile;
    profile.loginSucceeds = false;
    LocalPublishingSdk sdk(engine, profile);
    std::vector<std::string> messages;
    sdk.SetUIListener([&](const std::string& message) { messages.push_back(message); });
    sdk.ShowLoginView();
    engine.RunFrames(10);
    EXPECT_EQ(messages, std::vector<std::string>{"Error"});
    EXPECT_FALSE(sdk.CurrentAccessToken());
}

TEST_F(LocalSdkTest, GuidePromptDecidesWhenAsked) {
    LocalSdkProfile profile;
    profile.guidePage = "ask";
    LocalPublishingSdk sdk(engine, profile);
    std::function<void(bool)> answer;
    // The prompt stores the reply function instead of calling it, which imitates a player who has
    // not decided yet.
    sdk.SetGuidePrompt([&](std::function<void(bool)> reply) { answer = std::move(reply); });
    std::vector<std::string> messages;
    sdk.SetUIListener([&](const std::string& message) { messages.push_back(message); });
    sdk.ShowGuidePage();
    // Fifty frames, about five seconds, pass without a message: in ask mode the page waits for the
    // reply, not for a delay.
    engine.RunFrames(50);
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(sdk.IsPending(OperationKind::GuidePage));
    ASSERT_TRUE(answer);
    // The reply takes effect inside the call, and the message is there before another frame runs.
    answer(true);
    EXPECT_EQ(messages, std::vector<std::string>{"GuidAgree"});
    EXPECT_FALSE(sdk.IsPending(OperationKind::GuidePage));
}

TEST_F(LocalSdkTest, DeclinedGuidePageLeavesNothingPending) {
    LocalSdkProfile profile;
    profile.guidePage = "ask";
    LocalPublishingSdk sdk(engine, profile);
    // The reply comes from inside the prompt itself, so the SDK must cope with an answer before
    // the prompt returns. A refusal sends no message, yet it still has to end the pending
    // operation.
    sdk.SetGuidePrompt([](std::function<void(bool)> reply) { reply(false); });
    std::vector<std::string> messages;
    sdk.SetUIListener([&](const std::string& message) { messages.push_back(message); });
    sdk.ShowGuidePage();
    engine.RunFrames(5);
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(sdk.IsAnyPending());
}

TEST_F(LocalSdkTest, EventsAreWrittenAsOneJsonLineEach) {
    std::filesystem::path events = folder / "events.jsonl";
    LocalPublishingSdk sdk(engine, LocalSdkProfile{}, events.string());
    sdk.LogCustomEvent("gameStart", {});
    // An int64_t is written as a bare number while a string keeps its quotes, so isRetry appears
    // as the text False and not as a JSON boolean. Arguments keep the order given here.
    sdk.LogCustomEvent("endLoadConfig", {{"duration", EventValue(int64_t{1234567})},
                                         {"gameVer", EventValue(std::string("1.0.2"))},
                                         {"isRetry", EventValue(std::string("False"))}});
    const std::string expected =
        "{\"event\": \"gameStart\", \"args\": {}}\n"
        "{\"event\": \"endLoadConfig\", \"args\": {\"duration\": 1234567, \"gameVer\": \"1.0.2\", \"isRetry\": "
        "\"False\"}}\n";
    // The file is read while the SDK is still alive, so lines have to reach the disk as they are
    // logged and not only on destruction.
    EXPECT_EQ(ReadText(events), expected);
    EXPECT_EQ(sdk.EventLines().size(), 2u);
}

TEST_F(LocalSdkTest, PaymentPurchasesAndRewardedVideoFollowTheProfile) {
    LocalSdkProfile profile;
    profile.payment = Fail("pay", 4);
    profile.purchasedItems = {PurchasedItem{}, PurchasedItem{}};
    profile.rewardedVideoEvents = {"started", "clicked", "completed", "closed"};
    LocalPublishingSdk sdk(engine, profile);

    std::string payment;
    PaymentRequest request;
    request.itemId = "gem";
    sdk.StartPayment(
        request, [&](const PaymentInfo&) { payment = "processing"; },
        [&](const PaymentInfo& info, const SdkError& error) {
            payment = info.itemId + " " + std::to_string(error.domainCode);
        });
    // Starts at a value the profile cannot produce, so a callback that did not run differs from
    // one that received an empty list.
    size_t purchases = 99;
    sdk.FetchUnconsumedPurchases([&](const std::vector<PurchasedItem>& items) { purchases = items.size(); }, nullptr);

    // Notes each event with its entrance in a single list, so that one comparison checks both
    // order and entrance. A playback error would show up there as an extra entry.
    struct Listener : RewardedVideoListener {
        std::vector<std::string> events;
        void onRewardedVideoStarted(const std::string& e, const AdInfo&) override { events.push_back("started " + e); }
        void onRewardedVideoPlaybackError(const std::string& e, int32_t, const std::string&) override {
            events.push_back("error " + e);
        }
        void onRewardedVideoClicked(const std::string& e, const AdInfo&) override { events.push_back("clicked " + e); }
        void onRewardedVideoClosed(const std::string& e, const AdInfo&) override { events.push_back("closed " + e); }
        void onRewardedVideoCompleted(const std::string& e, const AdInfo&) override {
            events.push_back("completed " + e);
        }
    };
    // The test keeps its own shared pointer so that it can read the events after handing the
    // listener to the SDK.
    auto listener = std::make_shared<Listener>();
    sdk.SetRewardedVideoListener(listener);
    EXPECT_TRUE(sdk.HasRewardedVideo("LanternMoss"));
    sdk.ShowRewardedVideo("LanternMoss");
    // The payment, the purchase query and the video are all pending here, and one run of frames
    // completes the three of them.
    engine.RunFrames(10);

    EXPECT_EQ(payment, "gem 4");
    EXPECT_EQ(purchases, 2u);
    EXPECT_EQ(listener->events, (std::vector<std::string>{"started LanternMoss", "clicked LanternMoss",
                                                          "completed LanternMoss", "closed LanternMoss"}));
    ASSERT_TRUE(sdk.Record().lastPayment);
    EXPECT_EQ(sdk.Record().lastPayment->itemId, "gem");
}

TEST_F(LocalSdkTest, ListenersReceiveUnreadCountsAndAttribution) {
    LocalSdkProfile profile;
    profile.unreadCounts = {{"service", 3}};
    // The third part of an entry decides the type delivered: without a number the text is passed
    // on, giving spring, and with one the value arrives as an int64_t, here 7, in place of the
    // text.
    profile.attribution = {{"campaign", "spring", std::nullopt}, {"clicks", "", int64_t{7}}};
    LocalPublishingSdk sdk(engine, profile);
    std::map<std::string, int32_t> counts;
    sdk.SetUnreadMessageListener([&](const std::map<std::string, int32_t>& c) { counts = c; });
    AttributionData data;
    sdk.SetAttributionDataListener([&](const AttributionData& d) { data = d; });
    // Setting a listener is enough to have the data sent; no other call asks for it.
    engine.RunFrames(10);
    EXPECT_EQ(counts, (std::map<std::string, int32_t>{{"service", 3}}));
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(std::get<std::string>(data[0].second), "spring");
    EXPECT_EQ(std::get<int64_t>(data[1].second), 7);
}

TEST_F(LocalSdkTest, OutcomesScheduledBeforeDestructionAreDropped) {
    int calls = 0;
    {
        // The inner scope destroys the SDK while its call is pending. The engine and the counter
        // live on, so a callback that still fired would be counted.
        LocalPublishingSdk sdk(engine, LocalSdkProfile{});
        sdk.Initialize([&](const InitResult&) { ++calls; }, nullptr);
    }
    engine.RunFrames(20);
    EXPECT_EQ(calls, 0);
}

// The guide prompt's answer and the unread counts are handed out; they come
// back after the stand-in is gone and reach nothing.
TEST_F(LocalSdkTest, AnswersThatComeAfterDestructionReachNothing) {
    LocalSdkProfile profile;
    profile.guidePage = "ask";
    profile.unreadCounts = {{"service", 3}};
    // These are declared outside the scope because the reply and the lambdas refer to them after
    // the SDK is gone.
    std::function<void(bool)> answer;
    std::vector<std::string> messages;
    int countCalls = 0;
    {
        LocalPublishingSdk sdk(engine, profile);
        sdk.SetGuidePrompt([&](std::function<void(bool)> reply) { answer = std::move(reply); });
        sdk.SetUIListener([&](const std::string& message) { messages.push_back(message); });
        sdk.SetUnreadMessageListener([&](const std::map<std::string, int32_t>&) { ++countCalls; });
        sdk.ShowGuidePage();
    }
    ASSERT_TRUE(answer);
    // The reply held by the test outlives the SDK, so it has to notice that its target no longer
    // exists before touching it.
    answer(true);
    engine.RunFrames(20);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(countCalls, 0);
}

}  // namespace
