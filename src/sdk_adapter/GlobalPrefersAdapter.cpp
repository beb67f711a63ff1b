/*
 * Passes typed reads and writes of preferences to the running engine's store and hides its error
 * values from the caller. Each operation looks the store up again through Store(), so nothing is
 * cached from an engine that has since gone. Setters pass the resulting status to Report, while
 * getters replace an absent result with a default.
 */
#include "sdk_adapter/GlobalPrefersAdapter.h"

#include "platform/base/Log.h"
#include "platform/engine/Engine.h"
#include "platform/engine/prefs/PreferenceStore.h"

namespace {

Platform::PreferenceStore* Store() {
    Platform::Engine* engine = Platform::Engine::TryCurrent();
    return engine ? &engine->Extension<Platform::Preferences>().Store() : nullptr;
}

// The store reports its own failures as values; the game's setters return
// nothing, so a failed write goes to the log (without the value).
void Report(const Platform::Status& status, const std::string& key) {
    // The key is logged to identify the failed write; the caller gets no sign of it.
    if (!status) Platform::Log::Error("[Prefs] cannot store \"" + key + "\": " + status.Error());
}

}  // namespace

void GlobalPrefersAdapter::SetPrefers_Int(const std::string& key, int32_t value) {
    if (auto* store = Store()) Report(store->SetInt(key, value), key);
}

int32_t GlobalPrefersAdapter::GetPrefers_Int(const std::string& key) {
    auto* store = Store();
    // A stored 0 and a missing key both return 0 here; Prefers_HasKey can tell them apart.
    return store ? store->GetInt(key).value_or(0) : 0;
}

void GlobalPrefersAdapter::SavePrefers_Float(const std::string& key, float value) {
    if (auto* store = Store()) Report(store->SetFloat(key, value), key);
}

float GlobalPrefersAdapter::GetPrefers_Float(const std::string& key) {
    auto* store = Store();
    return store ? store->GetFloat(key).value_or(0.0f) : 0.0f;
}

void GlobalPrefersAdapter::SetPrefers_String(const std::string& key, const std::string& value) {
    if (auto* store = Store()) Report(store->SetString(key, value), key);
}

std::string GlobalPrefersAdapter::GetPrefers_String(const std::string& key) {
    auto* store = Store();
    return store ? store->GetString(key).value_or(std::string()) : std::string();
}

bool GlobalPrefersAdapter::Prefers_HasKey(const std::string& key) {
    auto* store = Store();
    return store && store->HasKey(key);
}
