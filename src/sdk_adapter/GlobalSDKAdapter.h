#pragma once

// The one door between the launcher (and the downloaded game code) and the
// publishing SDK. A static class: its state lives for the process and starts
// false or empty. Everything runs on the main thread; the SDK calls back on
// it too. The adapter reaches the SDK through Platform::PublishingSdk::
// Current(); while none is set, operations do nothing and the SDK-backed
// getters return the empty text.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "platform/sdk/PublishingSdk.h"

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
    static void LogPlayerInfo(const std::string& characterName, const std::string& characterID,
                              int32_t characterLevel, const std::string& serverName = "1",
                              const std::string& serverID = "1");
    static void SetATTDataUpdateListener(std::function<void(const Platform::AttributionData&)> listener);
    static void StartAttribute(bool value);
    // Quits the application through the engine.
    static void QuitGame();

    // Back to the state of a new process (flags false, no callbacks); for
    // tests, which run many launches in one process.
    static void ResetState();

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
