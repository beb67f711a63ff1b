#include "settings/LauncherSettings.h"

#include <functional>
#include <mutex>
#include <vector>

#include "platform/os/crypto/Base64.h"
#include "platform/os/fs/FileSystem.h"
#include "platform/os/json/Json.h"

namespace Settings {

namespace FileSystem = Platform::FileSystem;
namespace Json = Platform::Json;
using Platform::Fail;
using Platform::Failure;
using Platform::Result;

namespace {

std::mutex currentMutex;
LauncherSettings& CurrentStorage() {
    static LauncherSettings current;
    return current;
}

struct Key {
    const char* name;
    const char* type;  // for the error message
    std::function<bool(const Json::Value&, LauncherSettings&)> read;
};

const std::vector<Key>& Keys() {
    static const std::vector<Key> keys = {
        {"productionHost", "a string",
         [](const Json::Value& v, LauncherSettings& s) { return Json::ReadValue(v, s.productionHost); }},
        {"testHost", "a string",
         [](const Json::Value& v, LauncherSettings& s) { return Json::ReadValue(v, s.testHost); }},
        {"archivePassword", "a string",
         [](const Json::Value& v, LauncherSettings& s) { return Json::ReadValue(v, s.archivePassword); }},
        {"caFile", "a string", [](const Json::Value& v, LauncherSettings& s) { return Json::ReadValue(v, s.caFile); }},
        {"targetFrameRate", "a positive integer",
         [](const Json::Value& v, LauncherSettings& s) {
             return Json::ReadValue(v, s.targetFrameRate) && s.targetFrameRate > 0;
         }},
        {"screenWidth", "an integer from 16 to 8192",
         [](const Json::Value& v, LauncherSettings& s) {
             return Json::ReadValue(v, s.screenWidth) && s.screenWidth >= 16 && s.screenWidth <= 8192;
         }},
        {"screenHeight", "an integer from 16 to 8192",
         [](const Json::Value& v, LauncherSettings& s) {
             return Json::ReadValue(v, s.screenHeight) && s.screenHeight >= 16 && s.screenHeight <= 8192;
         }},
        {"fontFile", "a string",
         [](const Json::Value& v, LauncherSettings& s) { return Json::ReadValue(v, s.fontFile); }},
        {"entryLevelUpdates", "a boolean",
         [](const Json::Value& v, LauncherSettings& s) {
             return v.is_boolean() && Json::ReadValue(v, s.entryLevelUpdates);
         }},
        {"verificationFrameBudgetMs", "an integer from 0 to 1000",
         [](const Json::Value& v, LauncherSettings& s) {
             return v.is_number_integer() && Json::ReadValue(v, s.verificationFrameBudgetMs) &&
                    s.verificationFrameBudgetMs >= 0 && s.verificationFrameBudgetMs <= 1000;
         }},
        {"releasePublicKeys", "a list of public keys, each the base64 of 32 bytes",
         [](const Json::Value& v, LauncherSettings& s) {
             if (!Json::ReadValue(v, s.releasePublicKeys)) return false;
             for (const std::string& key : s.releasePublicKeys) {
                 auto raw = Platform::Base64::Decode(key);
                 if (!raw || raw->size() != 32) return false;
             }
             return true;
         }},
    };
    return keys;
}

std::string KnownKeys() {
    std::string names;
    for (const auto& key : Keys()) {
        if (!names.empty()) names += ", ";
        names += key.name;
    }
    return names;
}

Failure Rejected(const std::string& why) { return Fail("launcher settings: " + why); }

}  // namespace

Result<LauncherSettings> LauncherSettings::Parse(std::string_view text) {
    auto value = Json::Parse(text);
    if (!value) return Rejected("not valid JSON");
    if (!value->is_object()) return Rejected("the settings must be one JSON object");
    LauncherSettings settings;
    for (const auto& [name, item] : value->items()) {
        const Key* known = nullptr;
        for (const auto& key : Keys()) {
            if (name == key.name) known = &key;
        }
        if (!known) return Rejected("unknown key \"" + name + "\" (known keys: " + KnownKeys() + ")");
        // The message names the key and the expected type, never the value:
        // it could be the archive password.
        if (!known->read(item, settings)) return Rejected("\"" + name + "\" must be " + known->type);
    }
    return settings;
}

Result<LauncherSettings> LauncherSettings::LoadFromFile(const std::string& path) {
    auto text = FileSystem::ReadAllText(path);
    if (!text) return Rejected("cannot read " + path);
    Result<LauncherSettings> result = Parse(*text);
    if (!result) return Fail(result.Error() + " (in " + path + ")");
    return result;
}

LauncherSettings LauncherSettings::Current() {
    std::lock_guard lock(currentMutex);
    return CurrentStorage();
}

void LauncherSettings::SetCurrent(LauncherSettings settings) {
    std::lock_guard lock(currentMutex);
    CurrentStorage() = std::move(settings);
}

void LauncherSettings::ResetCurrent() { SetCurrent(LauncherSettings{}); }

}  // namespace Settings
