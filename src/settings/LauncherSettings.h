#pragma once

// The launcher's settings, supplied with the package (a JSON file next to
// it, or built by a test). They are not the game's configuration: the hot
// update configuration comes from the service.
//
// A settings file is one JSON object whose keys are the field names below;
// every key is optional and an absent key keeps its default. A key that is
// not listed here (named with the nearest known key), or a value of the
// wrong type, makes the file an error with a message naming the key and,
// for a file, its line and column, so a typo never silently falls back to a
// default.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Result.h"

namespace Settings {

// Whether reading settings also checks the files they name (caFile,
// fontFile): the launcher needs them, a content tool reading the archive
// password does not.
enum class NamedFiles { NotChecked, MustBeReadable };

// A public key of releasePublicKeys, decoded once when the settings are
// read: the 32 raw bytes of an Ed25519 key, and the base64 text it was
// written as, for logs and reports.
struct PublicKey {
    std::array<uint8_t, 32> bytes{};
    std::string base64;

    // The key a base64 text holds (strict base64 of exactly 32 bytes); none
    // for any other text.
    static std::optional<PublicKey> FromBase64(std::string_view text);
};

class LauncherSettings {
public:
    // Built-in hot patch origins (scheme and host, no trailing slash).
    static constexpr std::string_view DefaultProductionHost = "https://hotpatch.harbek.com";
    static constexpr std::string_view DefaultTestHost = "https://hotpatch-test.harbek.com";
    static constexpr int DefaultTargetFrameRate = 60;
    static constexpr int DefaultScreenWidth = 720;
    static constexpr int DefaultScreenHeight = 1280;

    // Origin of the hot patch service for production game ids.
    std::string productionHost{DefaultProductionHost};
    // Origin of the hot patch service for the test game id and debug runs.
    std::string testHost{DefaultTestHost};
    // The password of the asset pack archives. No default: it must come
    // with the package. A secret: never logged, never shown, never written
    // anywhere by the launcher.
    std::string archivePassword;
    // An extra CA bundle (PEM file) trusted for https besides the system
    // store, for test servers. Empty: the system store alone.
    std::string caFile;
    // Frames per second the frame loop paces to.
    int targetFrameRate = DefaultTargetFrameRate;
    // The phone's screen in pixels, portrait; the interface fits itself to it.
    int screenWidth = DefaultScreenWidth;
    int screenHeight = DefaultScreenHeight;
    // The font file the interface's texts are drawn with. Empty: a font with
    // Chinese characters found through fontconfig.
    std::string fontFile;
    // Packs already installed whose version changed are brought up to date
    // entry by entry: only the changed and new files' bytes are fetched with
    // Range requests, read through the archive's central directory. Off: a
    // changed pack's archive is downloaded whole.
    bool entryLevelUpdates = false;
    // Milliseconds of each frame that verification may spend checking
    // files, with the digests computed ahead on the worker pool. 0: one
    // file per frame, the digest computed in that frame.
    int verificationFrameBudgetMs = 0;
    // Each pack to update is built beside the installed one ("Staging/"),
    // and the installed release is switched over only once every pack has
    // passed verification; the replaced folders are kept in "Previous/"
    // until the new release is healthy, and a release that fails is rolled
    // back. Off: packs are written in place. It costs the disk room of the
    // changed packs twice.
    bool stagedInstall = false;
    // With stagedInstall: seconds of play after which a release on trial is
    // healthy when the game never says so (ReleaseHealth::MarkHealthy).
    double healthyAfterSeconds = 30;
    // With stagedInstall: launches in a row that ended before the release
    // on trial was healthy, after which the next launch rolls it back.
    int rollbackAfterFailedStarts = 2;
    // The public keys (base64 of the 32 raw bytes of an Ed25519 key) whose
    // signature a release from the hot patch service must carry. Two keys
    // allow a rotation. Empty: releases are not verified. Decoded as they
    // are read: a text that is not such a key rejects the settings.
    std::vector<PublicKey> releasePublicKeys;

    // Reads settings from JSON text / from a file: the settings, or why they
    // were rejected ("launcher settings: FILE:LINE:COLUMN: what"). The
    // failure's text never holds the archive password. With MustBeReadable,
    // a caFile or fontFile this process cannot read is rejected, naming the
    // key and the path.
    static Platform::Result<LauncherSettings> Parse(std::string_view text,
                                                    NamedFiles namedFiles = NamedFiles::NotChecked);
    static Platform::Result<LauncherSettings> LoadFromFile(const std::string& path,
                                                           NamedFiles namedFiles = NamedFiles::NotChecked);

    // The process-wide settings (the built-in defaults until set). Current()
    // returns a copy, so it is safe from any thread, also while the launcher
    // or a test calls SetCurrent.
    static LauncherSettings Current();
    static void SetCurrent(LauncherSettings settings);
    // Back to the built-in defaults.
    static void ResetCurrent();
};

// Sets the current settings for as long as it lives, then restores the
// previous ones; for tests.
class ScopedLauncherSettings {
public:
    explicit ScopedLauncherSettings(LauncherSettings settings) : previous(LauncherSettings::Current()) {
        LauncherSettings::SetCurrent(std::move(settings));
    }
    ~ScopedLauncherSettings() { LauncherSettings::SetCurrent(std::move(previous)); }
    ScopedLauncherSettings(const ScopedLauncherSettings&) = delete;
    ScopedLauncherSettings& operator=(const ScopedLauncherSettings&) = delete;

private:
    LauncherSettings previous;
};

}  // namespace Settings
