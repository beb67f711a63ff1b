// The driver's check of signed releases: adopting the hot patch service's
// configuration only when a trusted key signed it, and the record of the
// release a data folder adopted.

#include <chrono>

#include "hot_update/AppHotUpdateDownloadHandler.h"
#include "hot_update/AppHotUpdateDownloadHandlerSupport.h"
#include "hot_update/ReleaseTrust.h"
#include "platform/base/Log.h"
#include "platform/base/RunRecord.h"
#include "platform/engine/Engine.h"
#include "platform/os/fs/FileSystem.h"
#include "platform/os/json/Json.h"
#include "settings/LauncherSettings.h"

namespace Framework::Inner {

using namespace HotUpdateDriverSupport;

namespace {

// Seconds since the Unix epoch from the system clock. The engine's running time would not do here:
// the check needs a calendar time to hold against the expiry in a statement.
int64_t WallClockSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A record of the data folder; none when it is missing. Written by atomic
// replace, so only a damaged disk gives one that does not read: the
// signature still holds, only what the record kept is lost.
template <typename Record>
std::optional<Record> ReadRecord(const std::string& path, const char* name) {
    // A missing record is normal, for instance before any signed release was adopted, and gives
    // none without a warning. One that exists but does not parse gives none as well, with the
    // warning.
    if (!FileExists(path)) return std::nullopt;
    auto record = Platform::Json::FromJson<Record>(ReadText(path));
    if (!record) Platform::Log::Warning("[GameEntry]: " + std::string(name) + "损坏，忽略");
    return record;
}

// Closes the hot_patch_request record, so a caller that refuses must not close it a second time
// and has to report the failure upwards by its return value.
void Refuse(const std::string& reason) {
    Platform::Log::Error("[GameEntry]: release refused: " + reason);
    Platform::RunRecord::End("hot_patch_request", "", "failed", "release refused: " + reason);
}

}  // namespace

// Gathers what this device trusts and remembers, has CheckServerRelease judge the answer against
// it, and keeps the verdict in verifiedRelease when it is accepted. StatementCoversConfig and
// ExpectedArchive then work from that verdict.
bool AppHotUpdateDownloadHandler::AcceptsServerRelease(const std::string& content,
                                                       const SignedStatement& signedStatement) {
    // Cleared before anything else, so that after a retry the statement of an earlier answer
    // cannot be taken for the present one.
    verifiedRelease.reset();
    DeviceReleaseState device;
    device.settingsKeys = settings.releasePublicKeys;
    // Without keys each answer is accepted and verifiedRelease stays empty. The other checks read
    // that as unsigned operation: packs need no listing and archives have no expected hash.
    if (device.settingsKeys.empty()) return true;
    device.packageStatement = ReadPackageStatement(Platform::Engine::Current().App().dataPath);
    device.record = ReadRecord<AdoptedRelease>(PersistentPath(AdoptedReleaseFileName), AdoptedReleaseFileName);
    device.storedKeyList = ReadRecord<SignedKeyList>(PersistentPath(AdoptedKeyListFileName), AdoptedKeyListFileName);
    ReleaseCheck check = CheckServerRelease(device, content, signedStatement, WallClockSeconds());
    if (check.keyListToStore) {
        // Checked link by link: stored whatever the statement's fate.
        Platform::Status stored = Platform::FileSystem::WriteAllText(PersistentPath(AdoptedKeyListFileName),
                                                                     Platform::Json::ToJson(*check.keyListToStore));
        // A failed write is logged and does not change the verdict, which was reached before the
        // list was stored.
        if (!stored) Platform::Log::Error("[GameEntry]: " + stored.Error());
        Platform::Log::Info("[GameEntry]: key list " + std::to_string(check.verdict.keyListVersion) + " adopted");
    }
    if (check.droppedFloor)
        Platform::Log::Warning("[GameEntry]: the keys that signed release " + std::to_string(*check.droppedFloor) +
                               " are no longer trusted: the floor is the package's " +
                               std::to_string(check.floor.number));
    ReleaseVerdict& verdict = check.verdict;
    // From here on the statement's contents are used; a refused one leaves verifiedRelease empty.
    if (!verdict.Accepted()) {
        Refuse(verdict.reason);
        return false;
    }
    Platform::Log::Info("[GameEntry]: release " + std::to_string(verdict.statement.releaseNumber) +
                        " verified, signed by " + verdict.key + ", expires " + verdict.statement.expires);
    Platform::RunRecord::Set("hot_patch_request", "", "release_number", verdict.statement.releaseNumber);
    Platform::RunRecord::Set("hot_patch_request", "", "key_list_version", verdict.keyListVersion);
    for (const std::string& key : verdict.keys) Platform::RunRecord::Note("hot_patch_request", "", "release_key", key);
    // Moved last, as the log and the record above still read from the verdict.
    verifiedRelease = std::move(verdict);
    return true;
}

// Holds the parsed configuration against the signed statement: each pack needs an archive listed
// under its name and its folder. If the configuration names packs a and b and the statement lists
// only a, the whole release is refused, not just b.
bool AppHotUpdateDownloadHandler::StatementCoversConfig(const HotUpdateConfig& config) {
    if (!verifiedRelease) return true;
    for (const AssetHotUpdateData& pack : config.AllNormalAssets) {
        if (verifiedRelease->statement.ArchiveFor(pack.AssetName, pack.FolderName)) continue;
        Refuse("the statement lists no archive for pack " + pack.AssetName);
        // The refused statement is dropped, so that ExpectedArchive cannot answer from it.
        verifiedRelease.reset();
        return false;
    }
    return true;
}

// None has two meanings here: no release was verified, or the statement does not list the pack.
// For packs of a configuration that StatementCoversConfig passed under a verified release, the
// second does not arise.
std::optional<ZipDownloadArgs::ExpectedFile> AppHotUpdateDownloadHandler::ExpectedArchive(
    const AssetHotUpdateData& pack) const {
    if (!verifiedRelease) return std::nullopt;
    const StatementArchive* archive = verifiedRelease->statement.ArchiveFor(pack.AssetName, pack.FolderName);
    if (!archive) return std::nullopt;
    return ZipDownloadArgs::ExpectedFile{archive->size, archive->sha256};
}

}  // namespace Framework::Inner
