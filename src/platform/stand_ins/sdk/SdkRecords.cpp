/*
 * Turns SDK records and enum values into text for events, logs and error callbacks. The functions
 * keep no state and read only their arguments, so they can be called in any order. The two
 * ToString forms are built by hand, whereas ToJson hands the whole record to the serialiser.
 */
#include "platform/stand_ins/sdk/SdkRecords.h"

namespace Platform {

std::string EventArgsToJsonText(const EventArgs& args) {
    if (args.empty()) return {};
    Json::Value object = Json::Value::object();
    for (const auto& [key, value] : args) {
        // EventValue has just two alternatives, so once int64_t is ruled out the std::get below
        // cannot throw.
        if (const auto* number = std::get_if<int64_t>(&value))
            object[key] = *number;
        else
            object[key] = std::get<std::string>(value);
    }
    return Json::Dump(object);
}

std::string AccessToken::ToString() const {
    std::string text = "{accountId=" + accountId + ", sessionToken=<" + std::to_string(sessionToken.size()) +
                       " characters>, linkedAccount=";
    // A missing linkedAccount gives "none", while one without a list gives "[]", the same text as
    // an empty list. Entries MobilePhone "p1" and Device "d1" give "[6:p1, 1:d1]".
    if (!linkedAccount) {
        text += "none";
    } else if (!linkedAccount->accounts) {
        text += "[]";
    } else {
        text += "[";
        bool first = true;
        for (const LinkedAccountEntry& entry : *linkedAccount->accounts) {
            if (!first) text += ", ";
            first = false;
            text += std::to_string(static_cast<int32_t>(entry.accountType)) + ":" + entry.id;
        }
        text += "]";
    }
    text += ", lastLoginTimestamp=" + lastLoginTimestamp + ", currentNickname=" + currentNickname + "}";
    return text;
}

std::string SdkError::ToString() const {
    std::string text = "{errorDomain=" + errorDomain + ",domainCode=" + std::to_string(domainCode);
    if (!domainMessage.empty()) text += ", domainMessage=" + domainMessage;
    // clientCode has no presence test of its own and is written only beside a non-empty
    // clientMessage; domainCode is written even when 0.
    if (!clientMessage.empty())
        text += ", clientCode=" + std::to_string(clientCode) + ", clientMessage=" + clientMessage;
    if (!exception.empty()) text += ", exception=" + exception;
    text += "}";
    return text;
}

std::string SdkError::ToJson() const { return Json::ToJson(*this); }

std::string_view ValueName(CampaignType value) {
    switch (value) {
        case CampaignType::share: return "share";
        case CampaignType::invite: return "invite";
    }
    // Reached only by a number cast to the enum that matches no enumerator.
    return "";
}

std::string_view ValueName(MediaType value) {
    switch (value) {
        case MediaType::MiniProgram: return "MiniProgram";
        case MediaType::Image: return "Image";
    }
    return "";
}

std::string_view ValueName(ShareScene value) {
    switch (value) {
        case ShareScene::Session: return "Session";
        case ShareScene::Timeline: return "Timeline";
        case ShareScene::Zone: return "Zone";
        case ShareScene::superGroup: return "superGroup";
        case ShareScene::weiboNormal: return "weiboNormal";
        case ShareScene::xhs: return "xhs";
    }
    return "";
}

}  // namespace Platform
