// The driver's check of signed releases: adopting the hot patch service's
// configuration only when a trusted key signed it, and the record of the
// release a data folder adopted.

#include <chrono>

#include "hot_update/AppHotUpdateDownloadHandler.h"
#include "hot_update/AppHotUpdateDownloadHandlerSupport.h"
#include "platform/base/Log.h"
#include "platform/base/RunRecord.h"
#include "platform/os/fs/FileSystem.h"
#include "platform/os/json/Json.h"
#include "settings/LauncherSettings.h"

namespace Framework::Inner {

using namespace HotUpdateDriverSupport;

namespace {

int64_t WallClockSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void Refuse(const std::string& reason) {
    Platform::Log::Error("[GameEntry]: release refused: " + reason);
    Platform::RunRecord::End("hot_patch_request", "", "failed", "release refused: " + reason);
}

}  // namespace

bool AppHotUpdateDownloadHandler::AcceptsServerRelease(const std::string& content,
                                                       const SignedStatement& signedStatement) {
    verifiedRelease.reset();
    const std::vector<std::string>& keys = settings.releasePublicKeys;
    if (keys.empty()) return true;
    // The number this data folder adopted last; none adopted yet: 0.
    int64_t lowest = 0;
    std::string recordPath = PersistentPath(AdoptedReleaseFileName);
    if (FileExists(recordPath)) {
        auto adopted = Platform::Json::FromJson<AdoptedRelease>(ReadText(recordPath));
        if (adopted) {
            lowest = adopted->releaseNumber;
        } else {
            // Written by atomic replace, so only a damaged disk gets here; the
            // signature still holds, only the rollback floor is lost.
            Platform::Log::Warning("[GameEntry]: " + std::string(AdoptedReleaseFileName) + "损坏，忽略");
        }
    }
    ReleaseVerdict verdict = VerifyRelease(keys, content, signedStatement, WallClockSeconds(), lowest);
    if (!verdict.Accepted()) {
        Refuse(verdict.reason);
        return false;
    }
    Platform::Log::Info("[GameEntry]: release " + std::to_string(verdict.statement.releaseNumber) +
                        " verified, signed by " + verdict.key + ", expires " + verdict.statement.expires);
    Platform::RunRecord::Set("hot_patch_request", "", "release_number", verdict.statement.releaseNumber);
    Platform::RunRecord::Note("hot_patch_request", "", "release_key", verdict.key);
    verifiedRelease = std::move(verdict);
    return true;
}

bool AppHotUpdateDownloadHandler::StatementCoversConfig(const HotUpdateConfig& config) {
    if (!verifiedRelease) return true;
    for (const AssetHotUpdateData& pack : config.AllNormalAssets) {
        if (verifiedRelease->statement.ArchiveFor(pack.AssetName, pack.FolderName)) continue;
        Refuse("the statement lists no archive for pack " + pack.AssetName);
        verifiedRelease.reset();
        return false;
    }
    return true;
}

std::optional<ZipDownloadArgs::ExpectedFile> AppHotUpdateDownloadHandler::ExpectedArchive(
    const AssetHotUpdateData& pack) const {
    if (!verifiedRelease) return std::nullopt;
    const StatementArchive* archive = verifiedRelease->statement.ArchiveFor(pack.AssetName, pack.FolderName);
    if (!archive) return std::nullopt;
    return ZipDownloadArgs::ExpectedFile{archive->size, archive->sha256};
}

Platform::Status AppHotUpdateDownloadHandler::WriteAdoptedRelease() {
    if (!verifiedRelease) return {};
    AdoptedRelease record{verifiedRelease->statement.releaseNumber, verifiedRelease->key};
    Platform::Status written = Platform::FileSystem::WriteAllText(PersistentPath(AdoptedReleaseFileName),
                                                                  Platform::Json::ToJson(record) + "\n");
    if (!written) Platform::Log::Error("[GameEntry]: " + written.Error());
    return written;
}

}  // namespace Framework::Inner
