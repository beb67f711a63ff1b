#pragma once

#include <memory>
#include <string>

#include "platform/engine/assets/AssetBundle.h"

namespace Platform {

class WebRequest;

// Loading a bundle from an address: a GET through the engine's web requests
// (http, https, file:/// or jar:file://PACKAGE!/PATH); when the request is
// done the body is read as a bundle. The request object is the one the
// download jobs wait on and hand to their callbacks. Main thread.
class AssetBundleRequest {
public:
    // Builds the request; nothing is sent until Send.
    explicit AssetBundleRequest(std::string url);
    ~AssetBundleRequest();
    AssetBundleRequest(const AssetBundleRequest&) = delete;
    AssetBundleRequest& operator=(const AssetBundleRequest&) = delete;

    void Send();
    // The underlying web request (owned by this object), e.g. to wait on it.
    WebRequest& Web();
    const std::string& url() const { return address; }

    // True once the web request has ended, successfully or not.
    bool isDone() const;
    // Done, the transfer succeeded and the body is a bundle.
    bool Succeeded() const;
    // Why it failed: the web error text, or why the body is no bundle.
    std::string error() const;
    // The loaded bundle, or null if the request failed. Parsed once, on the
    // first call after the request is done.
    std::shared_ptr<AssetBundle> GetContent() const;

private:
    void Parse() const;
    std::string address;
    std::unique_ptr<WebRequest> request;
    mutable bool parsed = false;
    mutable std::shared_ptr<AssetBundle> bundle;
    mutable std::string parseError;
};

}  // namespace Platform
