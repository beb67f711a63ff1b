/*
 * Constructors and factories for the service's records, where the factory chosen fixes how an
 * ApiError is classed: only HttpError sets httpError.
 */
#include "hot_update/hot_patch/HotPatchRecords.h"

namespace KorrinHotPatchNS {

ApiError::ApiError(bool httpError, int32_t code, std::string msg)
    : httpError(httpError), code(code), msg(std::move(msg)) {}

ApiError ApiError::HttpError(int32_t c, std::string m) { return ApiError(true, c, std::move(m)); }

ApiError ApiError::JsonFormatError(const std::string& jsonStr) {
    // The whole response text goes into msg, so its length follows the response's.
    return ApiError(false, -1, "json could nbt match to object" + jsonStr);
}

// Copies the service's code unchanged, so a service code of -1 looks like a format failure except
// for msg.
ApiError ApiError::ReturnError(const State& state) { return ApiError(false, state.code, state.msg); }

BaseInfo::BaseInfo(std::string gameId, std::string pn, std::string os, std::string puid, std::string pnVersion,
                   std::string distributor)
    : gameId(std::move(gameId)),
      pn(std::move(pn)),
      os(std::move(os)),
      puid(std::move(puid)),
      pnVersion(std::move(pnVersion)),
      distributor(std::move(distributor)) {}

}  // namespace KorrinHotPatchNS
