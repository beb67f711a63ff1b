#pragma once

// What a build of the executables is: the project's version and the source
// revision it was built from (a git commit, "-dirty" when the tree had
// changes; "unknown" for a tree from neither git nor `git archive`).
//
// Only this library depends on the header generated at each build, so a new
// commit recompiles one file.

#include <string>

namespace Platform::BuildInfo {

std::string Version();
std::string SourceRevision();

// The line `--version` prints: "PROGRAM VERSION (revision REVISION)".
std::string VersionLine(const std::string& program);

}  // namespace Platform::BuildInfo
