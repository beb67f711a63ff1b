#pragma once

// Signed releases on the device: what the package and the data folder hold
// of them (the package's own statement, the record of the release adopted
// last, the key list adopted last), and the check of the hot patch answer
// against all of it. The driver reads the files and writes the outcome;
// everything between is here.
//
// The floor: a device adopts no release below the larger of the package's
// own release number and the number of the release its data folder adopted
// last, and at that very number only the same release (ContentDigest). The
// data folder's number counts only while a threshold of the keys that
// signed that release are still in the key list in force: when a rotation
// drops them, the floor goes back to the package's (a stolen key's raised
// number is forgotten with the key).
//
// Plain values and functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hot_update/KeyList.h"
#include "hot_update/ReleaseStatement.h"
#include "settings/LauncherSettings.h"

namespace Framework::Inner {

struct DeviceReleaseState {
    // Version 1 of the keys: the settings' releasePublicKeys.
    std::vector<Settings::PublicKey> settingsKeys;
    // The package's own statement (its exact text), when it has one.
    std::optional<std::string> packageStatement;
    // The data folder's record of the release adopted last.
    std::optional<AdoptedRelease> record;
    // The data folder's key list adopted last.
    std::optional<SignedKeyList> storedKeyList;
};

struct ReleaseCheck {
    ReleaseVerdict verdict;
    // A newer key list from the answer, valid: the caller stores it (also
    // when the statement itself was refused).
    std::optional<SignedKeyList> keyListToStore;
    // The floor the statement was held to.
    ReleaseFloor floor;
    // The data folder's floor was dropped: the keys that signed its release
    // are no longer trusted. Its number, for the log.
    std::optional<int64_t> droppedFloor;
};

// The package's floor: its statement's number and content; none without a
// statement that reads.
std::optional<ReleaseFloor> PackageFloor(const std::optional<std::string>& packageStatement);

// The whole check of the hot patch answer: the offered key lists followed
// (signedStatement.keyLists) from the stored one (FollowKeyChain; a refused chain refuses the release),
// the floor worked out, then VerifyRelease.
ReleaseCheck CheckServerRelease(const DeviceReleaseState& device, const std::string& content,
                                const SignedStatement& signedStatement, int64_t now);

// The package's own statement: the entry "assets/HotUpdateConfig.statement.json"
// of the package file; none when it has none or cannot be read.
std::optional<std::string> ReadPackageStatement(const std::string& packagePath);

// The record written once the release is installed.
AdoptedRelease RecordOf(const ReleaseVerdict& verdict);

}  // namespace Framework::Inner
