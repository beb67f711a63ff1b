#pragma once

// A local stand-in for the publishing SDK, driven by a profile. It behaves
// as the SDK does towards the adapter: every operation returns at once and
// its outcome arrives on the main thread a configurable delay later
// (Engine::PostDelayed), with one pending callback pair per kind of
// operation. Analytics events go, one JSON line each, to an events file.
//
// Tests build a profile in code, or set manualCompletion and finish the
// pending operations by hand (CompletePending, SucceedPending, FailPending,
// SendUIMessage).
//
// Lifetime: the stand-in must be destroyed before its engine, and not from
// inside one of its own callbacks. Outcomes still scheduled, and a guide
// prompt's answer, that come after it is destroyed are dropped.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Result.h"
#include "platform/os/json/Json.h"
#include "platform/stand_ins/sdk/PublishingSdk.h"

namespace Platform {

class Engine;

// The outcome of an operation with a success and a failure callback.
struct LocalSdkOutcome {
    bool success = true;
    SdkError error;  // reported when success is false
};
LAUNCHER_JSON_RECORD(LocalSdkOutcome, success, error)

struct LocalSdkLinkedAccount {
    int32_t accountType = 0;  // 6: mobile phone
    std::string id;
};
LAUNCHER_JSON_RECORD(LocalSdkLinkedAccount, accountType, id)

struct LocalSdkAccount {
    std::string accountId;
    std::string sessionToken;
    // Absent: the token has no linked account.
    std::optional<std::vector<LocalSdkLinkedAccount>> linkedAccounts;
    std::string lastLoginTimestamp;
    std::string currentNickname;
};
LAUNCHER_JSON_RECORD(LocalSdkAccount, accountId, sessionToken, linkedAccounts, lastLoginTimestamp, currentNickname)

struct LocalSdkCount {
    std::string name;
    int32_t count = 0;
};
LAUNCHER_JSON_RECORD(LocalSdkCount, name, count)

// One attribution value: a number when "number" is given, else the text.
struct LocalSdkValue {
    std::string key;
    std::string text;
    std::optional<int64_t> number;
};
LAUNCHER_JSON_RECORD(LocalSdkValue, key, text, number)

// The stand-in's behaviour. A profile file is one JSON object with these
// keys, each optional; a key that is not listed here makes the file an
// error, so a typo never silently falls back to a default.
struct LocalSdkProfile {
    // Seconds of engine time between a call and its outcome.
    double callbackDelaySeconds = 0.2;
    // The guide page: "agree" (after guideDelaySeconds), "ask" (the guide
    // prompt decides; without a prompt it agrees) or "never".
    std::string guidePage = "agree";
    double guideDelaySeconds = 0;
    // Initialisation outcome per attempt, in order; the last one repeats.
    // Empty: every attempt succeeds.
    std::vector<LocalSdkOutcome> initOutcomes;
    std::string playerId = "local-player";
    std::string gameId = "harbek_olvast";
    std::string packageVersionCode = "1";
    std::string channel = "local";
    // The account that the login view logs in, or none.
    std::optional<LocalSdkAccount> account = LocalSdkAccount{
        "local-account", "local-session", std::vector<LocalSdkLinkedAccount>{{6, "13800000000"}}, "0", "local"};
    // The login view reports "LoginSuccess" when true, else "Error".
    bool loginSucceeds = true;
    // The real-name view's message: "AddictionNormal" or "Addiction".
    std::string realNameMessage = "AddictionNormal";
    // The account centre reports "Logout" when true, else nothing.
    bool accountCenterLogout = false;
    LocalSdkOutcome logout;
    std::string logoutMessage = "logout success";
    // Unread customer-service counts, delivered to a new listener after the
    // delay when not empty.
    std::vector<LocalSdkCount> unreadCounts;
    bool chatGroupAnswer = false;
    // Delivered to the attribution listener after the delay.
    std::vector<LocalSdkValue> attribution;
    LocalSdkOutcome payment;
    std::string paymentSdkOrderId = "local-order";
    LocalSdkOutcome purchases;
    std::vector<PurchasedItem> purchasedItems;
    bool rewardedVideoReady = true;
    AdInfo adInfo{"local", "local-unit", "local-placement"};
    // The events of a shown video, in order: "started", "clicked",
    // "completed", "closed", "error".
    std::vector<std::string> rewardedVideoEvents{"started", "completed", "closed"};
    LocalSdkOutcome share;
    bool ratingAnswer = true;
    // When true, nothing completes by itself: tests finish operations by hand.
    bool manualCompletion = false;
};
LAUNCHER_JSON_RECORD(LocalSdkProfile, callbackDelaySeconds, guidePage, guideDelaySeconds, initOutcomes, playerId,
                     gameId, packageVersionCode, channel, account, loginSucceeds, realNameMessage, accountCenterLogout,
                     logout, logoutMessage, unreadCounts, chatGroupAnswer, attribution, payment, paymentSdkOrderId,
                     purchases, purchasedItems, rewardedVideoReady, adInfo, rewardedVideoEvents, share, ratingAnswer,
                     manualCompletion)

// What the stand-in was asked, for tests of the adapter.
struct LocalSdkRecord {
    int initializeCalls = 0;
    int guidePageShows = 0;
    int loginViewShows = 0;
    int realNameViewShows = 0;
    int accountCenterShows = 0;
    int deleteAccountViewShows = 0;
    int customerServiceOpens = 0;
    std::optional<PaymentRequest> lastPayment;
    std::vector<std::string> rewardedVideoQueries;  // HasRewardedVideo entrances
    std::vector<std::string> rewardedVideoShows;    // ShowRewardedVideo entrances
    std::string lastShareEntrance;
    std::optional<WeChatShareRequest> lastWeChatShare;
    std::optional<QQShareRequest> lastQQShare;
    std::optional<WeiboShareRequest> lastWeiboShare;
    std::optional<XhsShareRequest> lastXhsShare;
    struct PlayerInfo {
        std::string characterName, characterId;
        int32_t level = 0;
        std::string serverName, serverId;
        std::map<std::string, std::string> extraData;
    };
    std::optional<PlayerInfo> lastPlayerInfo;
    std::optional<bool> attributionStarted;
};

class LocalPublishingSdk : public PublishingSdk {
public:
    // Asks the person whether they accept the guide page; calls answer(true)
    // to accept. Main thread.
    using GuidePrompt = std::function<void(std::function<void(bool agreed)> answer)>;

    // eventsPath: the file the analytics events are appended to, one JSON
    // line each; empty for none. The events are kept in memory as well.
    LocalPublishingSdk(Engine& engine, LocalSdkProfile profile, std::string eventsPath = {});
    ~LocalPublishingSdk() override;
    LocalPublishingSdk(const LocalPublishingSdk&) = delete;
    LocalPublishingSdk& operator=(const LocalPublishingSdk&) = delete;

    // The profile, or what is wrong with it (naming the key or the file).
    static Result<LocalSdkProfile> ParseProfile(std::string_view text);
    static Result<LocalSdkProfile> LoadProfile(const std::string& path);

    void SetGuidePrompt(GuidePrompt prompt);

    // True while an operation of this kind waits for its outcome.
    bool IsPending(OperationKind kind) const;
    // True while any operation waits; the engine's busy probe.
    bool IsAnyPending() const;
    // Delivers the profile's outcome of the pending operation now.
    void CompletePending(OperationKind kind);
    // Ends the pending operation with success (the success message for a
    // page) or with this error (the failure message for a page).
    void SucceedPending(OperationKind kind);
    void FailPending(OperationKind kind, const SdkError& error = {});
    // Delivers a message to the UI listener, as if a page produced it.
    void SendUIMessage(const std::string& message);
    // Delivers counts to the unread-message listener.
    void SendUnreadCounts(const std::map<std::string, int32_t>& counts);
    // Delivers one rewarded-video event ("started", ...) to the listener.
    void SendRewardedVideoEvent(const std::string& event, const std::string& adEntrance);

    LocalSdkProfile& Profile();
    const LocalSdkRecord& Record() const;
    // Every event written, as its JSON line (without the newline).
    std::vector<std::string> EventLines() const;

    // PublishingSdk
    void SetUIListener(UIListener listener) override;
    void ShowGuidePage() override;
    void Initialize(std::function<void(const InitResult&)> onSuccess, FailureCallback onFailure) override;
    void ShowLoginView() override;
    std::optional<AccessToken> CurrentAccessToken() override;
    void ShowRealNameView() override;
    void ShowAccountCenter() override;
    void Logout(std::function<void(const std::string&)> onSuccess, FailureCallback onFailure) override;
    void ShowDeleteAccountView(std::function<void()> onSuccess) override;
    void SetUnreadMessageListener(UnreadMessageListener listener) override;
    void OpenCustomerService() override;
    bool OpenChatGroup() override;
    void LogCustomEvent(const std::string& eventName, const EventArgs& eventArgs) override;
    void LogPlayerInfo(const std::string& characterName, const std::string& characterId, int32_t level,
                       const std::string& serverName, const std::string& serverId,
                       const std::map<std::string, std::string>& extraData) override;
    void SetAttributionDataListener(std::function<void(const AttributionData&)> listener) override;
    void StartAttribution(bool value) override;
    std::string PlayerId() override;
    std::string GameId() override;
    std::string PackageVersionCode() override;
    std::string Channel() override;
    void StartPayment(const PaymentRequest& request, std::function<void(const PaymentInfo&)> onProcessing,
                      std::function<void(const PaymentInfo&, const SdkError&)> onFailure) override;
    void FetchUnconsumedPurchases(std::function<void(const std::vector<PurchasedItem>&)> onSuccess,
                                  FailureCallback onFailure) override;
    void SetRewardedVideoListener(std::shared_ptr<RewardedVideoListener> listener) override;
    bool HasRewardedVideo(const std::string& adEntrance) override;
    void ShowRewardedVideo(const std::string& adEntrance) override;
    void ShareToWeChat(const std::string& shareEntrance, const WeChatShareRequest& request,
                       std::function<void()> onSuccess, FailureCallback onFailure) override;
    void ShareToQQ(const std::string& shareEntrance, const QQShareRequest& request, std::function<void()> onSuccess,
                   FailureCallback onFailure) override;
    void ShareToWeibo(const std::string& shareEntrance, const WeiboShareRequest& request,
                      std::function<void()> onSuccess, FailureCallback onFailure) override;
    void ShareToXiaohongshu(const std::string& shareEntrance, const XhsShareRequest& request,
                            std::function<void()> onSuccess, FailureCallback onFailure) override;
    bool OpenRating() override;

    struct State;

private:
    std::unique_ptr<State> state;
};

}  // namespace Platform
