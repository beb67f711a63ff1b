/*
 * Hands out the build's version and revision as strings and joins them, as in "demo 1.2 (revision
 * abc)".
 */
#include "platform/base/build_info/BuildInfo.h"

#include "BuildRevision.h"

namespace Platform::BuildInfo {

std::string Version() { return LAUNCHER_VERSION; }

std::string SourceRevision() { return LAUNCHER_SOURCE_REVISION; }

std::string VersionLine(const std::string& program) {
    return program + " " + Version() + " (revision " + SourceRevision() + ")";
}

}  // namespace Platform::BuildInfo
