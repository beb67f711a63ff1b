#pragma once

// The team's key chain: the release signing keys as versioned key lists
// (see src/hot_update/KeyList.h), one file per version in a folder:
//
//   CHAIN/launcher-release-keys-1.json   version 1: the launcher settings' releasePublicKeys
//   CHAIN/launcher-release-keys-2.json   each later list, signed by the keys of the list before and by its own
//
// Version 1 ships with the package and is never sent; each release folder
// carries the later ones in keys/, and the hot patch answer sends them.
//
// Plain functions; any thread. Private keys are read only to sign and let go
// at once.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hot_update/KeyList.h"
#include "platform/base/Result.h"

namespace LauncherPack {

inline constexpr const char* DefaultKeyListExpiry = "365d";

// Writes version 1 of a chain into the folder (made if missing; refused
// when it holds a list already): the keys given (base64 or files holding
// them), threshold 1.
Platform::Status InitKeyChain(const std::filesystem::path& chain, const std::vector<std::string>& keys,
                              std::vector<std::string>& lines);

struct Rotation {
    std::vector<std::string> add;     // public keys (base64 or files)
    std::vector<std::string> remove;  // public keys (base64 or files)
    std::optional<int64_t> threshold;
    std::string expires = DefaultKeyListExpiry;
    std::vector<std::string> signingKeyPaths;
};

// Writes the chain's next list: the newest list's keys without `remove`,
// with `add`, the threshold given (else the newest's), signed with every
// signing key. Refused unless a threshold of the newest list's keys and a
// threshold of the new list's own keys signed it: a list devices would
// refuse is never written.
Platform::Status RotateKeyChain(const std::filesystem::path& chain, const Rotation& rotation,
                                std::vector<std::string>& lines);

// The chain's lists after version 1, in version order, as they travel.
Platform::Result<std::vector<Framework::Inner::SignedKeyList>> ReadKeyChain(const std::filesystem::path& chain);

}  // namespace LauncherPack
