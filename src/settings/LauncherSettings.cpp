/*
 * Turns JSON text into a LauncherSettings value and keeps one process-wide copy behind a mutex.
 * Parse and LoadFromFile both end in Read, which starts from the defaults, looks each member up in
 * the table from Keys() and lets that entry's function convert, check and store the value. The
 * first problem ends the reading with a failure, so a caller gets either complete settings or a
 * message, not a half-filled object. Reading leaves the current settings alone: a caller hands the
 * result to SetCurrent itself.
 */
#include "settings/LauncherSettings.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/base/NearestName.h"
#include "platform/os/crypto/Base64.h"
#include "platform/os/fs/FileSystem.h"
#include "platform/os/json/Json.h"
#include "platform/os/json/JsonDocument.h"

namespace Settings {

namespace FileSystem = Platform::FileSystem;
namespace Json = Platform::Json;
using Platform::Fail;
using Platform::Failure;
using Platform::Result;

namespace {

std::mutex currentMutex;  // guards CurrentStorage()
// Built on the first call, so it does not depend on the order in which static objects of other
// files are set up. The result is a reference to the shared object, so the lock must be held for
// as long as it is used.
LauncherSettings& CurrentStorage() {
    static LauncherSettings current;
    return current;
}

// One accepted setting. A false from read means a wrong type or range, but the refused value may
// already be stored by then, so the settings object has to be dropped.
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
             // The type is checked before the conversion, so only true and false pass; 1 and
             // "true" are refused.
             return v.is_boolean() && Json::ReadValue(v, s.entryLevelUpdates);
         }},
        {"verificationFrameBudgetMs", "an integer from 0 to 1000",
         [](const Json::Value& v, LauncherSettings& s) {
             // A number written with a fraction, even 16.0, is not an integer here and is refused.
             // Both ends of the range pass.
             return v.is_number_integer() && Json::ReadValue(v, s.verificationFrameBudgetMs) &&
                    s.verificationFrameBudgetMs >= 0 && s.verificationFrameBudgetMs <= 1000;
         }},
        {"stagedInstall", "a boolean",
         [](const Json::Value& v, LauncherSettings& s) {
             return v.is_boolean() && Json::ReadValue(v, s.stagedInstall);
         }},
        {"healthyAfterSeconds", "a number of seconds from 0 to 86400",
         [](const Json::Value& v, LauncherSettings& s) {
             // Whole numbers and fractions both count as numbers, so 30 and 0.5 are accepted.
             return v.is_number() && Json::ReadValue(v, s.healthyAfterSeconds) && s.healthyAfterSeconds >= 0 &&
                    s.healthyAfterSeconds <= 86400;
         }},
        {"rollbackAfterFailedStarts", "an integer from 1 to 100",
         [](const Json::Value& v, LauncherSettings& s) {
             return v.is_number_integer() && Json::ReadValue(v, s.rollbackAfterFailedStarts) &&
                    s.rollbackAfterFailedStarts >= 1 && s.rollbackAfterFailedStarts <= 100;
         }},
        {"releasePublicKeys", "a list of public keys, each the base64 of 32 bytes",
         [](const Json::Value& v, LauncherSettings& s) {
             std::vector<std::string> texts;
             if (!Json::ReadValue(v, texts)) return false;
             // The list is replaced, not added to. One bad text refuses all of it, although the
             // keys before it are already stored.
             s.releasePublicKeys.clear();
             for (const std::string& text : texts) {
                 std::optional<PublicKey> key = PublicKey::FromBase64(text);
                 if (!key) return false;
                 s.releasePublicKeys.push_back(std::move(*key));
             }
             return true;
         }},
    };
    return keys;
}

// The views point at the string literals of the static table, so they stay valid after this
// function returns.
std::vector<std::string_view> KnownKeys() {
    std::vector<std::string_view> names;
    for (const auto& key : Keys()) names.push_back(key.name);
    return names;
}

Failure Rejected(const std::string& why) { return Fail("launcher settings: " + why); }

// The settings in a text; file, when given, names it in every message with
// the line and column the message is about.
Result<LauncherSettings> Read(std::string_view text, const std::string* file, NamedFiles namedFiles) {
    auto document = Json::Document::Parse(text);
    if (!document) return Rejected(file ? *file + ":" + document.Error() : "not valid JSON: " + document.Error());
    // Gives an empty prefix when there is no file, so the messages below serve both kinds of
    // input.
    auto where = [&](const std::string& pointer) { return file ? document->Where(*file, pointer) : std::string(); };
    const Json::Value& value = document->Root();
    if (!value.is_object()) return Rejected(where("") + "the settings must be one JSON object");
    LauncherSettings settings;
    for (const auto& [name, item] : value.items()) {
        const Key* known = nullptr;
        for (const auto& key : Keys()) {
            if (name == key.name) known = &key;
        }
        std::string pointer = Json::Document::Member("", name);
        if (!known) return Rejected(where(pointer) + Platform::UnknownKeyMessage(name, KnownKeys()));
        // The message names the key and the expected type, never the value:
        // it could be the archive password.
        if (!known->read(item, settings)) return Rejected(where(pointer) + "\"" + name + "\" must be " + known->type);
    }
    // Checked only after the whole object has been read, so the order of the keys in the JSON does
    // not matter.
    if (namedFiles == NamedFiles::MustBeReadable) {
        // A file that cannot be read would only show later, as every request
        // failing like a bad network or as a screen without text.
        for (auto [key, path] : {std::pair<const char*, const std::string*>{"caFile", &settings.caFile},
                                 std::pair<const char*, const std::string*>{"fontFile", &settings.fontFile}}) {
            if (path->empty()) continue;
            FileSystem::Status readable = FileSystem::CheckReadableFile(*path);
            if (!readable)
                return Rejected(where(Json::Document::Member("", key)) + key + " names " + *path +
                                ", which cannot be read: " + readable.Error());
        }
    }
    return settings;
}

}  // namespace

// The length must be checked before the copy, which would otherwise run past the array for a
// longer text. 32 bytes make 44 base64 characters, the last of them "=".
std::optional<PublicKey> PublicKey::FromBase64(std::string_view text) {
    std::optional<std::string> raw = Platform::Base64::Decode(text);
    PublicKey key;
    if (!raw || raw->size() != key.bytes.size()) return std::nullopt;
    std::copy(raw->begin(), raw->end(), reinterpret_cast<char*>(key.bytes.data()));
    key.base64 = std::string(text);
    return key;
}

Result<LauncherSettings> LauncherSettings::Parse(std::string_view text, NamedFiles namedFiles) {
    return Read(text, nullptr, namedFiles);
}

Result<LauncherSettings> LauncherSettings::LoadFromFile(const std::string& path, NamedFiles namedFiles) {
    auto text = FileSystem::ReadAllText(path);
    if (!text) return Rejected("cannot read " + path);
    return Read(*text, &path, namedFiles);
}

// The copy is made before the lock is released, so a caller cannot see settings that are half
// replaced.
LauncherSettings LauncherSettings::Current() {
    std::lock_guard lock(currentMutex);
    return CurrentStorage();
}

// Taking the argument by value keeps the copying outside the lock; only the move happens under it.
void LauncherSettings::SetCurrent(LauncherSettings settings) {
    std::lock_guard lock(currentMutex);
    CurrentStorage() = std::move(settings);
}

// Takes no lock of its own: SetCurrent locks the same mutex, which cannot be locked twice by one
// thread.
void LauncherSettings::ResetCurrent() { SetCurrent(LauncherSettings{}); }

}  // namespace Settings
