#pragma once

// Argument records: filled by the game and sent to the WeChat mini-game
// bridge. Field names, types and order are the bridge's contract; each
// record's constructor sets exactly the defaults below. A map that is
// absent holds no value until the game sets one.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/os/json/Json.h"

struct WxArgs_AD {
    std::string adUnitId;
    std::string adEntrance;
};
LAUNCHER_JSON_RECORD(WxArgs_AD, adUnitId, adEntrance)

struct WxArgs_CharacterInfo {
    std::string characterId;
    std::string characterName;
    std::string serverId;
    std::string serverName;
};
LAUNCHER_JSON_RECORD(WxArgs_CharacterInfo, characterId, characterName, serverId, serverName)

struct WxArgs_CheckAdviseToRest {
    int32_t todayPlayedTime = 0;
};
LAUNCHER_JSON_RECORD(WxArgs_CheckAdviseToRest, todayPlayedTime)

struct WxArgs_CustomEvent {
    std::string ev;  // the event name
    std::optional<std::map<std::string, Platform::Json::Value>> otherParams;
};
LAUNCHER_JSON_RECORD(WxArgs_CustomEvent, ev, otherParams)

struct WxArgs_CustomShare {
    std::string title;
    std::string imageUrl;
    std::string imageId;
};
LAUNCHER_JSON_RECORD(WxArgs_CustomShare, title, imageUrl, imageId)

struct WxArgs_Payment_CharacterInfo {
    std::string character_id;
    std::string character_name;
    std::string server_id;
    std::string server_name;
    int32_t level = 0;
    int32_t days = 0;
    int32_t duration = 0;
};
LAUNCHER_JSON_RECORD(WxArgs_Payment_CharacterInfo, character_id, character_name, server_id, server_name, level, days,
                     duration)

struct WxArgs_Payment_ItemInfo {
    std::string title;
    std::string name;
    std::string price;
    bool disableGuideModal = false;
};
LAUNCHER_JSON_RECORD(WxArgs_Payment_ItemInfo, title, name, price, disableGuideModal)

struct WxArgs_Payment {
    std::string itemId;
    std::string priceRegion;
    std::string cpExtraData;
    std::string cpOrderId;
    WxArgs_Payment_CharacterInfo characterInfo;
    WxArgs_Payment_ItemInfo itemInfo;
};
LAUNCHER_JSON_RECORD(WxArgs_Payment, itemId, priceRegion, cpExtraData, cpOrderId, characterInfo, itemInfo)

struct WxArgs_Share {
    std::string entrance;
    std::string ev;
    std::optional<std::map<std::string, Platform::Json::Value>> otherLogData;
    bool withShareTicket = false;
    int32_t shareMessageToFriendScene = 0;
    bool useLocalToast = true;  // the module's only default that is true
    std::string path;
    int32_t query = 0;  // a number here, unlike WxReturn_Payment_iOS::query
    WxArgs_CustomShare customShare;
    std::optional<std::map<std::string, std::string>> tplReplaceParams;
};
LAUNCHER_JSON_RECORD(WxArgs_Share, entrance, ev, otherLogData, withShareTicket, shareMessageToFriendScene,
                     useLocalToast, path, query, customShare, tplReplaceParams)
