/*
 * Turns the --expires text into epoch seconds through ParseExpiry, then holds the result to a
 * window after now, naming text and time in a refusal.
 */
#include "SigningExpiry.h"

#include "ReleaseSigning.h"
#include "hot_update/ReleaseStatement.h"

namespace LauncherPack {

Platform::Result<int64_t> ExpiryToSign(const std::string& text, int64_t now) {
    auto expires = ParseExpiry(text, now);
    if (!expires) return expires;
    const std::string reaches = Framework::Inner::FormatUtcTime(*expires);
    // "12h" is followed by the UTC time it reaches; a time already in that form isn't repeated.
    const std::string what = "--expires " + (text == reaches ? text : text + " (" + reaches + ")");
    if (*expires <= now) return Platform::Fail(what + " is in the past; devices would refuse the statement at once");
    // The difference is positive here; exactly the maximum passes.
    if (*expires - now > Framework::Inner::MaxStatementValiditySeconds)
        return Platform::Fail(what + " is more than " + std::to_string(Framework::Inner::MaxStatementValidityDays) +
                              " days ahead; the launcher refuses a statement valid for longer");
    return expires;
}

}  // namespace LauncherPack
