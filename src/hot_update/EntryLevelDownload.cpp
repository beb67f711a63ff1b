// Entry-level updates, download and unpacking (see EntryLevelStage.h).

#include <atomic>
#include <set>

#include "archive/OutputFolder.h"
#include "archive/Zip.h"
#include "hot_update/AppHotUpdateDownloadHandlerSupport.h"
#include "hot_update/DownloadProgressText.h"
#include "hot_update/EntryLevelStage.h"
#include "hot_update/StagedInstall.h"
#include "hot_update/UnpackLog.h"
#include "platform/base/CrashPoint.h"
#include "platform/base/Format.h"
#include "platform/base/Log.h"
#include "platform/base/RunRecord.h"
#include "platform/engine/Engine.h"
#include "platform/os/fs/FileSystem.h"
#include "platform/os/fs/LockedFile.h"
#include "platform/os/memory/Memory.h"
#include "platform/os/threading/WorkerPool.h"

namespace Framework::Inner {

using namespace HotUpdateDriverSupport;

namespace {

// The archive with holes: its size, its end already read; the entries'
// bytes are written where they lie as they arrive.
Platform::Status PrepareArchiveWithHoles(const std::string& path, uint64_t archiveSize, uint64_t tailOffset,
                                         const std::vector<uint8_t>& tail) {
    Platform::Result<Platform::FileSystem::LockedFile> opened = Platform::FileSystem::LockedFile::Open(path);
    if (!opened) return opened.GetFailure();
    // Cutting to zero first drops whatever an earlier attempt left in the file, so after it grows
    // again no old bytes can pass for fetched ones.
    Platform::Status ready = opened->Truncate(0);
    if (ready) ready = opened->Truncate(static_cast<int64_t>(archiveSize));
    // The tail goes to its own offset in the archive, so the offsets in the directory hold without
    // translation. With an archive of 1000 bytes and a tail of 100, tailOffset is 900 and the
    // write ends exactly at the file's end.
    if (ready) ready = opened->WriteAt(static_cast<int64_t>(tailOffset), tail);
    if (!ready) return ready;
    // The result of closing counts too: an error that shows only at the close still fails the
    // preparation.
    return opened->Close();
}

}  // namespace

Platform::Status EntryLevelStage::UnpackFetchedEntries(const std::string& assetName, const std::string& entriesPath,
                                                       const std::string& fileDir,
                                                       const std::vector<std::string>& files,
                                                       const std::vector<std::string>& deletes,
                                                       const std::string& password,
                                                       const std::optional<std::vector<StatedEntry>>& stated) {
    // The fetched entries of a signed release are checked against the
    // statement before anything of them is decrypted, inflated or written.
    if (stated) {
        // The failure carries 0, no system error, so Download_IE sends the pack to its whole
        // archive instead of stopping the run for the disk. Returning here also comes before the
        // "unpack" record is opened.
        if (Platform::Status checked = CheckStatedEntries(entriesPath, *stated); !checked)
            return Platform::Fail("签名发布校验失败：" + checked.Error(), 0);
    }
    Platform::RunRecord::Begin("unpack", assetName);
    DecompressCallback callback(assetName, nullptr);
    // Leftovers of writes killed before their rename.
    std::set<std::string> folders = {fileDir};
    // Collects the folder each file is written into, once each: "a/b/c.bin" adds fileDir/a/b,
    // while a name without a slash is covered by fileDir itself.
    for (const std::string& name : files) {
        std::size_t slash = name.find_last_of('/');
        if (slash != std::string::npos) folders.insert(Platform::FileSystem::Join(fileDir, name.substr(0, slash)));
    }
    // This has to come before the unpacking, which writes its own temporary names into the same
    // folders. A cleanup that fails is ignored, since it does not decide whether the entries can
    // be unpacked.
    for (const std::string& folder : folders) (void)Platform::FileSystem::DeleteInterruptedWrites(folder);
    Platform::Status status = Zip::UnpackEntries(entriesPath, fileDir, files, &callback, password);
    // Dropped files are deleted only once every entry is unpacked, so a failed unpacking removes
    // nothing the installed version still lists.
    if (status) {
        OutputFolder folder;
        status = folder.Open(fileDir);
        for (const std::string& name : deletes) {
            // The first removal that fails ends the loop, and its status becomes the result of the
            // whole unpacking.
            if (!status) break;
            status = folder.Remove(name);
            if (status) Platform::Log::Info("[GameEntry]: 删除" + assetName + "中已不存在的文件" + name);
        }
    }
    Platform::Log::Info("[GameEntry]: 解压" + assetName + "完成！");
    Platform::RunRecord::End("unpack", assetName, status ? "ok" : "failed", status ? "" : status.Error());
    Platform::Memory::ReturnFreeMemory();
    return status;
}

Platform::Status EntryLevelStage::BuildStage(const AssetHotUpdateData& pack, const std::vector<std::string>& fetched) {
    StagedInstall staging(Platform::Engine::Current().App().persistentDataPath);
    Platform::RunRecord::Begin("staging", pack.AssetName);
    std::set<std::string> fetchedNames(fetched.begin(), fetched.end());
    std::vector<std::string> kept;
    // What is kept is the new list minus the fetched files: with a, b and c listed and b fetched,
    // a and c are linked. A file the new version dropped is in neither list, so it never enters
    // the stage.
    for (const File2MD5Code& file : pack.MD5Codes)
        if (!fetchedNames.count(file.fileName)) kept.push_back(file.fileName);
    Platform::Status fresh = staging.FreshStage(pack.AssetName);
    // A failure to make the fresh stage is carried into the same result, so nothing is linked into
    // a stale stage and one branch below reports both failures.
    Platform::Result<StagedInstall::Linked> linked = fresh
                                                         ? staging.LinkInstalledFiles(pack.AssetName, kept)
                                                         : Platform::Result<StagedInstall::Linked>(fresh.GetFailure());
    if (!linked) {
        Platform::RunRecord::End("staging", pack.AssetName, "failed", linked.Error());
        return linked.GetFailure();
    }
    Platform::RunRecord::Set("staging", pack.AssetName, "linked_files", linked->files);
    // The total includes files that were copied instead of linked, so they are taken off: 1000
    // bytes in all with 200 copied gives 800 linked.
    Platform::RunRecord::Set("staging", pack.AssetName, "linked_bytes", linked->bytes - linked->copiedBytes);
    Platform::RunRecord::Set("staging", pack.AssetName, "copied_bytes", linked->copiedBytes);
    return {};
}

// The arguments are taken by value because the routine is suspended and resumed, and references to
// the caller's objects might not last that long.
Platform::RoutineOf<Platform::Status> EntryLevelStage::Download_IE(
    AssetHotUpdateData updateData, std::shared_ptr<std::atomic<int32_t>> needDownloadAmount, std::string password) {
    std::string assetName = updateData.AssetName;
    auto found = entryPlans.find(assetName);
    if (found == entryPlans.end()) co_return Platform::Fail("not planned");  // the whole archive
    // The plan is moved out before the erase destroys its map node. From here the routine owns it,
    // and the reference to its inner plan below stays valid until the routine ends.
    PackEntryPlan planned = std::move(found->second);
    entryPlans.erase(found);
    const EntryPlan& plan = planned.plan;
    const uint64_t archiveSize = static_cast<uint64_t>(updateData.AssetSize);

    DownloadProgressText(assetName).ShowStart(static_cast<int64_t>(plan.fetchBytes));
    std::string fileDir = run.PackFolder(assetName);
    std::string entriesPath = Platform::FileSystem::Join(PersistentPath(TempFolderName), assetName + ".entries");
    run.fileDownloadRetryTime[assetName] += 1;
    Platform::Log::Info(Platform::Format("[GameEntry]: 按条目下载{0}：{1}个请求，{2}字节", assetName,
                                         static_cast<int64_t>(plan.ranges.size()),
                                         static_cast<int64_t>(plan.fetchBytes)));
    Platform::RunRecord::Begin("download", assetName);
    Platform::RunRecord::Add("download", assetName, "attempts", 1);
    Platform::RunRecord::Note("download", assetName, "addresses", planned.url);
    Platform::RunRecord::Set("download", assetName, "entry_level", 1);
    Platform::RunRecord::Set("download", assetName, "bytes", 0);
    Platform::RunRecord::Set("download", assetName, "directory_bytes", static_cast<int64_t>(planned.tail.size()));

    // A failure of the disk ends the pack's road (the run stops); any other
    // sends it to the whole archive.
    auto failed = [&](const Platform::Failure& failure) -> Platform::Status {
        // A disk failure returns success on purpose: a failure would start the whole-archive
        // download, which needs the same disk. The caller learns of it from run.diskWriteError,
        // and the counter stays as it was.
        if (IsDiskWriteError(failure.systemError)) {
            RecordDiskFailure(assetName, failure, *run.diskWriteError);
            return {};
        }
        Platform::RunRecord::End("download", assetName, "failed", "entry level: " + failure.text);
        LogWholeArchive(assetName, failure.text);
        (void)Platform::FileSystem::DeleteFile(entriesPath);
        return failure;
    };

    if (Platform::Status made = Platform::FileSystem::CreateDirectories(PersistentPath(TempFolderName));
        !made && IsDiskWriteError(made.SystemError()))
        co_return failed(made.GetFailure());
    if (run.stagedPacks.count(assetName)) {
        // The stage starts with the installed files the fetch leaves alone,
        // linked; the fetched ones are written beside them.
        if (Platform::Status built = BuildStage(updateData, plan.files); !built) co_return failed(built.GetFailure());
    }
    if (Platform::Status ready = PrepareArchiveWithHoles(entriesPath, archiveSize, planned.tailOffset, planned.tail);
        !ready)
        co_return failed(ready.GetFailure());
    // The tail is on disk now; clear alone would keep the buffer's capacity for the length of the
    // fetch.
    planned.tail.clear();
    planned.tail.shrink_to_fit();

    RangeFetchArgs args(planned.url, 1, archiveSize);
    args.Ranges = plan.ranges;
    // Ties the ranges to the archive the directory was read from. If the server's file has changed
    // since planning, its bytes must not be mixed with the old tail.
    args.Validator = planned.validator;
    args.FilePath = entriesPath;
    args.RangeDoneHandler = [assetName](const ByteRange& range) {
        Platform::RunRecord::Add("download", assetName, "bytes", static_cast<int64_t>(range.Length()));
    };
    Platform::RoutineOf<Platform::Result<RangeFetchArgs::Fetched>> fetch = FetchRanges_IE(std::move(args), assetName);
    Platform::Result<RangeFetchArgs::Fetched> fetched = co_await fetch;
    if (!fetched) co_return failed(fetched.GetFailure());
    SetProgress(1);
    Platform::Log::Info("[GameEntry]: " + assetName + "资源下载成功！");
    Platform::RunRecord::End("download", assetName, "ok");
    Platform::Log::Info("[GameEntry]: Decompress output path : " + fileDir);

    // Unpacking on a worker, waited for: a failed entry still sends the
    // pack to the whole archive. Shared with the worker, which may outlive
    // this routine.
    struct Unpacking {
        // The worker writes status first and sets done last; the main thread reads status only
        // after seeing done. That order is what lets status be a plain field.
        std::atomic<bool> done{false};
        Platform::Status status;
    };
    auto unpacking = std::make_shared<Unpacking>();
    // A stage holds no file the new version drops: there is nothing to delete.
    std::vector<std::string> deletes = run.stagedPacks.count(assetName) ? std::vector<std::string>{} : plan.deletes;
    // The worker gets copies or moved values and no pointer to the stage, so it can finish even
    // when the routine and the stage are gone.
    Platform::WorkerPool::Shared().Queue([unpacking, assetName, entriesPath, fileDir, files = plan.files,
                                          deletes = std::move(deletes), password, stated = std::move(planned.stated)] {
        unpacking->status = UnpackFetchedEntries(assetName, entriesPath, fileDir, files, deletes, password, stated);
        unpacking->done.store(true);
    });
    Platform::WaitUntil unpacked{[unpacking] { return unpacking->done.load(); }};
    // The entries file may be deleted only after this wait, because the worker reads from it until
    // done is set.
    co_await unpacked;
    (void)Platform::FileSystem::DeleteFile(entriesPath);
    if (!unpacking->status) {
        if (IsDiskWriteError(unpacking->status.SystemError())) {
            Platform::Log::Error("[GameEntry]: 解压" + assetName + "失败：" + unpacking->status.Error());
            run.diskWriteError->store(unpacking->status.SystemError());
            co_return Platform::Status();
        }
        // The failed helper is not used here, since it would close the "download" record a second
        // time, already ended as "ok" after the fetch.
        LogWholeArchive(assetName, unpacking->status.Error());
        co_return unpacking->status;
    }
    if (run.stagedPacks.count(assetName)) {
        // Closes the record BuildStage opened; it stays open through fetch and unpacking because
        // the stage is complete only now.
        Platform::RunRecord::End("staging", assetName, "ok");
        Platform::CrashPoint::Reach("staging.pack");
    }
    // Lowered only when the pack's files are in place. After a returned failure the whole-archive
    // unpacking lowers it instead, so one pack is not counted twice.
    needDownloadAmount->fetch_sub(1);
    co_return Platform::Status();
}

}  // namespace Framework::Inner
