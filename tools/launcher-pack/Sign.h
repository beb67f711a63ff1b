#pragma once

// Signing a release folder again: a new expiry, a new key or a new release
// number for the same content. The archives and the configuration are not
// touched, and the statement's configuration digest, archives and entries
// stay what they were; only its number, its expiry and its signature change.
//
// A release folder without a statement is signed for the first time (its
// number from --release-number or the previous release's plus 1).
//
// A release number carries one content. Where sign can see another release
// (the previous release folder, or a tree of published releases), it refuses
// to sign this content under a number that release carries with other
// content, and a number below the previous release's.
//
// Plain function; any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Release.h"
#include "platform/base/Result.h"

namespace LauncherPack {

struct SignOptions {
    // One private key file per signature (a key list's threshold of N
    // needs N of its keys).
    std::vector<std::string> signingKeyPaths;
    // None: the release's own number (or, unsigned, the previous one's plus 1).
    std::optional<int64_t> releaseNumber;
    std::string expires = "30d";
    // A release folder devices have now; empty: none.
    std::filesystem::path previousRelease;
    // A tree of published releases (launcher-pack publish --to); empty: none.
    std::filesystem::path publishedRoot;
};

// Writes the release's new statement and signature; the lines say what
// changed. Nothing is written when the options or the release are refused.
Platform::Status SignAgain(const ReleaseFolder& release, const SignOptions& options, std::vector<std::string>& lines);

}  // namespace LauncherPack
