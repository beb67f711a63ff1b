#pragma once

// The expiry a statement is signed with, for every command that signs (build
// and sign): --expires read as a duration from now ("30d", "12h", "90m",
// "45s") or as a UTC time ("2027-01-31T12:00:00Z"), and refused when devices
// would refuse the statement for it: a time already past, or one further
// ahead than the launcher lets a statement reach (MaxStatementValidityDays).
//
// Plain function; any thread.

#include <cstdint>
#include <string>

#include "platform/base/Result.h"

namespace LauncherPack {

// Seconds since the epoch; the failure says why the text was refused.
Platform::Result<int64_t> ExpiryToSign(const std::string& text, int64_t now);

}  // namespace LauncherPack
