#pragma once

// The publishing SDK's records. The SDK fills them; the adapter reads them
// and hands its callers plain texts and numbers.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/os/json/Json.h"

namespace Platform {

// A value of an analytics event or of attribution data: a text, or a signed
// 64-bit integer (only "duration" is a number in the launcher's own events).
using EventValue = std::variant<std::string, int64_t>;
// Event arguments in the order the caller gave them; the SDK keeps that order
// when it writes the event.
using EventArgs = std::vector<std::pair<std::string, EventValue>>;
// Attribution data delivered by the SDK, in the SDK's order.
using AttributionData = EventArgs;

// The JSON object text of a map of values (texts as JSON strings, numbers as
// JSON numbers); the empty text for an empty map, as the SDK sends it.
std::string EventArgsToJsonText(const EventArgs& args);

enum class AccountType : int32_t {
    Unknown = 0,
    Device = 1,
    GameCenter = 2,
    GooglePlayGames = 3,
    Facebook = 4,
    WeChat = 5,
    MobilePhone = 6,
    Email = 7,
    Visitor = 8,
};

struct LinkedAccountEntry {
    AccountType accountType = AccountType::Unknown;
    std::string id;
};

// The accounts linked to the logged-in SDK account. The SDK may leave the
// list out entirely.
struct LinkedAccount {
    std::optional<std::vector<LinkedAccountEntry>> accounts;
};

struct AccessToken {
    std::string accountId;
    std::string sessionToken;
    std::optional<LinkedAccount> linkedAccount;
    std::string lastLoginTimestamp;
    std::string currentNickname;

    // "{accountId=..., sessionToken=..., linkedAccount=[6:..., 1:...],
    // lastLoginTimestamp=..., currentNickname=...}". The session token is a
    // credential: only its length is written, never its value.
    std::string ToString() const;
};

// The error record handed to every failure callback of the SDK. A text field
// counts as present when it is not empty.
struct SdkError {
    std::string errorDomain;
    int32_t domainCode = 0;
    std::string domainMessage;
    int32_t clientCode = 0;
    std::string clientMessage;
    std::string exception;

    // "{errorDomain=D,domainCode=N, domainMessage=M, clientCode=C,
    // clientMessage=T, exception=E}", each optional part only when present.
    std::string ToString() const;
    // The serialiser's JSON of the record, keys in declaration order.
    std::string ToJson() const;
};
LAUNCHER_JSON_RECORD(SdkError, errorDomain, domainCode, domainMessage, clientCode, clientMessage, exception)

// What a successful initialisation reports: nothing yet.
struct InitResult {};

struct PaymentRequest {
    std::string itemId;
    std::string cpOrderId;
    std::string characterName;
    std::string characterId;
    std::string serverName;
    std::string serverId;
    int32_t level = 0;
    std::optional<std::string> cpExtraData;
};
LAUNCHER_JSON_RECORD(PaymentRequest, itemId, cpOrderId, characterName, characterId, serverName, serverId, level,
                     cpExtraData)

struct PaymentInfo {
    std::string itemId;
    std::string cpOrderId;
    std::string sdkOrderId;
    int64_t price = 0;
    std::string currency;
    std::string characterName;
    std::string characterId;
    std::string serverName;
    std::string serverId;
    int32_t level = 0;
    std::string cpExtraData;
};
LAUNCHER_JSON_RECORD(PaymentInfo, itemId, cpOrderId, sdkOrderId, price, currency, characterName, characterId,
                     serverName, serverId, level, cpExtraData)

struct PurchasedItem {
    std::string itemId;
    std::string sdkOrderId;
    int64_t purchaseTime = 0;  // milliseconds
    int64_t consumeTime = 0;   // milliseconds
    std::string cpOrderId;
    int32_t consumeState = 0;  // 0 unconsumed, 1 consumed
    std::string cpExtraData;
};
LAUNCHER_JSON_RECORD(PurchasedItem, itemId, sdkOrderId, purchaseTime, consumeTime, cpOrderId, consumeState, cpExtraData)

struct AdInfo {
    std::string networkType;
    std::string adUnitId;
    std::string placementId;
};
LAUNCHER_JSON_RECORD(AdInfo, networkType, adUnitId, placementId)

// Receives the events of every rewarded video shown after it is registered.
// Called on the main thread.
class RewardedVideoListener {
public:
    virtual ~RewardedVideoListener() = default;
    virtual void onRewardedVideoStarted(const std::string& gameEntry, const AdInfo& adInfo) = 0;
    virtual void onRewardedVideoPlaybackError(const std::string& gameEntry, int32_t errorCode,
                                              const std::string& msg) = 0;
    virtual void onRewardedVideoClicked(const std::string& gameEntry, const AdInfo& adInfo) = 0;
    virtual void onRewardedVideoClosed(const std::string& gameEntry, const AdInfo& adInfo) = 0;
    virtual void onRewardedVideoCompleted(const std::string& gameEntry, const AdInfo& adInfo) = 0;
};

enum class CampaignType : int32_t { share = 0, invite = 1 };
enum class MediaType : int32_t { MiniProgram = 0, Image = 1 };
enum class ShareScene : int32_t { Session = 0, Timeline = 1, Zone = 2, superGroup = 3, weiboNormal = 4, xhs = 5 };

// The value names as the SDK prints them ("share", "Image", "superGroup").
std::string_view ValueName(CampaignType value);
std::string_view ValueName(MediaType value);
std::string_view ValueName(ShareScene value);

struct WeChatMediaObject {
    std::optional<std::string> webpageUrl;
    std::optional<std::string> originId;
    std::optional<std::string> path;
    std::optional<std::string> imageData;
    std::optional<std::string> imagePath;
};

struct WeChatShareRequest {
    CampaignType campaignType = CampaignType::share;
    std::string title;
    std::string description;
    std::string thumbData;
    MediaType mediaType = MediaType::Image;
    ShareScene scene = ShareScene::Session;
    WeChatMediaObject mediaObject;
};

struct QQShareRequest {
    CampaignType campaignType = CampaignType::share;
    std::string title;
    std::string description;
    std::string targetUrl;
    MediaType mediaType = MediaType::Image;
    ShareScene scene = ShareScene::Session;
    std::string image;
};

struct WeiboShareRequest {
    CampaignType campaignType = CampaignType::share;
    std::string description;
    MediaType mediaType = MediaType::Image;
    ShareScene scene = ShareScene::superGroup;
    std::string image;
};

struct XhsShareRequest {
    CampaignType campaignType = CampaignType::share;
    std::string title;
    std::string description;
    MediaType mediaType = MediaType::Image;
    ShareScene scene = ShareScene::xhs;
    std::string image;
};

}  // namespace Platform
