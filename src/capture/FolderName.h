#pragma once

#include <string>
#include <string_view>

namespace Framework::Inner {

// A folder name from the game stays inside the folder it is joined to: not
// absolute, no "." or ".." part, no NUL. Empty parts ("a//b") are harmless
// and allowed; the empty name is the folder itself.
bool IsContainedFolderName(std::string_view name);

// The name with its empty parts between "/" dropped ("a//b/" gives "a/b"), so that every
// place the name is joined to sees the same folder. Meant for a name that
// IsContainedFolderName accepts.
std::string WithoutEmptyParts(std::string_view name);

}  // namespace Framework::Inner
