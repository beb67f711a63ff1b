/*
 * Passes payment and rewarded-ad calls to the current PublishingSdk and turns its answers into the
 * plain functions the game supplied. Each GlobalSDKAdapter method here fetches the SDK first and
 * returns at once when there is none, in which case no callback runs. Payment results come back
 * through lambdas handed over with the request. Ad events take another path: InitAD wraps three
 * functions in a listener and registers it, and a later ShowRewardedAdVidio only starts the video,
 * so InitAD has to come first for start, close and completion to reach the game.
 */
#include "platform/base/Log.h"
#include "sdk_adapter/GlobalSDKAdapter.h"

using Platform::Log;
using Platform::PublishingSdk;

namespace {

// "{prefix}{gameEntry},network: {type}, adUnitId: {unit}, placementId: {placement}", joined as plain
// text so braces in the SDK's texts stay as they are.
std::string AdEventLine(const char* prefix, const std::string& gameEntry, const Platform::AdInfo& adInfo) {
    // The first addition must involve gameEntry: prefix is a bare char pointer, and only joining
    // it to a std::string makes the rest of the chain string concatenation.
    return prefix + gameEntry + ",network: " + adInfo.networkType + ", adUnitId: " + adInfo.adUnitId +
           ", placementId: " + adInfo.placementId;
}

}  // namespace

// The functions are taken by value and moved into place, so the object owns them and does not
// depend on the caller's copies. Any of them may be empty, because the listener tests each before
// calling it.
GlobalSDKAdapter::RewardADCallback::RewardADCallback(std::function<void()> rewardedAdVideoStarted,
                                                     std::function<void()> rewardedAdVideoClosed,
                                                     std::function<void()> rewardedAdVideoCompleted)
    : RewardedAdVideoStarted(std::move(rewardedAdVideoStarted)),
      RewardedAdVideoClosed(std::move(rewardedAdVideoClosed)),
      RewardedAdVideoCompleted(std::move(rewardedAdVideoCompleted)) {}

GlobalSDKAdapter::RewardADListener::RewardADListener(RewardADCallback callback) : _callback(std::move(callback)) {}

// The event is logged before the game's function runs, so the line is already written if that
// function throws or logs something itself.
void GlobalSDKAdapter::RewardADListener::onRewardedVideoStarted(const std::string& gameEntry,
                                                                const Platform::AdInfo& adInfo) {
    Log::Info(AdEventLine("show reward start ", gameEntry, adInfo));
    // Calling an empty std::function throws std::bad_function_call, hence the test here and in the
    // other handlers.
    if (_callback.RewardedAdVideoStarted) _callback.RewardedAdVideoStarted();
}

// Logs the entry alone. The two unnamed parameters are left out of the line, and no game function
// is called from here.
void GlobalSDKAdapter::RewardADListener::onRewardedVideoPlaybackError(const std::string& gameEntry, int32_t,
                                                                      const std::string&) {
    Log::Info("show reward error " + gameEntry);
}

void GlobalSDKAdapter::RewardADListener::onRewardedVideoClicked(const std::string& gameEntry,
                                                                const Platform::AdInfo& adInfo) {
    Log::Info(AdEventLine("show reward click ", gameEntry, adInfo));
}

// Closing and completing are separate events, and each handler forwards just its own. Nothing here
// orders them or derives one from the other, so the game sees them in whatever order the SDK
// reports them.
void GlobalSDKAdapter::RewardADListener::onRewardedVideoClosed(const std::string& gameEntry,
                                                               const Platform::AdInfo& adInfo) {
    Log::Info(AdEventLine("show reward close ", gameEntry, adInfo));
    if (_callback.RewardedAdVideoClosed) _callback.RewardedAdVideoClosed();
}

void GlobalSDKAdapter::RewardADListener::onRewardedVideoCompleted(const std::string& gameEntry,
                                                                  const Platform::AdInfo& adInfo) {
    Log::Info(AdEventLine("show reward complete ", gameEntry, adInfo));
    if (_callback.RewardedAdVideoCompleted) _callback.RewardedAdVideoCompleted();
}

void GlobalSDKAdapter::StartPayment(const std::string& productId, const std::string& cporderId,
                                    const std::string& evenName, std::function<void()> successCallback,
                                    std::function<void(const std::string&, const std::string&)> failedAction,
                                    bool /*disableGuideModal*/, const std::string& /*name*/,
                                    const std::string& /*price*/) {
    PublishingSdk* sdk = PublishingSdk::Current();
    if (!sdk) return;
    Platform::PaymentRequest request;
    request.itemId = productId;
    request.cpOrderId = cporderId;
    request.characterName = "char_people_1";
    request.characterId = "1";
    request.serverName = evenName;
    request.serverId = "1";
    request.level = 0;
    request.cpExtraData = std::nullopt;
    sdk->StartPayment(
        request,
        [successCallback](const Platform::PaymentInfo&) {
            if (successCallback) successCallback();
        },
        [failedAction](const Platform::PaymentInfo&, const Platform::SdkError& error) {
            // Both arguments are strings, so swapping them would still compile: the readable text
            // goes first and the JSON second.
            if (failedAction) failedAction(error.ToString(), error.ToJson());
        });
}

void GlobalSDKAdapter::FetchUnconsumedPurchasedItems(std::function<void(int32_t)> successCallback,
                                                     std::function<void(int32_t, const std::string&)> failCallback) {
    PublishingSdk* sdk = PublishingSdk::Current();
    if (!sdk) return;
    sdk->FetchUnconsumedPurchases(
        [successCallback](const std::vector<Platform::PurchasedItem>& items) {
            // The game receives how many purchases are waiting, not which ones. An empty list is
            // still a success and reports 0.
            if (successCallback) successCallback(static_cast<int32_t>(items.size()));
        },
        [failCallback](const Platform::SdkError& error) {
            if (failCallback) failCallback(error.domainCode, error.domainMessage);
        });
}

void GlobalSDKAdapter::InitAD(std::function<void()> startedCallback, std::function<void()> closedCallback,
                              std::function<void()> completedCallback) {
    PublishingSdk* sdk = PublishingSdk::Current();
    if (!sdk) return;
    // The three arguments share one type, so the compiler cannot catch a wrong order: it must stay
    // started, closed, completed, as in the RewardADCallback constructor.
    RewardADCallback callback(std::move(startedCallback), std::move(closedCallback), std::move(completedCallback));
    sdk->SetRewardedVideoListener(std::make_shared<RewardADListener>(std::move(callback)));
}

void GlobalSDKAdapter::ShowRewardedAdVidio(std::function<void()> /*successAction*/,
                                           std::function<void()> adNotReadyCallback,
                                           const std::string& /*adEntrance*/) {
    PublishingSdk* sdk = PublishingSdk::Current();
    if (!sdk) return;
    // Readiness is asked for the same entrance that is then shown. When no video is ready,
    // adNotReadyCallback runs directly, before this method returns.
    if (sdk->HasRewardedVideo(RewardedAdEntrance)) {
        sdk->ShowRewardedVideo(RewardedAdEntrance);
    } else if (adNotReadyCallback) {
        adNotReadyCallback();
    }
    Log::Info("[WxInput] hideKeyBoard complete");
}
