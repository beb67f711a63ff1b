#pragma once

// The one door between the launcher (and the downloaded game code) and the
// publishing SDK. A static class: its state lives for the process and starts
// false or empty. Everything runs on the main thread; the SDK calls back on
// it too. The adapter reaches the SDK through Platform::PublishingSdk::
// Current(); while none is set, operations do nothing and the SDK-backed
// getters return the empty text, except initialisation: InitSDK,
// RetrySDKInit and ProcessInSplashScreenStart then log the error and fail on
// the next frame, as a failed SDK would, so the start-up never waits for
// ever.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "platform/stand_ins/sdk/PublishingSdk.h"

class GlobalSDKAdapter {
public:
    using EventValue = Platform::EventValue;
    using EventArgs = Platform::EventArgs;

    GlobalSDKAdapter() = delete;

    // True once the first initialisation attempt (started from the guide
    // page) has ended, whatever the outcome; never set back to false.
    static inline bool IsInit = false;
    // Outcome of the latest ended initialisation attempt.
    static inline bool IsSDKInitSuccess = false;

    // Registers the SDK's UI listener (keeping failAct for "GuidAgree"), then
    // shows the guide page.
    static void ProcessInSplashScreenStart(std::function<void()> failAct);
    // The first initialisation attempt: both flags are written before
    // failAct runs.
    static void InitSDK(std::function<void()> failAct);
    // One further attempt; exactly one of the callbacks runs when it ends.
    // IsInit is not touched.
    static void RetrySDKInit(std::function<void()> successCallback, std::function<void()> failCallback);

    // Keeps the three callbacks (replacing earlier ones), then shows the
    // login view. finishedCallback gets the mobile-phone account id and the
    // SDK account id; finishCbFromGame runs when the real-name check lets the
    // player play; failedCallback gets "Error".
    static void Login(std::function<void(const std::string&, const std::string&)> finishedCallback,
                      std::function<void()> finishCbFromGame, std::function<void(const std::string&)> failedCallback);
    // successCallback receives the SDK's success text; failedCallback the
    // error's domain message. Neither is kept.
    static void Logout(std::function<void(const std::string&)> successCallback,
                       std::function<void(const std::string&)> failedCallback);
    // Keeps logoutCallback for a logout made in the account centre; the
    // first four callbacks are accepted and not used.
    static void ShowAccountCenter(std::function<void()> succesCallback, std::function<void()> deleteSuccesCallback,
                                  std::function<void(const std::string&)> switchSuccessCallback,
                                  std::function<void(const std::string&)> userVerifyCallback,
                                  std::function<void()> logoutCallback);
    static void ShowDeleteAccountView(std::function<void()> successAction);
    static void SetCustomerUnreadMessageListener(
        std::function<void(const std::map<std::string, int32_t>&)> unreadMessageDataParams);
    static void LaunchCustomer();
    static bool OpenJoinQQChatGroup();

    static std::string GetPUID();
    static std::string GetCgi();
    static std::string GetPn();
    static std::string GetOs();
    static std::string GetPlatform();
    static std::string GetPnVersion();
    static std::string GetAppDistributor();

    static void SetTargetFrameRate(int32_t value);
    // Fire and forget; the keys keep the caller's order.
    static void LogCustomEvent(const std::string& eventName, const EventArgs& eventArgs);
    static void LogPlayerInfo(const std::string& characterName, const std::string& characterID, int32_t characterLevel,
                              const std::string& serverName = "1", const std::string& serverID = "1");
    static void SetATTDataUpdateListener(std::function<void(const Platform::AttributionData&)> listener);
    static void StartAttribute(bool value);
    // Quits the application through the engine.
    static void QuitGame();

    // Back to the state of a new process (flags false, no callbacks); for
    // tests, which run many launches in one process.
    static void ResetState();

    // ---- Payments and rewarded video (GlobalSDKAdapterPayments.cpp) ----
    // Used by the downloaded game code only. The adapter keeps nothing for
    // these: the SDK holds the pending payment, the pending purchase query
    // and the one rewarded-video listener.

    // The game's three rewarded-video callbacks; an empty one is skipped.
    class RewardADCallback {
    public:
        RewardADCallback(std::function<void()> rewardedAdVideoStarted, std::function<void()> rewardedAdVideoClosed,
                         std::function<void()> rewardedAdVideoCompleted);
        std::function<void()> RewardedAdVideoStarted;
        std::function<void()> RewardedAdVideoClosed;
        std::function<void()> RewardedAdVideoCompleted;
    };

    // The listener registered with the SDK by InitAD: logs each event of a
    // shown video and forwards started, closed and completed to the game.
    class RewardADListener : public Platform::RewardedVideoListener {
    public:
        explicit RewardADListener(RewardADCallback callback);
        void onRewardedVideoStarted(const std::string& gameEntry, const Platform::AdInfo& adInfo) override;
        void onRewardedVideoPlaybackError(const std::string& gameEntry, int32_t errorCode,
                                          const std::string& msg) override;
        void onRewardedVideoClicked(const std::string& gameEntry, const Platform::AdInfo& adInfo) override;
        void onRewardedVideoClosed(const std::string& gameEntry, const Platform::AdInfo& adInfo) override;
        void onRewardedVideoCompleted(const std::string& gameEntry, const Platform::AdInfo& adInfo) override;

    private:
        RewardADCallback _callback;
    };

    // successCallback when the SDK reports the payment as processing;
    // failedAction with the error's text form and JSON form on failure.
    // disableGuideModal, name and price are accepted and not used.
    static void StartPayment(const std::string& productId, const std::string& cporderId, const std::string& evenName,
                             std::function<void()> successCallback,
                             std::function<void(const std::string&, const std::string&)> failedAction,
                             bool disableGuideModal, const std::string& name, const std::string& price);
    // successCallback with the number of unconsumed purchases (the items are
    // neither consumed nor handed over); failCallback with the error's
    // domain code and domain message.
    static void FetchUnconsumedPurchasedItems(std::function<void(int32_t)> successCallback,
                                              std::function<void(int32_t, const std::string&)> failCallback);
    // Registers a new listener with the SDK, replacing the previous one;
    // every video shown afterwards reports to it.
    static void InitAD(std::function<void()> startedCallback, std::function<void()> closedCallback,
                       std::function<void()> completedCallback);
    // Shows a video under the built-in entrance, or calls adNotReadyCallback
    // when none is ready. successAction and adEntrance are accepted and not
    // used: the reward comes only through the listener's completed event.
    static void ShowRewardedAdVidio(std::function<void()> successAction, std::function<void()> adNotReadyCallback,
                                    const std::string& adEntrance = "");
    // The one ad entrance every video is requested under.
    static constexpr const char* RewardedAdEntrance = "LanternMoss";

    // ---- Sharing, rating and collection (GlobalSDKAdapterSharing.cpp) ----
    // Used by the downloaded game code only. For every share the SDK calls
    // successCallback when the share is made, and failCallback receives the
    // error's client message. The four kinds share one pending callback pair
    // inside the SDK: a share started while another is pending takes over.

    static void ProcessXHSShare(const std::string& shareEntrance, const std::string& title,
                                const std::string& description, const std::string& image,
                                std::function<void()> successCallback,
                                std::function<void(const std::string&)> failCallback);
    // A chat share; base64 is the thumbnail, imgurl the image file's path.
    static void ProcessWechatShare(const std::string& shareEntrance, const std::string& base64,
                                   const std::string& title, const std::string& description,
                                   std::function<void()> successCallback,
                                   std::function<void(const std::string&)> failCallback, const std::string& imgurl);
    // The same share to the timeline.
    static void ProcessWechatTimeLineShare(const std::string& shareEntrance, const std::string& base64,
                                           const std::string& title, const std::string& description,
                                           std::function<void()> successCallback,
                                           std::function<void(const std::string&)> failCallback,
                                           const std::string& imgurl);
    static void ProcessQQShare(const std::string& shareEntrance, const std::string& title,
                               const std::string& description, const std::string& image,
                               std::function<void()> successCallback,
                               std::function<void(const std::string&)> failCallback);
    // image names a file, read synchronously on the caller's thread and sent
    // as Base64: a missing file sends the empty text, an unreadable one sends
    // the path itself (the error goes to standard output).
    static void ProcessWeiboShare(const std::string& shareEntrance, const std::string& description,
                                  const std::string& image, std::function<void()> successCallback,
                                  std::function<void(const std::string&)> failCallback);
    // successCallback when the SDK opened the rating page, else failCallback.
    static void OpenRate(std::function<void()> successCallback, std::function<void()> failCallback);
    // Asks the runtime for a full collection now.
    static void TriggerGC();

private:
    static void OnUIMessage(const std::string& message);
    static void LoginSuc();
    static void RealNameViewSuc();
    static void LogOutSuc();

    static inline std::function<void(const std::string&, const std::string&)> finishedLoginCallback;
    static inline std::function<void()> finishCbFromGameCallback;
    static inline std::function<void(const std::string&)> failedLoginCallback;
    static inline std::function<void()> logoutSucCallback;
    // The failAct kept for "GuidAgree".
    static inline std::function<void()> splashFailAct;
};
