#pragma once

// The game publishing SDK: account, real-name check, payments, rewarded
// video, analytics, sharing, customer service and identity.
//
// Every operation is called on the main thread and returns at once; later
// results come through the callbacks given to it, which the SDK calls on the
// main thread. The SDK keeps one pending pair of callbacks per kind of
// operation (OperationKind): a new call of a kind replaces the callbacks of a
// call of that kind still pending, so the outcome goes to the latest caller
// only. An empty callback is skipped.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/stand_ins/sdk/SdkRecords.h"

namespace Platform {

// The kinds of operation with a pending callback pair. The four shares are
// one kind.
enum class OperationKind {
    GuidePage,  // until the player acts on the guide page
    Initialize,
    LoginView,      // until "LoginSuccess" or "Error"
    RealNameView,   // until "AddictionNormal" or "Addiction"
    AccountCenter,  // until a logout made there ("Logout")
    Logout,
    Payment,
    UnconsumedPurchases,
    RewardedVideo,  // a shown video's events
    Share,
    Attribution,
};

class PublishingSdk {
public:
    using UIListener = std::function<void(const std::string& message)>;
    using UnreadMessageListener = std::function<void(const std::map<std::string, int32_t>& counts)>;
    using FailureCallback = std::function<void(const SdkError& error)>;

    virtual ~PublishingSdk() = default;

    // The shared instance the adapter talks to, or null when none is set.
    // Not owned: whoever sets it keeps it alive until it is replaced or
    // cleared (SetCurrent(nullptr)). Main thread only.
    static PublishingSdk* Current();
    static void SetCurrent(PublishingSdk* sdk);

    // Messages of the SDK's own pages (guide, login, real-name, account
    // centre). One listener at a time; a new one replaces the old.
    virtual void SetUIListener(UIListener listener) = 0;
    // "GuidAgree" through the UI listener when the player accepts.
    virtual void ShowGuidePage() = 0;
    // Exactly one of the two callbacks, once.
    virtual void Initialize(std::function<void(const InitResult&)> onSuccess, FailureCallback onFailure) = 0;
    // "LoginSuccess" or "Error" through the UI listener.
    virtual void ShowLoginView() = 0;
    // The logged-in account, or none.
    virtual std::optional<AccessToken> CurrentAccessToken() = 0;
    // "AddictionNormal" or "Addiction" through the UI listener.
    virtual void ShowRealNameView() = 0;
    // A logout made there comes as "Logout" through the UI listener.
    virtual void ShowAccountCenter() = 0;
    virtual void Logout(std::function<void(const std::string& message)> onSuccess, FailureCallback onFailure) = 0;
    // The SDK's Android binding ignores this request: no view, no callback.
    virtual void ShowDeleteAccountView(std::function<void()> onSuccess) = 0;
    virtual void SetUnreadMessageListener(UnreadMessageListener listener) = 0;
    virtual void OpenCustomerService() = 0;
    virtual bool OpenChatGroup() = 0;

    // Fire and forget. The SDK sends a non-empty map as one JSON object text
    // and an empty map as the empty text.
    virtual void LogCustomEvent(const std::string& eventName, const EventArgs& eventArgs) = 0;
    virtual void LogPlayerInfo(const std::string& characterName, const std::string& characterId, int32_t level,
                               const std::string& serverName, const std::string& serverId,
                               const std::map<std::string, std::string>& extraData) = 0;
    // The SDK requests its install attribution data and hands it to the
    // listener.
    virtual void SetAttributionDataListener(std::function<void(const AttributionData& data)> listener) = 0;
    virtual void StartAttribution(bool value) = 0;

    virtual std::string PlayerId() = 0;
    virtual std::string GameId() = 0;
    virtual std::string PackageVersionCode() = 0;
    virtual std::string Channel() = 0;

    // One of the two callbacks.
    virtual void StartPayment(const PaymentRequest& request, std::function<void(const PaymentInfo&)> onProcessing,
                              std::function<void(const PaymentInfo&, const SdkError&)> onFailure) = 0;
    virtual void FetchUnconsumedPurchases(std::function<void(const std::vector<PurchasedItem>&)> onSuccess,
                                          FailureCallback onFailure) = 0;
    // One listener; a later one replaces it. Shared: the SDK keeps it.
    virtual void SetRewardedVideoListener(std::shared_ptr<RewardedVideoListener> listener) = 0;
    virtual bool HasRewardedVideo(const std::string& adEntrance) = 0;
    // Events through the rewarded-video listener.
    virtual void ShowRewardedVideo(const std::string& adEntrance) = 0;

    // The four shares share one pending pair of callbacks.
    virtual void ShareToWeChat(const std::string& shareEntrance, const WeChatShareRequest& request,
                               std::function<void()> onSuccess, FailureCallback onFailure) = 0;
    virtual void ShareToQQ(const std::string& shareEntrance, const QQShareRequest& request,
                           std::function<void()> onSuccess, FailureCallback onFailure) = 0;
    virtual void ShareToWeibo(const std::string& shareEntrance, const WeiboShareRequest& request,
                              std::function<void()> onSuccess, FailureCallback onFailure) = 0;
    virtual void ShareToXiaohongshu(const std::string& shareEntrance, const XhsShareRequest& request,
                                    std::function<void()> onSuccess, FailureCallback onFailure) = 0;
    // True when the rating page was opened.
    virtual bool OpenRating() = 0;
};

// Sets the shared SDK for as long as it lives, then restores the previous
// one; for tests.
class ScopedPublishingSdk {
public:
    explicit ScopedPublishingSdk(PublishingSdk& sdk) : previous(PublishingSdk::Current()) {
        PublishingSdk::SetCurrent(&sdk);
    }
    ~ScopedPublishingSdk() { PublishingSdk::SetCurrent(previous); }
    ScopedPublishingSdk(const ScopedPublishingSdk&) = delete;
    ScopedPublishingSdk& operator=(const ScopedPublishingSdk&) = delete;

private:
    PublishingSdk* previous;
};

}  // namespace Platform
