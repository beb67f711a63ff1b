/*
 * Drives SDK start-up, login and account actions for the game by turning the SDK's text messages
 * into calls of stored callbacks. ProcessInSplashScreenStart must come first, since it registers
 * the listener that feeds OnUIMessage. From there "GuidAgree" leads to InitSDK, and after Login
 * "LoginSuccess" leads through LoginSuc to the real-name view, whose "AddictionNormal" ends the
 * chain in RealNameViewSuc. The callbacks are static and stay in place after they run, so a
 * repeated message runs them again until they are replaced or reset.
 */
#include "sdk_adapter/GlobalSDKAdapter.h"

#include "platform/base/Format.h"
#include "platform/base/Log.h"
#include "platform/base/RunRecord.h"
#include "platform/engine/Engine.h"

using Platform::Log;
using Platform::PublishingSdk;

namespace {
// Read again for each operation because the pointer is not owned and may be replaced or cleared
// between calls.
PublishingSdk* Sdk() { return PublishingSdk::Current(); }

// An initialisation with no SDK to ask fails as the SDK's own failure would:
// logged, and reported on a later frame (never inside the caller's call, as
// the SDK never does either), so the caller's failure path applies.
void FailInitWithoutSdk(std::function<void(const Platform::SdkError&)> onFailure) {
    Platform::SdkError error;
    error.errorDomain = "GlobalSDKAdapter";
    error.domainMessage = "no publishing SDK is set";
    Log::Error("[GlobalSDKAdapter]: no publishing SDK is set; the SDK cannot be initialised.");
    Platform::Engine* engine = Platform::Engine::TryCurrent();
    if (engine) {
        // The task runs after this function has returned, so it holds its own callback and its own
        // copy of error. Without an engine there is no later frame to post to, and onFailure runs
        // before this function returns.
        engine->Post([onFailure = std::move(onFailure), error] { onFailure(error); });
    } else {
        onFailure(error);
    }
}
}  // namespace

void GlobalSDKAdapter::ProcessInSplashScreenStart(std::function<void()> failAct) {
    // InitSDK only ends this record, so it is begun here and also spans the time the player spends
    // on the guide page.
    Platform::RunRecord::Begin("sdk_start");
    PublishingSdk* sdk = Sdk();
    // Stored before the SDK check because both paths, the immediate failure and the later
    // "GuidAgree", read it from here.
    splashFailAct = std::move(failAct);
    if (!sdk) {
        // No guide page to show: the first attempt fails at once.
        InitSDK(splashFailAct);
        return;
    }
    // Registered before the page is shown so that the player's answer has a listener to reach.
    sdk->SetUIListener([](const std::string& message) { OnUIMessage(message); });
    sdk->ShowGuidePage();
}

// Messages are matched by their exact text. An unknown one is ignored without a log line, and
// "LinkSuccessful" is logged but changes nothing.
void GlobalSDKAdapter::OnUIMessage(const std::string& message) {
    if (message == "GuidAgree") {
        Log::Info("[VantorSDK]:引导页点击同意");
        // InitSDK receives a copy, so splashFailAct stays set and a further "GuidAgree" would
        // start another attempt with the same callback.
        InitSDK(splashFailAct);
    } else if (message == "LoginSuccess") {
        Log::Info("[VantorSDK]:登录成功");
        LoginSuc();
    } else if (message == "AddictionNormal") {
        Log::Info("[VantorSDK]:防成谜在游戏时间内");
        RealNameViewSuc();
    } else if (message == "Addiction") {
        Log::Info("[VantorSDK]:防成谜不在游戏时间内");
        Log::Info("callRealNameUI failed");
        QuitGame();
    } else if (message == "Logout") {
        Log::Info("[VantorSDK]:登出");
        LogOutSuc();
    } else if (message == "LinkSuccessful") {
        Log::Info("[VantorSDK]:绑定账号成功:");
    } else if (message == "Error") {
        Log::Info("[VantorSDK]:失败");
        // Copied first: the callback may log in again and replace itself.
        auto callback = failedLoginCallback;
        if (callback) callback(message);
    }
}

void GlobalSDKAdapter::InitSDK(std::function<void()> failAct) {
    auto onFailure = [failAct](const Platform::SdkError& error) {
        IsInit = true;
        IsSDKInitSuccess = false;
        // The record is ended before failAct runs, because failAct may call RetrySDKInit, which
        // begins "sdk_start" again.
        Platform::RunRecord::End("sdk_start", "", "failed", error.ToString());
        if (failAct) failAct();
        Log::Info(Platform::Format("[VantorSDK]: vantor sdk init fail. : {0}", error.ToString()));
    };
    PublishingSdk* sdk = Sdk();
    if (!sdk) {
        FailInitWithoutSdk(onFailure);
        return;
    }
    sdk->Initialize(
        [](const Platform::InitResult&) {
            IsInit = true;
            IsSDKInitSuccess = true;
            Platform::RunRecord::End("sdk_start", "", "ok");
            Log::Info("[VantorSDK]: vantor sdk init success.");
        },
        onFailure);
}

void GlobalSDKAdapter::RetrySDKInit(std::function<void()> successCallback, std::function<void()> failCallback) {
    Log::Info("[GlobalSDKAdapter]: retry init sdk.");
    // A retry does not pass through the splash step, so it begins its own record; either outcome
    // below ends it before running the caller's callback. Until then IsSDKInitSuccess still shows
    // the previous attempt's result.
    Platform::RunRecord::Begin("sdk_start");
    auto onFailure = [failCallback](const Platform::SdkError& error) {
        IsSDKInitSuccess = false;
        Platform::RunRecord::End("sdk_start", "", "failed", error.ToString());
        if (failCallback) failCallback();
        Log::Info(Platform::Format("[VantSDK]: vantor sdk init fail. : {0}", error.ToString()));
    };
    PublishingSdk* sdk = Sdk();
    if (!sdk) {
        FailInitWithoutSdk(onFailure);
        return;
    }
    sdk->Initialize(
        [successCallback](const Platform::InitResult&) {
            IsSDKInitSuccess = true;
            Platform::RunRecord::End("sdk_start", "", "ok");
            if (successCallback) successCallback();
            Log::Info("[VantSDK]: vantor sdk init success.");
        },
        onFailure);
}

void GlobalSDKAdapter::Login(std::function<void(const std::string&, const std::string&)> finishedCallback,
                             std::function<void()> finishCbFromGame,
                             std::function<void(const std::string&)> failedCallback) {
    // All three are stored before the view opens, since its messages carry no callbacks and
    // OnUIMessage can only use what is kept here. They are stored even when no SDK is set.
    finishedLoginCallback = std::move(finishedCallback);
    finishCbFromGameCallback = std::move(finishCbFromGame);
    failedLoginCallback = std::move(failedCallback);
    if (PublishingSdk* sdk = Sdk()) sdk->ShowLoginView();
}

void GlobalSDKAdapter::LoginSuc() {
    PublishingSdk* sdk = Sdk();
    if (!sdk) return;
    std::optional<Platform::AccessToken> token = sdk->CurrentAccessToken();
    // finishedLoginCallback needs a token with a linked-account list, though the list may be
    // empty. The real-name view below is opened in either case.
    if (token && token->linkedAccount && token->linkedAccount->accounts) {
        std::string phoneId;
        // The last MobilePhone entry wins: Device "d1", MobilePhone "p1", MobilePhone "p2" gives
        // "p2". With no such entry phoneId stays empty and the callback still runs.
        for (const Platform::LinkedAccountEntry& entry : *token->linkedAccount->accounts)
            if (entry.accountType == Platform::AccountType::MobilePhone) phoneId = entry.id;
        Log::Info("登录成功" + token->ToString());
        // Called through a copy because the callback may call Login, which would assign the stored
        // function while it is running. RealNameViewSuc and LogOutSuc copy theirs for the same
        // reason.
        auto callback = finishedLoginCallback;
        if (callback) callback(phoneId, token->accountId);
    }
    sdk->ShowRealNameView();
}

void GlobalSDKAdapter::RealNameViewSuc() {
    Log::Info("callRealNameUI success");
    auto callback = finishCbFromGameCallback;
    if (callback) callback();
}

void GlobalSDKAdapter::LogOutSuc() {
    auto callback = logoutSucCallback;
    if (callback) callback();
}

void GlobalSDKAdapter::Logout(std::function<void(const std::string&)> successCallback,
                              std::function<void(const std::string&)> failedCallback) {
    PublishingSdk* sdk = Sdk();
    if (!sdk) return;
    // The success callback goes to the SDK as it is, and the SDK skips an empty one. The failure
    // callback is wrapped to pick out domainMessage, so the wrapper is never empty and must test
    // failedCallback itself. logoutSucCallback plays no part here; it answers only the "Logout"
    // message.
    sdk->Logout(std::move(successCallback), [failedCallback](const Platform::SdkError& error) {
        if (failedCallback) failedCallback(error.domainMessage);
    });
}

void GlobalSDKAdapter::ShowAccountCenter(std::function<void()>, std::function<void()>,
                                         std::function<void(const std::string&)>,
                                         std::function<void(const std::string&)>,
                                         std::function<void()> logoutCallback) {
    // Replaces the earlier callback even when the new one is empty, in which case a later "Logout"
    // is only logged.
    logoutSucCallback = std::move(logoutCallback);
    if (PublishingSdk* sdk = Sdk()) sdk->ShowAccountCenter();
}

void GlobalSDKAdapter::ShowDeleteAccountView(std::function<void()> successAction) {
    if (PublishingSdk* sdk = Sdk()) sdk->ShowDeleteAccountView(std::move(successAction));
}

void GlobalSDKAdapter::SetCustomerUnreadMessageListener(
    std::function<void(const std::map<std::string, int32_t>&)> unreadMessageDataParams) {
    if (PublishingSdk* sdk = Sdk()) sdk->SetUnreadMessageListener(std::move(unreadMessageDataParams));
}

void GlobalSDKAdapter::LaunchCustomer() {
    if (PublishingSdk* sdk = Sdk()) sdk->OpenCustomerService();
}

bool GlobalSDKAdapter::OpenJoinQQChatGroup() {
    PublishingSdk* sdk = Sdk();
    // False also covers the case where no SDK is set.
    return sdk ? sdk->OpenChatGroup() : false;
}

std::string GlobalSDKAdapter::GetPUID() {
    PublishingSdk* sdk = Sdk();
    return sdk ? sdk->PlayerId() : std::string();
}

std::string GlobalSDKAdapter::GetCgi() {
    PublishingSdk* sdk = Sdk();
    return sdk ? sdk->GameId() : std::string();
}

// Taken from the engine's application data, so it is available without an SDK and empty only when
// there is no engine or the identifier itself is empty.
std::string GlobalSDKAdapter::GetPn() {
    Platform::Engine* engine = Platform::Engine::TryCurrent();
    return engine ? engine->App().identifier : std::string();
}

std::string GlobalSDKAdapter::GetOs() { return "android"; }

std::string GlobalSDKAdapter::GetPlatform() { return "android"; }

std::string GlobalSDKAdapter::GetPnVersion() {
    PublishingSdk* sdk = Sdk();
    return sdk ? sdk->PackageVersionCode() : std::string();
}

std::string GlobalSDKAdapter::GetAppDistributor() {
    PublishingSdk* sdk = Sdk();
    return sdk ? sdk->Channel() : std::string();
}

void GlobalSDKAdapter::SetTargetFrameRate(int32_t value) {
    if (Platform::Engine* engine = Platform::Engine::TryCurrent()) engine->SetTargetFrameRate(value);
}

void GlobalSDKAdapter::LogCustomEvent(const std::string& eventName, const EventArgs& eventArgs) {
    // An event logged while no SDK is set is dropped, not queued for later.
    if (PublishingSdk* sdk = Sdk()) sdk->LogCustomEvent(eventName, eventArgs);
}

void GlobalSDKAdapter::LogPlayerInfo(const std::string& characterName, const std::string& characterID,
                                     int32_t characterLevel, const std::string& serverName,
                                     const std::string& serverID) {
    // Written before the SDK check, so the line shows that a report was asked for, not that it was
    // sent.
    Log::Info(
        Platform::Format("上报角色信息角色名为{0},等级为{1},Id为{2}", characterName, characterLevel, characterID));
    if (PublishingSdk* sdk = Sdk())
        sdk->LogPlayerInfo(characterName, characterID, characterLevel, serverName, serverID, {});
}

void GlobalSDKAdapter::SetATTDataUpdateListener(std::function<void(const Platform::AttributionData&)> listener) {
    if (PublishingSdk* sdk = Sdk()) sdk->SetAttributionDataListener(std::move(listener));
}

void GlobalSDKAdapter::StartAttribute(bool value) {
    if (PublishingSdk* sdk = Sdk()) sdk->StartAttribution(value);
}

void GlobalSDKAdapter::QuitGame() {
    // Without an engine this does nothing, so an "Addiction" message then leaves the process
    // running.
    if (Platform::Engine* engine = Platform::Engine::TryCurrent()) engine->Quit();
}

// Clears only the adapter's own fields. The current SDK and the UI listener registered with it
// remain, so a later message still reaches OnUIMessage and finds empty callbacks.
void GlobalSDKAdapter::ResetState() {
    IsInit = false;
    IsSDKInitSuccess = false;
    finishedLoginCallback = nullptr;
    finishCbFromGameCallback = nullptr;
    failedLoginCallback = nullptr;
    logoutSucCallback = nullptr;
    splashFailAct = nullptr;
}
