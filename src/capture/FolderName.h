#pragma once

#include <string_view>

namespace Framework::Inner {

// A folder name from the game stays inside the folder it is joined to: not
// absolute, no "." or ".." part, no NUL. Empty parts ("a//b") are harmless
// and allowed; the empty name is the folder itself.
bool IsContainedFolderName(std::string_view name);

}  // namespace Framework::Inner
