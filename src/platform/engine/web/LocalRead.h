#pragma once

#include <string>
#include <string_view>

namespace Platform {

struct WebRequestState;

// file:///ABSOLUTE/PATH or jar:file://PACKAGE!/ENTRY.
bool IsLocalAddress(std::string_view url);

// Reads a local address into the request on the calling (network) thread and
// ends it: status 200 on success; a missing file or entry is a connection
// error with status 0; a damaged package entry is a data error.
void ReadLocal(WebRequestState& state);

}  // namespace Platform
