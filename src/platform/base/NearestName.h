#pragma once

// Names a typo's likely meaning: of the known names, the one nearest to the
// name given, by edit distance (insertions, deletions, substitutions and
// swaps of neighbours; a change of case counts as half an edit).
//
//     UnknownKeyMessage("InPakage", {"AssetName", "InPackage"})
//         == "unknown key InPakage; did you mean InPackage?"
//
// Plain functions; any thread.

#include <string>
#include <string_view>
#include <vector>

namespace Platform {

// The nearest known name; the first of the nearest when several tie; empty
// when there are none.
std::string NearestName(std::string_view name, const std::vector<std::string_view>& known);

// "unknown key NAME; did you mean NEAREST?" (without the question when no
// name is known).
std::string UnknownKeyMessage(std::string_view name, const std::vector<std::string_view>& known);

}  // namespace Platform
