/*
 * Asks the hot patch service which configuration applies to this game and reports the answer
 * through one of two callbacks. GetHotPatchJson takes the identity values from the SDK adapter,
 * picks the service origin, turns the package version into a number and starts a coroutine on the
 * caller's component. That coroutine posts the JSON, waits and sorts the outcome into transport
 * failure, unreadable answer, refusal by the service or success. Problems found before sending go
 * through a second coroutine, so the caller hears of them a frame later. The hosts are the state
 * that requests share, so UseHosts has to run before the request it should affect.
 */
#include "hot_update/hot_patch/KorrinGettingHotPatch.h"

#include <charconv>
#include <chrono>
#include <memory>

#include "platform/base/Format.h"
#include "platform/base/Log.h"
#include "platform/engine/web/WebRequest.h"
#include "platform/os/crypto/Sha256.h"
#include "sdk_adapter/GlobalSDKAdapter.h"
#include "settings/LauncherSettings.h"

namespace KorrinHotPatchNS {

namespace {

// A decimal 32-bit integer with an optional sign and nothing else.
std::optional<int32_t> ParseDecimal(const std::string& text) {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // from_chars accepts a minus sign but no plus sign, so a leading plus is stepped over here:
    // "+7" gives 7.
    if (begin != end && *begin == '+') ++begin;
    int32_t value = 0;
    auto [stop, error] = std::from_chars(begin, end, value, 10);
    // Parsing stops at the first character that is no digit, so "12a" leaves stop short of end and
    // is refused, as are "1.2", an empty text and a number outside 32 bits.
    if (error != std::errc() || stop != end || begin == end) return std::nullopt;
    return value;
}

}  // namespace

EnvInfo::EnvInfo(std::string cgi, std::string host, std::string secret)
    : cgi(std::move(cgi)), host(std::move(host)), secret(std::move(secret)) {}

namespace {

// Main thread only, as every operation of the client.
HotPatchHosts& HandedInHosts() {
    // Built on first use, so the default hosts apply until UseHosts replaces them.
    static HotPatchHosts hosts{std::string(Settings::LauncherSettings::DefaultProductionHost),
                               std::string(Settings::LauncherSettings::DefaultTestHost)};
    return hosts;
}

}  // namespace

// A request already started keeps its old origin, because its URL is built before its coroutine
// starts.
void KorrinGettingHotPatch::UseHosts(HotPatchHosts hosts) { HandedInHosts() = std::move(hosts); }

std::string KorrinGettingHotPatch::TEST_HOST() { return HandedInHosts().testHost; }

std::array<EnvInfo, 3> KorrinGettingHotPatch::envInfos() {
    // The hosts are launcher settings; the secrets stay unset because the
    // client never needs them.
    const HotPatchHosts& hosts = HandedInHosts();
    // Built anew at each call, so the entries follow the latest hosts. Two of the three ids share
    // the production host.
    return {EnvInfo("harbek_olvast", hosts.productionHost, ""), EnvInfo("harbek_olvastnb", hosts.testHost, ""),
            EnvInfo("harbek_olvastgz", hosts.productionHost, "")};
}

BaseInfo KorrinGettingHotPatch::GetBaseInfo() {
    return BaseInfo(GlobalSDKAdapter::GetCgi(), GlobalSDKAdapter::GetPn(), GlobalSDKAdapter::GetOs(),
                    GlobalSDKAdapter::GetPUID(), GlobalSDKAdapter::GetPnVersion(),
                    GlobalSDKAdapter::GetAppDistributor());
}

std::optional<std::string> KorrinGettingHotPatch::GetHost(const std::string& /*gameId*/, bool isDebug) {
    // A debug run skips the table, so it gets a host even when its game id matches no environment.
    if (isDebug) return TEST_HOST();
    std::string cgi = GlobalSDKAdapter::GetCgi();
    for (const EnvInfo& env : envInfos()) {
        if (env.cgi == cgi) return env.host;
    }
    return std::nullopt;
}

int32_t KorrinGettingHotPatch::NowTimestamp() {
    auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return static_cast<int32_t>(seconds.count());
}

void KorrinGettingHotPatch::GetHotPatchJson(Platform::Component* host, bool isDebug, int32_t gameVersionCode,
                                            std::function<void(HotPatchResp)> success,
                                            std::function<void(ApiError)> fail) {
    // Without a component no coroutine can run, so this path only logs and neither callback is
    // called.
    if (!host) {
        Platform::Log::Error("KorrinGettingHotPatch has no component to run the request on");
        return;
    }
    BaseInfo info = GetBaseInfo();
    auto origin = GetHost(info.gameId, isDebug);
    if (!origin) {
        // Without a host there is nowhere to send the request to.
        ApiError error = ApiError::HttpError(0, "no hot patch host for the game id \"" + info.gameId + "\"");
        Platform::Log::Error("KorrinGettingHotPatch: " + error.msg);
        // The message is logged above, before the error is moved into the coroutine.
        host->StartRoutine(ReportFailureNextFrame(std::move(error), std::move(fail)));
        return;
    }
    // Checked before the request is filled in, since its version field takes a number and not the
    // adapter's text.
    auto pnVersion = ParseDecimal(info.pnVersion);
    if (!pnVersion) {
        ApiError error = ApiError::HttpError(0, "the package version \"" + info.pnVersion +
                                                    "\" is not a decimal integer; no hot patch request sent");
        Platform::Log::Error("KorrinGettingHotPatch: " + error.msg);
        host->StartRoutine(ReportFailureNextFrame(std::move(error), std::move(fail)));
        return;
    }
    std::string url = *origin + "/getBunble";
    HotPatchReq request;
    request.timestamp = NowTimestamp();
    request.os = info.os;
    request.gameId = info.gameId;
    request.puid = info.puid;
    request.pnVersion = *pnVersion;
    request.gameVresion = gameVersionCode;
    request.distributor = info.distributor;
    request.pn = info.pn;
    std::string body = Platform::Json::ToJson(request, Platform::Json::Layout::Compact);
    // Logged before the next statement moves url and body away.
    Platform::Log::Info("KorrinGettingHotPatch ready to get the hot patch " + url + " " + body);
    host->StartRoutine(InternalHttpPost(std::move(url), std::move(body), std::move(success), std::move(fail)));
}

// The parameters are taken by value because the coroutine outlives the call that started it;
// references would dangle after the first suspension.
Platform::Routine KorrinGettingHotPatch::ReportFailureNextFrame(ApiError error, std::function<void(ApiError)> fail) {
    // The wait keeps fail from running inside GetHotPatchJson, so the caller can finish its own
    // setup first.
    co_await Platform::NextFrame{};
    if (fail) fail(std::move(error));
}

Platform::Routine KorrinGettingHotPatch::InternalHttpPost(std::string url, std::string jsonBody,
                                                          std::function<void(HotPatchResp)> success,
                                                          std::function<void(ApiError)> fail) {
    // The request is released when this frame ends, however it ends: after a
    // callback, on an exception from one, or when the host is destroyed.
    std::unique_ptr<Platform::WebRequest> request = Platform::WebRequest::Post(url, jsonBody);
    request->SetRequestHeader("Content-Type", "application/json");
    request->SetTimeLimit(RequestTimeLimitSeconds);
    // A signed release's answer lists every file: compressed it is a fifth.
    request->AcceptCompressedAnswer();
    request->Send();
    auto wait = request->WaitDone();
    co_await wait;

    if (request->Result() != Platform::WebResult::Success) {
        // Error text and status are copied out before Release, and the callback runs only after
        // it.
        std::string errorText = request->Error();
        auto status = static_cast<int32_t>(request->StatusCode());
        request->Release();
        Platform::Log::Error("http request failed");
        Platform::Log::Error(errorText);
        if (fail) fail(ApiError::HttpError(status, errorText));
        co_return;
    }

    std::string text = request->Text();
    request->Release();
    // The answer of a large release runs to megabytes: the log names it by
    // its size and digest, and holds the whole text only when asked for.
    Platform::Result<std::string> digest = Platform::Sha256::HexOf(text);
    Platform::Log::Info(Platform::Format("get response from {0} ({1} bytes, SHA-256 {2})", url, text.size(),
                                         digest ? *digest : "unknown: " + digest.Error()));
    Platform::Log::Debug("get response from " + url + " " + text);
    auto envelope = Platform::Json::FromJson<HotPatchApiResult>(text);
    // An answer that parses but has no state counts as malformed too, which makes the dereference
    // of state below valid.
    if (!envelope || !envelope->state) {
        if (fail) fail(ApiError::JsonFormatError(text));
        co_return;
    }
    // Any code but 0 is a refusal: the caller gets the service's state, and data is ignored.
    if (envelope->state->code != 0) {
        if (fail) fail(ApiError::ReturnError(*envelope->state));
        co_return;
    }
    // A success without data yields a default HotPatchResp, so the success callback must cope with
    // one that is not filled in.
    if (success) success(envelope->data.value_or(HotPatchResp{}));
}

}  // namespace KorrinHotPatchNS
