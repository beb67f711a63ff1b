// The driver's first stage: reading the configurations, adopting the
// package's, the hot patch request and the planning up to the disk test.

#include "hot_update/AppHotUpdateDownloadHandler.h"
#include "hot_update/AppHotUpdateDownloadHandlerSupport.h"
#include "hot_update/UpdatePlan.h"
#include "hot_update/hot_patch/KorrinGettingHotPatch.h"
#include "launch/GameEntry.h"
#include "platform/base/Format.h"
#include "platform/base/Log.h"
#include "platform/base/RunRecord.h"
#include "platform/engine/Engine.h"
#include "platform/engine/web/WebRequest.h"
#include "platform/os/fs/FileSystem.h"
#include "settings/LauncherSettings.h"

namespace Framework::Inner {

using namespace HotUpdateDriverSupport;

// The settings are taken by value and moved in, so the driver works on its own copy for its whole
// life.
AppHotUpdateDownloadHandler::AppHotUpdateDownloadHandler(Settings::LauncherSettings settings)
    : settings(std::move(settings)) {}
AppHotUpdateDownloadHandler::~AppHotUpdateDownloadHandler() = default;

std::string AppHotUpdateDownloadHandler::GetAllPlatformStreamingAssetsRequestPath() {
    return "jar:file://" + Platform::Engine::Current().App().dataPath + "!/assets";
}

// Prepares the data folder, settles what an earlier run left behind and then waits for the
// configuration to be read. The later stages do not return here: they go on from callbacks,
// dialogs and routines of their own, so the end of this routine does not mean the end of the
// update.
Platform::Routine AppHotUpdateDownloadHandler::StartHotUpdate() {
    SetProgress(0);
    SetHint("检测游戏更新...");
    LogDurationEvent("beginLoadConfig");
    // The start mark from which UsingTime counts.
    timeRecord = static_cast<float>(Platform::Engine::Current().Time());
    std::string tempFolder = PersistentPath(TempFolderName);
    // Short-circuiting sets the order: the folder is created when missing, and the clean-up of
    // interrupted writes is skipped when that creation was refused. A refusal that StopsAtOnce
    // lets pass stays in run.refusedWrite, and the disk test before the download then fails on it.
    if (((!FolderExists(tempFolder) && NoteRefusedWrite(CreateFolder(tempFolder))) ||
         NoteRefusedWrite(DeleteInterruptedWrites())) &&
        StopsAtOnce(run.refusedWrite)) {
        StopForRefusedWrite("configuration");
        co_return;
    }
    if (settings.releasePublicKeys.empty())
        Platform::Log::Warning("[GameEntry]: releases are not verified: no releasePublicKeys in the launcher settings");
    // A switch a kill interrupted, and a release whose trial failed, are
    // settled before any configuration is read.
    run.staged = settings.stagedInstall;
    // Must come before the routine below, which reads the installed configuration from the data
    // folder: a switch settled later could leave the driver planning from a configuration that no
    // longer matches the packs.
    install.RecoverAtStart();
    Platform::Routine reading = TryCopyDataFromStreamingAssetsFolder_IE();
    co_await reading;
}

// Reads the package's configuration first and the installed one second, since the choice between
// them needs both. The installed one is kept when it parses and PackageReplacesInstalled says no;
// in the other cases the package's is adopted. Either way the path leads to the request to the
// server.
Platform::Routine AppHotUpdateDownloadHandler::TryCopyDataFromStreamingAssetsFolder_IE() {
    Platform::RunRecord::Begin("configuration");
    std::string url = Platform::FileSystem::Join(GetAllPlatformStreamingAssetsRequestPath(), HotUpdateConfigFileName);
    std::unique_ptr<Platform::WebRequest> request = Platform::WebRequest::Get(url);
    // The file lies inside the package archive, so it is fetched by a web request and not through
    // the file functions used for the data folder.
    request->Send();
    Platform::WaitUntil done = request->WaitDone();
    co_await done;
    if (request->Result() != Platform::WebResult::Success) {
        Platform::Log::Error("[GameEntry]: 包体文件已损坏！(下载失败) ：" + request->Error());
        Platform::RunRecord::End("configuration", "", "failed", "the package's configuration: " + request->Error());
        co_return;
    }
    // The text is copied out before the request is released, as the parsing and the error log
    // below still need it.
    std::string body = request->Text();
    request->Release();
    streamingHotUpdateConfig = ReadConfig(body);
    if (!streamingHotUpdateConfig) {
        Platform::Log::Error("[GameEntry]: 包体文件已损坏！(解析失败) : " + body);
        Platform::RunRecord::End("configuration", "", "failed", "the package's configuration does not parse");
        co_return;
    }
    const HotUpdateConfig& streaming = *streamingHotUpdateConfig;
    Platform::Log::Info(
        Platform::Format("[GameEntry]：读取到SteamingAssets底下的配置文件，GameVer:{0}, innerCode:{1}, ",
                         streaming.GameVer, streaming.GameVerInnerCode) +
        Platform::Format("shopVer:{0}, VersionAccumulate:{1}", streaming.ShopVer, streaming.VersionAccumulate));

    std::string persistentFile = PersistentPath(HotUpdateConfigFileName);
    // A first start has no such file, which is no error: persistantHotUpdateConfig stays empty and
    // the package's configuration is adopted below.
    if (FileExists(persistentFile)) {
        std::string text = ReadText(persistentFile);
        persistantHotUpdateConfig = ReadConfig(text);
        if (persistantHotUpdateConfig) {
            const HotUpdateConfig& persistent = *persistantHotUpdateConfig;
            Platform::Log::Info(
                "[GameEntry]：读取到PersistantPath底下的配置文件，Gamver:" + persistent.GameVer + "," +
                Platform::Format(" innerCode:{0}, shopVer:{1},", persistent.GameVerInnerCode, persistent.ShopVer) +
                Platform::Format(" VersionAccumulate:{0}", persistent.VersionAccumulate));
            // The one branch that keeps the installed configuration. It has to return, or the
            // adoption at the end would delete the installed packs and overwrite the file.
            if (!PackageReplacesInstalled(streaming, persistantHotUpdateConfig)) {
                DownloadHotUpdateConfigLogic();
                co_return;
            }
        } else {
            Platform::Log::Error("[GameEntry]: PersistantPath下的配置文件损坏！: " + text);
        }
    }
    // Reached when there is no installed configuration, when it does not parse, and when the
    // package replaces it.
    CopyFilesToPersistantPath();
}

// Makes the package's configuration the installed one, in memory and on disk, and goes on to the
// server request. The deletion comes first because it needs the old configuration, which is
// overwritten further down.
void AppHotUpdateDownloadHandler::CopyFilesToPersistantPath() {
    SetHint("删除旧文件...");
    Platform::Log::Info("[GameEntry]：尝试删除旧资源...");
    // The old configuration names the packs to remove. Without one, the package's own list serves,
    // so that packs of those names left in the folder are still found.
    plan.TryDeleteAllOldAssetsByConfig(persistantHotUpdateConfig ? persistantHotUpdateConfig
                                                                 : streamingHotUpdateConfig);
    // The package's release is the new base: nothing goes back before it.
    install.PackageAdopted();
    // Set before the write: should the write be refused without stopping the update, the planning
    // still compares the server's packs with the package's release.
    persistantHotUpdateConfig = streamingHotUpdateConfig;
    // The first test looks at a refusal noted earlier, in which case the write is not even tried.
    // The second concerns the write itself and counts only when NoteRefusedWrite reports it.
    if (StopsAtOnce(run.refusedWrite) ||
        (NoteRefusedWrite(WriteText(PersistentPath(HotUpdateConfigFileName),
                                    ConfigToJson(*persistantHotUpdateConfig, Layout::Indented))) &&
         StopsAtOnce(run.refusedWrite))) {
        StopForRefusedWrite("configuration");
        return;
    }
    Platform::Log::Info(
        Platform::Format("[GameEntry]: HotUpdateConfig拷贝完成！ shopver : {0}", persistantHotUpdateConfig->ShopVer));
    DownloadHotUpdateConfigLogic();
}

// Asks the hot patch service for its configuration, naming the installed inner code. The retry
// button of ProcessDownloadConfigFailed also comes here, so a retry repeats the request but not
// the reading of the local configurations.
void AppHotUpdateDownloadHandler::DownloadHotUpdateConfigLogic() {
    Platform::RunRecord::End("configuration", "", "ok");
    Platform::RunRecord::Begin("hot_patch_request");
    int32_t innerCode = persistantHotUpdateConfig ? persistantHotUpdateConfig->GameVerInnerCode : 0;
    Platform::Log::Info(Platform::Format("[GameEntry]: try load server config innerCode : {0}", innerCode));
    // The hosts are set before the request that follows, so that it goes to those named in the
    // launcher settings.
    KorrinHotPatchNS::KorrinGettingHotPatch::UseHosts({settings.productionHost, settings.testHost});
    // The answer arrives later, and both callbacks hold a bare this. They go through
    // lifetime.Guarded for that reason; a new callback added here needs the same wrapping.
    KorrinHotPatchNS::KorrinGettingHotPatch::GetHotPatchJson(
        GameEntry::Instance(), false, innerCode, lifetime.Guarded([this](const KorrinHotPatchNS::HotPatchResp& res) {
            Platform::Log::Info("[GameEntry]: 读取到HotUpdateConfig : " + res.content + " -- " + res.gameVersion);
            Platform::Log::Info("[GameEntry]: content -- " + res.content);
            // A release that fails its signature check is taken as a
            // configuration that cannot be read; nothing of it is used.
            if (!AcceptsServerRelease(res.content, DecodeSignedStatement(res.statement, res.signature, res.signingKey,
                                                                         res.signatures, res.keyLists))) {
                // Refuse has already closed the hot_patch_request record with its reason, so this
                // branch does not close it again. The reset keeps a configuration from an earlier
                // answer from being used after this one was refused.
                serverHotUpdateConfig.reset();
                ProcessDownloadConfigFailed();
                return;
            }
            // Parsed after the check, which works on the raw text of the answer. ReadConfig also
            // gives none for a configuration that repeats a pack name, and that ends in the same
            // failure dialog as broken JSON.
            serverHotUpdateConfig = ReadConfig(res.content);
            if (serverHotUpdateConfig && !StatementCoversConfig(*serverHotUpdateConfig)) {
                serverHotUpdateConfig.reset();
                ProcessDownloadConfigFailed();
                return;
            }
            Platform::RunRecord::End("hot_patch_request", "", serverHotUpdateConfig ? "ok" : "failed",
                                     serverHotUpdateConfig ? "" : "the server's configuration does not parse");
            if (serverHotUpdateConfig) {
                // The release number is passed on when a signature vouched for it. With no public
                // keys in the settings there is no verified release and the number stays empty.
                install.NoteServerRelease(
                    res.content, *serverHotUpdateConfig,
                    verifiedRelease ? std::optional<int64_t>(verifiedRelease->statement.releaseNumber) : std::nullopt);
                if (install.ServerReleaseFailedHere(*persistantHotUpdateConfig)) {
                    // Nothing of it is installed: the update goes on as for
                    // an answer that names the installed release.
                    serverHotUpdateConfig = persistantHotUpdateConfig;
                    // The statement describes the failed release. Left in place, ExpectedArchive
                    // would go on answering with the sizes and hashes of that release while the
                    // installed one is being planned.
                    verifiedRelease.reset();
                }
                // Both configurations are set here: each way to the request first stored an
                // installed one, and the server's was tested above. The arguments refer to the
                // members themselves, which the planning reads again under their own names.
                TryDownloadHotUpdateIssueFromServer(*serverHotUpdateConfig, *persistantHotUpdateConfig);
            } else {
                Platform::Log::Error("[GameEntry]: 读取的服务器配置表解析失败!");
                ProcessDownloadConfigFailed();
            }
        }),
        lifetime.Guarded([this](const KorrinHotPatchNS::ApiError& err) {
            Platform::Log::Error("[GameEntry]: 读取的服务器配置表失败!");
            Platform::RunRecord::End("hot_patch_request", "", "failed", err.msg);
            ProcessDownloadConfigFailed();
            LogDurationEvent("failLoadConfig");
            LogEvent("hotpatch_json_fail", {{"fail_reason", err.msg}});
        }));
}

// The dialog is the only way on from a failed request: retry sends it again, cancel quits the
// game.
void AppHotUpdateDownloadHandler::ProcessDownloadConfigFailed() {
    ShowDialog(
        "资源更新失败，请选择是否要重试更新", "重试", "取消",
        lifetime.Guarded([this] { DownloadHotUpdateConfigLogic(); }), [] { QuitGame(); }, true);
}

// Compares the server's packs with the installed ones, records and logs the result, deletes
// dropped packs unless the install is staged, and then chooses the next step: straight to the disk
// test, entry planning, or the question to the player.
void AppHotUpdateDownloadHandler::TryDownloadHotUpdateIssueFromServer(const HotUpdateConfig& serverConfig,
                                                                      const HotUpdateConfig& localConfig) {
    Platform::RunRecord::Begin("plan");
    // Emptied before the comparison, so that the counts and the need_update value below speak of
    // this plan alone.
    run.downloadingAssets.clear();
    run.addresses = PackAddressBook(serverConfig.AllNormalAssets);
    int64_t needDiskSpaceSize =
        plan.CheckAllPossibleUpdateAssets(serverConfig.AllNormalAssets, localConfig.AllNormalAssets);
    // Read after the comparison above, as this is the list the plan holds once the two releases
    // have been compared.
    const std::vector<AssetHotUpdateData>& needDeleteAssets = plan.DroppedPacks();
    Platform::RunRecord::Set("plan", "", "packs_to_download", static_cast<int64_t>(run.downloadingAssets.size()));
    Platform::RunRecord::Set("plan", "", "bytes_to_download", needDiskSpaceSize);
    Platform::RunRecord::Set("plan", "", "packs_to_delete", static_cast<int64_t>(needDeleteAssets.size()));
    LogDurationEvent("endLoadConfig");
    const HotUpdateConfig& server = *serverHotUpdateConfig;
    const HotUpdateConfig& persistent = *persistantHotUpdateConfig;
    LogEvent("hotpatch_json_success", {{"content", ConfigToJson(server, Layout::Indented)},
                                       {"target_game_version", server.GameVer},
                                       {"target_game_version_code", std::to_string(server.GameVerInnerCode)},
                                       {"need_update", BoolText(!run.downloadingAssets.empty())},
                                       {"game_version", persistent.GameVer},
                                       {"game_version_code", std::to_string(persistent.GameVerInnerCode)}});
    // A staged install moves the dropped packs aside at its switch.
    for (const AssetHotUpdateData& asset : run.staged ? std::vector<AssetHotUpdateData>{} : needDeleteAssets) {
        // The conditional in the loop head yields a temporary vector, so the loop walks a copy and
        // does not depend on the plan's own list staying unchanged while packs are deleted.
        plan.TryDeleteOldAsset(asset.AssetName);
        // Tested after each pack, so that a folder that refuses writes ends the stage at the first
        // such pack and not after the whole list.
        if (StopsAtOnce(run.refusedWrite)) {
            StopForRefusedWrite("plan");
            return;
        }
    }
    Platform::RunRecord::End("plan", "", "ok");
    needHotUpdate = !run.downloadingAssets.empty();
    // With an empty queue the player is not asked. The disk test still runs, so a nearly full disk
    // stops the start even when no pack is to be fetched.
    if (run.downloadingAssets.empty()) {
        TryDownloadAllNeedDownloadAssets(needDiskSpaceSize);
        return;
    }
    // Planning entry by entry has to read from the archives over several frames, so it runs as a
    // routine of its own. That routine calls AskForUpdate when it is done, which is why this
    // branch returns without asking.
    if (settings.entryLevelUpdates) {
        // The dialog states the bytes actually fetched: the entries of the
        // packs updated entry by entry, read from their archives first.
        StartOnHost(PlanEntryLevelUpdates_IE(needDiskSpaceSize));
        return;
    }
    AskForUpdate(needDiskSpaceSize);
}

// The same byte count feeds the text of the dialog and, after the player agrees, the disk test.
// The posted step has a guard of its own because it runs after the dialog's callback has ended.
void AppHotUpdateDownloadHandler::AskForUpdate(int64_t needDiskSpaceSize) {
    ShowDialog(
        UpdateDialogText(needDiskSpaceSize), "确定", "取消", lifetime.Guarded([this, needDiskSpaceSize] {
            // The disk test runs in the next frame: the click that closes
            // this dialog would otherwise also close the disk dialog it may
            // open, and leave the player without a way on.
            Platform::Engine::Current().Post(
                lifetime.Guarded([this, needDiskSpaceSize] { TryDownloadAllNeedDownloadAssets(needDiskSpaceSize); }));
        }),
        [] { QuitGame(); }, true);
}

Platform::Routine AppHotUpdateDownloadHandler::PlanEntryLevelUpdates_IE(int64_t wholeBytes) {
    // The release stays empty unless one was verified. The failures verify has gathered so far go
    // along as the third input.
    EntryLevelStage::PlanInputs inputs{persistantHotUpdateConfig, std::nullopt, verify.Failures()};
    if (verifiedRelease) inputs.release = verifiedRelease->statement;
    // A copy: the queue is not changed here, but planning waits.
    std::vector<AssetHotUpdateData> packs(run.downloadingAssets.begin(), run.downloadingAssets.end());
    Platform::RoutineOf<int64_t> planning = entryLevel.PlanAll_IE(std::move(packs), std::move(inputs), wholeBytes);
    // The total from the planner takes the place of the whole pack bytes, both in the dialog and
    // in the disk test that follows it.
    int64_t total = co_await planning;
    AskForUpdate(total);
}

// Lets the download start when the disk has room to spare. The need is rounded up to whole
// megabytes and the free space down, so a fraction of a megabyte counts against the update.
void AppHotUpdateDownloadHandler::TryDownloadAllNeedDownloadAssets(int64_t needDiskSpaceSize) {
    int32_t need = MegabytesCeiling(needDiskSpaceSize);
    int32_t free = FreeDiskMegabytes();
    int64_t twiceNeed = 2 * static_cast<int64_t>(need);  // no overflow for the largest sizes
    Platform::Log::Info(Platform::Format("[GameEntry]: 检测磁盘空间状态，剩余：{0}M, 需要：{1}", free, twiceNeed));
    // A write refused for want of space before the download fails the test
    // whatever the free space now says.
    if (run.refusedWrite)
        Platform::Log::Error("[GameEntry]: 磁盘空间不足，更新前的写入已被拒绝：" + run.refusedWrite->text);
    // Free space must reach twice the need and at least 11 MB. A need of 6 MB asks for 12, so 11
    // free stops the update. A need of 3 MB asks for 6, but 10 free still stops it through the
    // second test and 11 passes.
    if (free < twiceNeed || free < 11 || run.refusedWrite) {
        ShowDialog(
            "磁盘空间可能不足，建议清理空间再更新", "退出", "", [] { QuitGame(); }, nullptr, false);
        return;
    }
    StartOnHost(DownloadAllNeedDownloadAssets_IE());
}

// ---- helpers shared by the stages ----

bool AppHotUpdateDownloadHandler::NoteRefusedWrite(const Platform::Status& status) {
    return run.NoteRefusedWrite(status);
}

// Closes the stage as failed and shows a dialog that offers only the way out. The callers return
// right after it, as nothing of the update may go on. If no refusal was recorded, a default
// Failure supplies the text and the error number.
void AppHotUpdateDownloadHandler::StopForRefusedWrite(const std::string& stage) {
    const Platform::Failure failure = run.refusedWrite.value_or(Platform::Failure{});
    Platform::Log::Error("[GameEntry]: 数据文件夹拒绝写入，停止更新：" + failure.text);
    // The stage is closed with the reason, or opened and closed when it had
    // not begun.
    Platform::RunRecord::Begin(stage);
    Platform::RunRecord::End(stage, "", "failed", "the data folder refused a write: " + failure.text);
    ShowRefusedWriteDialog(failure.systemError);
}

// The time since GameEntry's start mark. Without a GameEntry the default DateTime takes the mark's
// place, and the value is then no measure of this run.
int64_t AppHotUpdateDownloadHandler::Duration() const {
    GameEntry* entry = GameEntry::Instance();
    return Platform::Engine::Current().LocalNow() - (entry ? entry->gameStartTimeMark : Platform::DateTime{});
}

// Counts from the mark set in StartHotUpdate, so time the player spends in dialogs is included.
std::string AppHotUpdateDownloadHandler::UsingTime() const {
    float elapsed = static_cast<float>(Platform::Engine::Current().Time()) - timeRecord;
    return Platform::FormatNumber(elapsed, "00.0");
}

// Reports the installed release, not the server's, as the update did not complete. It dereferences
// persistantHotUpdateConfig without a test and may be called only once that is set.
void AppHotUpdateDownloadHandler::LogUnfinishedUpdate() const {
    const HotUpdateConfig& installed = *persistantHotUpdateConfig;
    LogEvent("hotpatch_finish", {{"using_time", UsingTime()},
                                 {"is_success", "False"},
                                 {"need_update", "True"},
                                 {"game_version", installed.GameVer},
                                 {"game_version_code", std::to_string(installed.GameVerInnerCode)}});
}

void AppHotUpdateDownloadHandler::LogDurationEvent(const std::string& eventName) const {
    LogEvent(eventName, {{"duration", Duration()}});
}

// GameEntry runs the driver's routines. When there is none the routine is dropped unstarted, and
// whatever it would have led to does not happen.
void AppHotUpdateDownloadHandler::StartOnHost(Platform::Routine routine) {
    if (GameEntry* entry = GameEntry::Instance()) entry->StartRoutine(std::move(routine));
}

}  // namespace Framework::Inner
