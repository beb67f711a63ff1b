#pragma once

#include <optional>
#include <string>

// Where the launcher keeps the app's persistent data when --data-dir is not
// given: the XDG base-directory convention's data home, in a folder named
// after the app (its identifier, as the phone names an app's data folder).
//   $XDG_DATA_HOME/<app>/      when XDG_DATA_HOME is set to an absolute path
//   $HOME/.local/share/<app>/  otherwise
// A relative or empty XDG_DATA_HOME is ignored, as the convention asks. None
// when HOME is needed and not set (or not absolute).
std::optional<std::string> DefaultDataFolder(const std::string& appName);
