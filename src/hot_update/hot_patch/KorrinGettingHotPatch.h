#pragma once

// The client of the hot patch service: it asks, by one JSON POST to
// "/getBunble", which hot update configuration is current for this game,
// package, channel and player.
//
// Every operation is static and belongs to the main thread. One call makes
// exactly one attempt; retrying is the caller's business. Several calls may
// be in flight at once; they share no state but the service's hosts, which
// the launcher hands in from its settings (UseHosts) before it asks.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "hot_update/hot_patch/HotPatchRecords.h"
#include "launch/Singleton.h"
#include "platform/engine/Component.h"
#include "platform/engine/Routine.h"

namespace KorrinHotPatchNS {

// One environment of the service. The secret is never sent, logged or used
// by the client; none is built in.
struct EnvInfo {
    std::string cgi;   // a game id
    std::string host;  // the service origin for it, without a trailing slash
    std::string secret;

    EnvInfo() = default;
    EnvInfo(std::string cgi, std::string host, std::string secret);
};

// The service's origins (scheme and host, no trailing slash), from the
// launcher settings.
struct HotPatchHosts {
    std::string productionHost;  // for the production game ids
    std::string testHost;        // for the test game id and debug runs
};

class KorrinGettingHotPatch : public Framework::Inner::Singleton<KorrinGettingHotPatch> {
public:
    // Limit on one whole exchange, in seconds.
    static constexpr int RequestTimeLimitSeconds = 15;

    // The hosts every later request goes to; the driver hands in its
    // settings' hosts before it asks, so a test or the demo can point them
    // at 127.0.0.1. Main thread. Until then: the built-in hosts.
    static void UseHosts(HotPatchHosts hosts);

    // The test host: the testHost handed in.
    static std::string TEST_HOST();

    // Builds and sends the request; the host component runs the exchange
    // (destroying it drops the exchange and both callbacks). Exactly one
    // callback is called later, on the main thread; an empty one is skipped.
    // When no environment matches the game id, or the package version is
    // not a decimal integer, nothing is sent and fail gets an HttpError with
    // code 0 and a message naming the problem.
    static void GetHotPatchJson(Platform::Component* host, bool isDebug, int32_t gameVersionCode,
                                std::function<void(HotPatchResp)> success, std::function<void(ApiError)> fail);

    // The identity values, read from the SDK adapter at each call.
    static BaseInfo GetBaseInfo();

    // The service origin: the test host when isDebug, otherwise the host of
    // the first environment whose game id equals the adapter's game id (the
    // argument is not consulted); none when no environment matches.
    static std::optional<std::string> GetHost(const std::string& gameId, bool isDebug);

private:
    static std::array<EnvInfo, 3> envInfos();
    static int32_t NowTimestamp();
    static Platform::Routine InternalHttpPost(std::string url, std::string jsonBody,
                                              std::function<void(HotPatchResp)> success,
                                              std::function<void(ApiError)> fail);
    static Platform::Routine ReportFailureNextFrame(ApiError error, std::function<void(ApiError)> fail);
};

}  // namespace KorrinHotPatchNS
