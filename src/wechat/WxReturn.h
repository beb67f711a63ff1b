/*
 * Holds plain data records, each followed by a LAUNCHER_JSON_RECORD line that names its fields in
 * declaration order. An optional keeps an absent text, list or record apart from an empty one,
 * while a plain number or boolean cannot tell "not set" from 0 or false. Records nest by value, so
 * an inner type and its record line stand before the type that holds it.
 */
#pragma once

// Result records: filled from the bridge's answers and read by the game.
// Their constructors set nothing: texts, lists and nested records start
// absent, numbers 0, booleans false. Field names, types and order are the
// bridge's contract.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/json/Json.h"

struct WxReturn_ADConfig {
    std::optional<std::string> placementId;
};
LAUNCHER_JSON_RECORD(WxReturn_ADConfig, placementId)

struct WxReturn_GameClubData_Data_Type {
    int32_t type = 0;
};
LAUNCHER_JSON_RECORD(WxReturn_GameClubData_Data_Type, type)

struct WxReturn_GameClubData_Data {
    // Absent and present with type 0 are two different states, so test the optional before reading
    // the inner type.
    std::optional<WxReturn_GameClubData_Data_Type> dataType;
    int32_t value = 0;
};
LAUNCHER_JSON_RECORD(WxReturn_GameClubData_Data, dataType, value)

struct WxReturn_GameClubData_WaterMark {
    int32_t timestamp = 0;
    std::optional<std::string> appid;
};
LAUNCHER_JSON_RECORD(WxReturn_GameClubData_WaterMark, timestamp, appid)

struct WxReturn_GameClubData {
    // May be absent, empty or filled, so test for a value before asking for the size.
    std::optional<std::vector<WxReturn_GameClubData_Data>> dataList;
    std::optional<WxReturn_GameClubData_WaterMark> watermark;
};
LAUNCHER_JSON_RECORD(WxReturn_GameClubData, dataList, watermark)

struct WxReturn_GetConfig {
    std::optional<std::string> pnVersion;
    int32_t versionCode = 0;
    std::optional<std::string> channel;
    std::optional<std::string> system;
    std::optional<std::string> miniGameEnv;
    std::optional<std::string> debugEnv;
    bool hasShareTicket = false;
    // Nothing here ties this text to hasShareTicket: test the optional itself before reading it,
    // whatever the flag says.
    std::optional<std::string> shareTicket;
    bool isEnterFromGroupWithShareTicket = false;
};
LAUNCHER_JSON_RECORD(WxReturn_GetConfig, pnVersion, versionCode, channel, system, miniGameEnv, debugEnv, hasShareTicket,
                     shareTicket, isEnterFromGroupWithShareTicket)

struct WxReturn_Init {
    std::optional<std::string> puid;
    std::optional<std::string> uid;
    std::optional<std::string> openId;
    std::optional<std::string> sessionToken;
    std::optional<std::string> authCode;
    std::optional<std::string> usk;
    std::optional<std::string> channel;
};
LAUNCHER_JSON_RECORD(WxReturn_Init, puid, uid, openId, sessionToken, authCode, usk, channel)

struct WxReturn_Payment_iOS {
    std::optional<std::string> path;
    std::optional<Platform::Json::Value> query;  // any value the bridge sends
    std::optional<std::string> errMsg;
};
LAUNCHER_JSON_RECORD(WxReturn_Payment_iOS, path, query, errMsg)

struct WxReturn_QQGroup {
    std::optional<std::string> number;
    std::optional<std::string> name;
    std::optional<std::string> link;
    std::optional<std::string> base64;
    int32_t width = 0;
    int32_t height = 0;
};
LAUNCHER_JSON_RECORD(WxReturn_QQGroup, number, name, link, base64, width, height)

struct WxReturn_Share {
    // False is also the value of a record that nothing has filled, so it does not prove a failure
    // on its own.
    bool success = false;
    std::optional<std::string> okText;
    std::optional<std::string> failText;
    std::optional<std::string> entrance;
};
LAUNCHER_JSON_RECORD(WxReturn_Share, success, okText, failText, entrance)
