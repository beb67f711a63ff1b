/*
 * Fetches a bundle with one web request and turns the body into a bundle lazily. Succeeded, error
 * and GetContent first go through Parse, which does its work on the first call after the request
 * has ended and keeps the outcome in mutable members for later calls.
 */
#include "platform/engine/assets/AssetBundleRequest.h"

#include "platform/engine/web/WebRequest.h"

namespace Platform {

// address is declared before request, so it copies url before the move empties it.
AssetBundleRequest::AssetBundleRequest(std::string url) : address(url), request(WebRequest::Get(std::move(url))) {}

AssetBundleRequest::~AssetBundleRequest() = default;

void AssetBundleRequest::Send() { request->Send(); }

WebRequest& AssetBundleRequest::Web() { return *request; }

bool AssetBundleRequest::isDone() const { return request->IsDone(); }

void AssetBundleRequest::Parse() const {
    if (parsed || !request->IsDone()) return;
    // Set before the outcome is known, so a failed transfer or a bad body is not tried again.
    parsed = true;
    if (request->Result() != WebResult::Success) return;
    // The bundle is parsed from the body in place; the body is then freed,
    // since the bundle holds everything that is needed of it.
    request->ReadBody([&](std::span<const uint8_t> body) {
        Result<AssetBundle> loaded =
            AssetBundle::LoadFromMemory(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
        if (loaded) {
            bundle = std::make_shared<AssetBundle>(std::move(loaded).Value());
        } else {
            parseError = loaded.Error();
        }
    });
    request->Release();
    // Covers an empty reason too, so error() has a text whenever the body gave no bundle.
    if (!bundle && parseError.empty()) parseError = "not an asset bundle";
}

bool AssetBundleRequest::Succeeded() const {
    Parse();
    return bundle != nullptr;
}

std::string AssetBundleRequest::error() const {
    Parse();
    if (!request->IsDone()) return {};
    if (request->Result() != WebResult::Success) return request->Error();
    return bundle ? std::string() : parseError;
}

std::shared_ptr<AssetBundle> AssetBundleRequest::GetContent() const {
    Parse();
    return bundle;
}

}  // namespace Platform
