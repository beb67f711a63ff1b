/*
 * Tests the payment, purchase and rewarded-video side of GlobalSDKAdapter against a
 * LocalPublishingSdk. ScopedPublishingSdk makes that SDK the one the adapter's static functions
 * reach. The profile asks for manual completion, so each test makes a call through the adapter,
 * settles it with SucceedPending, FailPending or CompletePending, and checks the callbacks without
 * running frames. A LogCapture shows which lines the adapter wrote, or that it wrote none.
 */
#include <gtest/gtest.h>

#include "platform/base/Log.h"
#include "platform/engine/Engine.h"
#include "platform/stand_ins/sdk/LocalPublishingSdk.h"
#include "sdk_adapter/GlobalSDKAdapter.h"

namespace {

using namespace Platform;

// The ad texts are distinct so that a swapped network, unit or placement would show in the logged
// lines.
LocalSdkProfile ManualProfile() {
    LocalSdkProfile profile;
    profile.manualCompletion = true;
    profile.adInfo = {"pangle", "unit-7", "place-3"};
    return profile;
}

// Declaration order matters: the SDK needs the engine, and the scope needs the SDK. Destruction
// runs the other way, so the adapter lets go of the SDK before it is destroyed.
struct PaymentsTest : ::testing::Test {
    Engine engine{std::make_unique<ManualClock>(0.1)};
    LocalPublishingSdk sdk{engine, ManualProfile()};
    ScopedPublishingSdk scopedSdk{sdk};
    LogCapture log;

    // Drops whatever was logged while the fixture was set up, so a test can require an exact or
    // empty log.
    void SetUp() override { log.Clear(); }
};

// Collects what a payment reports. The functions it hands out capture this, so the object must
// stay in place until the pending payment is settled.
struct PaymentCall {
    int processing = 0;
    std::vector<std::pair<std::string, std::string>> failures;

    std::function<void()> Success() {
        return [this] { ++processing; };
    }
    // Keeps both strings of each failure, so a test can check the number of reports as well as
    // their content.
    std::function<void(const std::string&, const std::string&)> Failure() {
        return [this](const std::string& text, const std::string& json) { failures.emplace_back(text, json); };
    }
};

TEST_F(PaymentsTest, PaymentRequestCarriesTheFixedFillersWhateverTheUnusedArguments) {
    struct Unused {
        bool disableGuideModal;
        const char* name;
        const char* price;
    };
    // The three rows vary only the guide flag, name and price, among them a placeholder-like name
    // and a negative price. The request has to come out the same each time.
    const Unused cases[] = {{false, "", ""}, {true, "月卡", "30"}, {false, "{0}", "-1"}};
    for (const Unused& c : cases) {
        // No callbacks are given and the payment is left pending; the next round simply replaces
        // it.
        GlobalSDKAdapter::StartPayment("gem_60", "cp-0042", "活动周", nullptr, nullptr, c.disableGuideModal, c.name,
                                       c.price);
        ASSERT_TRUE(sdk.Record().lastPayment.has_value());
        const PaymentRequest& request = *sdk.Record().lastPayment;
        // Comparing the JSON covers all serialized fields at once. The caller supplies the item,
        // the order id and the text in fifth place; the other values are constants filled in by
        // the adapter.
        EXPECT_EQ(Json::ToJson(request), Json::ToJson(PaymentRequest{"gem_60", "cp-0042", "char_people_1", "1",
                                                                     "活动周", "1", 0, std::nullopt}))
            << c.name;
        // The optional field has to be absent, which is not the same as present and empty.
        EXPECT_FALSE(request.cpExtraData.has_value());
    }
    EXPECT_TRUE(log.Texts().empty());
}

TEST_F(PaymentsTest, ProcessingPaymentCallsSuccessWithNothingLogged) {
    PaymentCall call;
    GlobalSDKAdapter::StartPayment("gem_60", "cp-1", "s1", call.Success(), call.Failure(), false, "", "");
    // The SDK reports that the payment is processing, and the adapter passes this on as success
    // without any data.
    sdk.SucceedPending(OperationKind::Payment);
    EXPECT_EQ(call.processing, 1);
    EXPECT_TRUE(call.failures.empty());
    EXPECT_TRUE(log.Texts().empty());
}

TEST_F(PaymentsTest, FailedPaymentHandsOverTheErrorTextAndJson) {
    struct Case {
        SdkError error;
        const char* text;
    };
    // The first row has only domain and code, the second has each part filled, so both the
    // shortest and the longest error text pass through the adapter.
    const Case cases[] = {
        {{"store", 7, "", 0, "", ""}, "{errorDomain=store,domainCode=7}"},
        {{"store", -3, "declined", 12, "card refused", "Timeout"},
         "{errorDomain=store,domainCode=-3, domainMessage=declined, clientCode=12, clientMessage=card refused, "
         "exception=Timeout}"},
    };
    for (const Case& c : cases) {
        PaymentCall call;
        GlobalSDKAdapter::StartPayment("gem_60", "cp-1", "s1", call.Success(), call.Failure(), false, "", "");
        sdk.FailPending(OperationKind::Payment, c.error);
        ASSERT_EQ(call.failures.size(), 1u);
        EXPECT_EQ(call.failures[0].first, c.text);
        // The second string is the error's own JSON, unchanged; the literal after the loop fixes
        // what that JSON looks like.
        EXPECT_EQ(call.failures[0].second, c.error.ToJson());
        EXPECT_EQ(call.processing, 0);
    }
    EXPECT_EQ(
        SdkError({"store", 7, "", 0, "", ""}).ToJson(),
        R"({"errorDomain":"store","domainCode":7,"domainMessage":"","clientCode":0,"clientMessage":"","exception":""})");
    EXPECT_TRUE(log.Texts().empty());
}

TEST_F(PaymentsTest, SecondPaymentTakesOverTheReporting) {
    PaymentCall first, second;
    GlobalSDKAdapter::StartPayment("a", "cp-1", "s", first.Success(), first.Failure(), false, "", "");
    // Both payments are of one kind and share a slot, so the first one's callbacks are dropped and
    // not called with a failure.
    GlobalSDKAdapter::StartPayment("b", "cp-2", "s", second.Success(), second.Failure(), false, "", "");
    sdk.SucceedPending(OperationKind::Payment);
    EXPECT_EQ(first.processing, 0);
    EXPECT_EQ(second.processing, 1);
}

TEST_F(PaymentsTest, MissingPaymentCallbacksAreSkipped) {
    GlobalSDKAdapter::StartPayment("a", "cp-1", "s", nullptr, nullptr, false, "", "");
    // Each branch is settled once with null callbacks. Calling an empty std::function would throw,
    // so the adapter has to test them first.
    sdk.FailPending(OperationKind::Payment, {"store", 1, "", 0, "", ""});
    GlobalSDKAdapter::StartPayment("a", "cp-1", "s", nullptr, nullptr, false, "", "");
    sdk.SucceedPending(OperationKind::Payment);
    EXPECT_FALSE(sdk.IsPending(OperationKind::Payment));
}

TEST_F(PaymentsTest, UnconsumedPurchasesAreCounted) {
    const size_t counts[] = {0, 1, 3};
    for (size_t count : counts) {
        // The profile is changed on the live SDK, and the query answers from its current content.
        // The items are identical copies because only their number reaches the caller.
        sdk.Profile().purchasedItems.assign(count, PurchasedItem{"gem", "order", 1, 0, "cp", 0, ""});
        std::vector<int32_t> got;
        GlobalSDKAdapter::FetchUnconsumedPurchasedItems([&](int32_t n) { got.push_back(n); }, nullptr);
        sdk.SucceedPending(OperationKind::UnconsumedPurchases);
        // Comparing the whole list also proves that the callback ran exactly once, even for a
        // count of zero.
        EXPECT_EQ(got, std::vector<int32_t>{static_cast<int32_t>(count)});
    }
    EXPECT_TRUE(log.Texts().empty());
}

TEST_F(PaymentsTest, UnconsumedPurchaseQueryFailureGivesDomainCodeAndMessage) {
    std::vector<std::pair<int32_t, std::string>> failures;
    int successes = 0;
    GlobalSDKAdapter::FetchUnconsumedPurchasedItems(
        [&](int32_t) { ++successes; },
        [&](int32_t code, const std::string& message) { failures.emplace_back(code, message); });
    // The error carries two codes and two messages. The caller gets the domain pair, 503 and
    // service unavailable, and not the client pair, 9 and try later.
    sdk.FailPending(OperationKind::UnconsumedPurchases, {"billing", 503, "service unavailable", 9, "try later", ""});
    EXPECT_EQ(successes, 0);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], std::make_pair(503, std::string("service unavailable")));
    EXPECT_TRUE(log.Texts().empty());
}

// Has no field for clicks or errors, because InitAD takes no callbacks for them.
struct AdCounts {
    int started = 0, closed = 0, completed = 0;
};

TEST_F(PaymentsTest, ListenerLogsEveryEventAndForwardsStartedClosedCompleted) {
    struct Case {
        const char* event;
        const char* line;
        int started, closed, completed;
    };
    // Clicked and error events leave all three counters at zero and are only logged. The error
    // line stops after the entrance and carries no ad details.
    const Case cases[] = {
        {"started", "show reward start shop,network: pangle, adUnitId: unit-7, placementId: place-3", 1, 0, 0},
        {"clicked", "show reward click shop,network: pangle, adUnitId: unit-7, placementId: place-3", 0, 0, 0},
        {"completed", "show reward complete shop,network: pangle, adUnitId: unit-7, placementId: place-3", 0, 0, 1},
        {"closed", "show reward close shop,network: pangle, adUnitId: unit-7, placementId: place-3", 0, 1, 0},
        {"error", "show reward error shop", 0, 0, 0},
    };
    for (const Case& c : cases) {
        AdCounts counts;
        // Each row gets fresh counters and registers again, which also detaches the listener that
        // refers to the previous row's counters.
        GlobalSDKAdapter::InitAD([&] { ++counts.started; }, [&] { ++counts.closed; }, [&] { ++counts.completed; });
        // Cleared after InitAD, so that the exact comparison below sees only the event's own line.
        log.Clear();
        sdk.SendRewardedVideoEvent(c.event, "shop");
        EXPECT_EQ(log.Texts(), std::vector<std::string>{c.line}) << c.event;
        EXPECT_EQ(counts.started, c.started) << c.event;
        EXPECT_EQ(counts.closed, c.closed) << c.event;
        EXPECT_EQ(counts.completed, c.completed) << c.event;
    }
}

TEST_F(PaymentsTest, AbsentAdInfoTextsJoinAsEmptyAndMissingCallbacksAreSkipped) {
    // Emptied after construction, so the event is sent with ad details that hold no text. The
    // labels and commas are still logged with nothing between them.
    sdk.Profile().adInfo = {};
    GlobalSDKAdapter::InitAD(nullptr, nullptr, nullptr);
    sdk.SendRewardedVideoEvent("started", "");
    sdk.SendRewardedVideoEvent("completed", "");
    sdk.SendRewardedVideoEvent("closed", "");
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{"show reward start ,network: , adUnitId: , placementId: ",
                                                     "show reward complete ,network: , adUnitId: , placementId: ",
                                                     "show reward close ,network: , adUnitId: , placementId: "}));
}

TEST_F(PaymentsTest, LaterInitADReplacesTheListener) {
    AdCounts first, second;
    GlobalSDKAdapter::InitAD(nullptr, nullptr, [&] { ++first.completed; });
    // The second registration replaces the first instead of joining it, so one completed video
    // cannot give the reward twice.
    GlobalSDKAdapter::InitAD(nullptr, nullptr, [&] { ++second.completed; });
    sdk.SendRewardedVideoEvent("completed", "any");
    EXPECT_EQ(first.completed, 0);
    EXPECT_EQ(second.completed, 1);
}

TEST_F(PaymentsTest, ShowAsksForTheBuiltInEntranceWhateverTheGameNames) {
    const char* entrances[] = {"", "shop", "LanternMoss", "daily_bonus"};
    for (const char* entrance : entrances) {
        log.Clear();
        int notReady = 0;
        GlobalSDKAdapter::ShowRewardedAdVidio(
            nullptr, [&] { ++notReady; }, entrance);
        // The entrance passed in is ignored both when asking whether a video is ready and when
        // showing it: shop and even an empty name end up as LanternMoss.
        EXPECT_EQ(sdk.Record().rewardedVideoQueries.back(), "LanternMoss");
        EXPECT_EQ(sdk.Record().rewardedVideoShows.back(), "LanternMoss");
        EXPECT_EQ(notReady, 0);
        // This line is logged on each call, also when no video can be shown, as the last test
        // checks.
        EXPECT_EQ(log.Texts(), std::vector<std::string>{"[WxInput] hideKeyBoard complete"});
    }
    EXPECT_EQ(sdk.Record().rewardedVideoShows.size(), 4u);
}

TEST_F(PaymentsTest, ShownVideoRewardsOnlyThroughTheListener) {
    AdCounts counts;
    int successActions = 0;
    GlobalSDKAdapter::InitAD([&] { ++counts.started; }, [&] { ++counts.closed; }, [&] { ++counts.completed; });
    // The success action is passed here only to show that it is not called; a caller that grants
    // its reward there would grant nothing.
    GlobalSDKAdapter::ShowRewardedAdVidio([&] { ++successActions; }, nullptr);
    // Completion plays the profile's video events through the listener right away, so started,
    // completed and closed are each counted once.
    sdk.CompletePending(OperationKind::RewardedVideo);
    EXPECT_EQ(counts.started, 1);
    EXPECT_EQ(counts.completed, 1);
    EXPECT_EQ(counts.closed, 1);
    EXPECT_EQ(successActions, 0);
}

TEST_F(PaymentsTest, NoVideoReadyCallsNotReadyAndStillLogsTheKeyboardLine) {
    // Makes the readiness query fail, which sends the adapter to the not-ready callback instead of
    // the show call.
    sdk.Profile().rewardedVideoReady = false;
    int notReady = 0;
    GlobalSDKAdapter::ShowRewardedAdVidio(
        nullptr, [&] { ++notReady; }, "shop");
    EXPECT_EQ(notReady, 1);
    // The query is still recorded while the list of shows stays empty, so the adapter asked first
    // and then stopped.
    EXPECT_EQ(sdk.Record().rewardedVideoQueries, std::vector<std::string>{"LanternMoss"});
    EXPECT_TRUE(sdk.Record().rewardedVideoShows.empty());
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"[WxInput] hideKeyBoard complete"});
    // No callback at all is skipped.
    GlobalSDKAdapter::ShowRewardedAdVidio(nullptr, nullptr);
    // Still one: the call without callbacks had nothing to run, and the earlier callback was not
    // kept for it.
    EXPECT_EQ(notReady, 1);
}

}  // namespace
