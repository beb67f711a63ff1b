#pragma once

// The records of the hot patch service: the request body, the response
// envelope and the errors handed to callers. Plain serialisable records.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hot_update/KeyList.h"
#include "platform/os/json/Json.h"

namespace KorrinHotPatchNS {

// The request body, serialised in this field order.
struct HotPatchReq {
    int32_t timestamp = 0;  // Unix time in whole seconds
    std::string os;
    std::string gameId;
    std::string puid;
    int32_t pnVersion = 0;
    int32_t gameVresion = 0;  // the caller's game version code; the service spells the key this way
    std::string distributor;
    std::string pn;
};
LAUNCHER_JSON_RECORD(HotPatchReq, timestamp, os, gameId, puid, pnVersion, gameVresion, distributor, pn)

struct State {
    int32_t code = 0;  // 0 means success
    std::string msg;
};
LAUNCHER_JSON_RECORD(State, code, msg)

struct HotPatchResp {
    // The server's "HotUpdateConfig.json" document; checking it is the
    // caller's task.
    std::string content;
    std::string gameVersion;
    // A signed release's statement about `content`, its signature and the
    // public key that made it, each base64 (see ReleaseStatement.h); none in
    // an answer that is not signed.
    std::optional<std::string> statement;
    std::optional<std::string> signature;
    std::optional<std::string> signingKey;
    // Every signature of the statement when several keys signed it, and the
    // key lists newer than the package's (see KeyList.h).
    std::optional<std::vector<Framework::Inner::WireSignature>> signatures;
    std::optional<std::vector<Framework::Inner::SignedKeyList>> keyLists;
};
LAUNCHER_JSON_RECORD(HotPatchResp, content, gameVersion, statement, signature, signingKey, signatures, keyLists)

// The response envelope. An envelope without "state" (absent or null) is no
// answer of the service; "data" may be absent or null in an error answer.
struct HotPatchApiResult {
    std::optional<State> state;
    std::optional<HotPatchResp> data;
};
LAUNCHER_JSON_RECORD(HotPatchApiResult, state, data)

struct ApiError {
    // True for transport and HTTP failures, false for failures found in the
    // response body.
    bool httpError = false;
    // HTTP failure: the status code (0 without an answer); format failure:
    // -1; service failure: the service's code.
    int32_t code = 0;
    std::string msg;

    ApiError() = default;
    ApiError(bool httpError, int32_t code, std::string msg);

    static ApiError HttpError(int32_t c, std::string m);
    // msg: "json could nbt match to object" immediately followed by the text.
    static ApiError JsonFormatError(const std::string& jsonStr);
    static ApiError ReturnError(const State& state);
};
LAUNCHER_JSON_RECORD(ApiError, httpError, code, msg)

// The identity of this app and player, read from the SDK adapter.
struct BaseInfo {
    std::string gameId;
    std::string pn;
    std::string os;
    std::string puid;
    std::string pnVersion;
    std::string distributor;

    BaseInfo() = default;
    BaseInfo(std::string gameId, std::string pn, std::string os, std::string puid, std::string pnVersion,
             std::string distributor);
};
LAUNCHER_JSON_RECORD(BaseInfo, gameId, pn, os, puid, pnVersion, distributor)

}  // namespace KorrinHotPatchNS
