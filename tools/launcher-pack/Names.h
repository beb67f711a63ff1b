#pragma once

// Why the launcher would refuse a name, in one phrase, for build's and
// check's messages. The verdicts are the launcher's own (its configuration
// reading's name checks and its unpacking's entry rules); only the wording
// is added here.
//
//     FileNameRefusal("../../etc/passwd") == "a path outside its pack's folder"
//     FileNameRefusal("a:b.txt")          == "an absolute path (a drive letter)"
//     FileNameRefusal("maps/harbour.txt") == none
//
// Plain functions; any thread.

#include <optional>
#include <string>

namespace LauncherPack {

// A pack's AssetName: a folder directly in the device's data folder.
std::optional<std::string> PackNameRefusal(const std::string& name);

// A file's path inside its pack (a configuration's fileName, an archive's
// entry, a file of a pack's folder).
std::optional<std::string> FileNameRefusal(const std::string& name);

// The text as a JSON string, for names in messages: "a b", "a\"b".
std::string Quoted(const std::string& text);

}  // namespace LauncherPack
