// Entry-level updates: a pack installed on the device whose version changed
// fetches only the bytes of the entries it needs, through Range requests on
// the same archive the whole download would take. Planning reads each such
// archive's central directory from its end before the update dialog, so the
// dialog states the bytes actually fetched; the download fetches the
// entries' bytes one request after another into an archive with holes
// ("Temp/" + AssetName + ".entries"), unpacks the entries from it with the
// archive code's own checks, each file written under a temporary name and
// renamed into place, and deletes the files the new list dropped.
//
// Whatever goes wrong before a file is written (a server that ignores
// Range, a directory that cannot be read or disagrees with the
// configuration, too large a share of the archive, an entry that fails)
// sends the pack to the whole-archive download, with one log line saying
// why. A killed update plans again at the next launch: files already
// written with their new content are not fetched again.

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

#include "archive/MD5.h"
#include "archive/OutputFolder.h"
#include "archive/Zip.h"
#include "download/HttpFields.h"
#include "hot_update/AppHotUpdateDownloadHandler.h"
#include "hot_update/AppHotUpdateDownloadHandlerSupport.h"
#include "platform/base/Format.h"
#include "platform/base/Log.h"
#include "platform/base/RunRecord.h"
#include "platform/engine/Engine.h"
#include "platform/engine/web/WebRequest.h"
#include "platform/os/fs/FileSystem.h"
#include "platform/os/fs/LockedFile.h"
#include "platform/os/memory/Memory.h"
#include "platform/os/threading/WorkerPool.h"
#include "settings/LauncherSettings.h"

namespace Framework::Inner {

using namespace HotUpdateDriverSupport;

namespace {

float Megabytes(uint64_t bytes) { return static_cast<float>(bytes) / 1024.0f / 1024.0f; }

// The body of a Range answer, taken in memory only when the answer is a 206
// for exactly the bytes asked of an archive of the expected size. Anything
// else (a 200 with the whole archive, another range, another total) is
// refused at its head, so not a byte of it is kept or waited for.
class RangeBody : public Platform::WebBodyReceiver {
public:
    RangeBody(ByteRange range, uint64_t archiveSize) : range(range), archiveSize(archiveSize) {}

    bool Begin(long status, const std::vector<std::pair<std::string, std::string>>& headers) override {
        using namespace HttpFields;
        std::lock_guard lock(mutex);
        answerStatus = status;
        if (auto tag = Find(headers, "ETag")) {
            validator = std::string(*tag);
        } else if (auto modified = Find(headers, "Last-Modified")) {
            validator = std::string(*modified);
        }
        if (status != 206) {
            refusal = "the server answered a Range request with status " + std::to_string(status);
            return false;
        }
        std::optional<ContentRange> answered;
        if (auto text = Find(headers, "Content-Range")) answered = ParseContentRange(*text);
        if (!answered || answered->start != static_cast<int64_t>(range.first) ||
            answered->total != static_cast<int64_t>(archiveSize)) {
            refusal = "the answer's Content-Range is not the range asked of an archive of " +
                      std::to_string(archiveSize) + " bytes";
            return false;
        }
        bytes.reserve(range.Length());
        return true;
    }

    Platform::WebPieceAnswer Take(std::span<const uint8_t> piece) override {
        std::lock_guard lock(mutex);
        if (bytes.size() + piece.size() > range.Length()) {
            refusal = "the answer is longer than the range asked";
            return Platform::WebPieceAnswer::Refused;
        }
        bytes.insert(bytes.end(), piece.begin(), piece.end());
        return Platform::WebPieceAnswer::Taken;
    }

    bool HasRoom() const override { return true; }

    // Once the request is done: the body, or why it was refused.
    std::string Refusal() const {
        std::lock_guard lock(mutex);
        return refusal;
    }
    std::string Validator() const {
        std::lock_guard lock(mutex);
        return validator;
    }
    std::vector<uint8_t> TakeBytes() {
        std::lock_guard lock(mutex);
        return std::move(bytes);
    }

private:
    const ByteRange range;
    const uint64_t archiveSize;
    mutable std::mutex mutex;
    long answerStatus = 0;       // guarded by mutex
    std::string validator;       // guarded by mutex
    std::string refusal;         // guarded by mutex
    std::vector<uint8_t> bytes;  // guarded by mutex
};

// What a range request gave; shared with the routine that waits for it.
struct RangeAnswer {
    bool ok = false;
    std::string why;
    std::string validator;
    std::vector<uint8_t> bytes;
};

std::unique_ptr<Platform::WebRequest> RangeRequest(const std::string& url, ByteRange range,
                                                   const std::string& validator, std::shared_ptr<RangeBody> body) {
    std::unique_ptr<Platform::WebRequest> request = Platform::WebRequest::Get(url);
    request->SetRequestHeader("Range", "bytes=" + std::to_string(range.first) + "-" + std::to_string(range.last));
    // An archive that changed since its directory was read is answered
    // whole, which the body refuses, rather than as a slice of another.
    // (A weak ETag cannot stand in If-Range; the answers' validators are
    // compared all the same.)
    if (!validator.empty() && validator.rfind("W/", 0) != 0) request->SetRequestHeader("If-Range", validator);
    request->SetBodyReceiver(std::move(body));
    return request;
}

// Reads the answer of a finished range request.
void ReadAnswer(Platform::WebRequest& request, RangeBody& body, ByteRange range, RangeAnswer& answer) {
    std::string refusal = body.Refusal();
    answer.validator = body.Validator();
    if (!refusal.empty()) {
        answer.why = refusal;
        return;
    }
    if (request.Result() != Platform::WebResult::Success) {
        answer.why = request.Error();
        return;
    }
    answer.bytes = body.TakeBytes();
    if (answer.bytes.size() != range.Length()) {
        answer.why = "the answer holds " + std::to_string(answer.bytes.size()) + " of the " +
                     std::to_string(range.Length()) + " bytes asked";
        return;
    }
    answer.ok = true;
}

// Whether the device already holds the file with this content (see
// EntryPlan::PresentOnDevice). Runs on a worker.
bool HoldsFile(const std::string& packFolder, const std::string& fileName, uint64_t size, const std::string& md5,
               bool listedUnchanged) {
    std::string path = Platform::FileSystem::Join(packFolder, fileName);
    std::optional<int64_t> length = Platform::FileSystem::FileSize(path);
    if (!length || static_cast<uint64_t>(*length) != size) return false;
    if (listedUnchanged) return true;
    Platform::Result<std::string> digest = MD5::DigestOfFile(path);
    return digest && *digest == md5;
}

}  // namespace

bool AppHotUpdateDownloadHandler::IsEntryLevelCandidate(const AssetHotUpdateData& serverPack) const {
    if (!persistantHotUpdateConfig) return false;
    const AssetHotUpdateData* installed = persistantHotUpdateConfig->GetAssetHotUpdateData(serverPack.AssetName);
    if (!installed || installed->AssetVer == serverPack.AssetVer) return false;
    if (!FolderExists(PersistentPath(serverPack.AssetName))) return false;
    // A pack that came down damaged in this run is fetched whole again.
    auto failed = verificationFailures.find(serverPack.AssetName);
    return failed == verificationFailures.end() || failed->second == 0;
}

void AppHotUpdateDownloadHandler::LogWholeArchive(const std::string& assetName, const std::string& why) {
    Platform::Log::Warning("[GameEntry]: 资源" + assetName + "改为整包下载：" + why);
    Platform::RunRecord::Note("plan", "", "whole_archive_reasons", assetName + ": " + why);
}

Platform::Routine AppHotUpdateDownloadHandler::PlanEntryLevelUpdates_IE(int64_t wholeBytes) {
    entryPlans.clear();
    int64_t total = 0;
    int64_t entryPacks = 0;
    // A copy: the queue is not changed here, but the loop waits.
    std::vector<AssetHotUpdateData> packs(downloadingAssets.begin(), downloadingAssets.end());
    for (const AssetHotUpdateData& pack : packs) {
        if (!IsEntryLevelCandidate(pack)) {
            total += pack.AssetSize;
            continue;
        }
        std::optional<std::vector<StatementEntry>> listed;
        if (verifiedRelease) {
            // A signed release vouches for entries one by one only where its
            // statement lists them; otherwise the archive comes whole, checked
            // against its size and SHA-256 as the bytes are written.
            const StatementArchive* archive = verifiedRelease->statement.ArchiveFor(pack.AssetName, pack.FolderName);
            if (!archive || !archive->entries) {
                LogWholeArchive(pack.AssetName, "签名发布按整包校验");
                total += pack.AssetSize;
                continue;
            }
            listed = *archive->entries;
        }
        auto planned = std::make_shared<std::optional<PackEntryPlan>>();
        auto why = std::make_shared<std::string>();
        Platform::Routine reading = ReadEntryPlan_IE(pack, std::move(listed), planned, why);
        co_await reading;
        // The directory read to plan was fetched as well: the dialog counts it.
        const int64_t directoryRead = *planned ? static_cast<int64_t>((*planned)->tail.size()) : 0;
        if (directoryRead > 0) Platform::RunRecord::Add("plan", "", "directory_bytes", directoryRead);
        if (*planned && (*planned)->plan.TooLarge()) {
            *why = Platform::Format("要下载的条目共{0}字节，超过整包{1}字节的60%", (*planned)->plan.fetchBytes,
                                    pack.AssetSize);
            planned->reset();
        }
        if (!*planned) {
            LogWholeArchive(pack.AssetName, *why);
            total += pack.AssetSize + directoryRead;
            continue;
        }
        const EntryPlan& plan = (*planned)->plan;
        Platform::Log::Info(Platform::Format(
            "[GameEntry]: 资源{0}按条目更新：{1}个文件，{2}个请求，{3}字节（整包{4}字节），删除{5}个文件",
            pack.AssetName, static_cast<int64_t>(plan.files.size()), static_cast<int64_t>(plan.ranges.size()),
            static_cast<int64_t>(plan.fetchBytes), pack.AssetSize, static_cast<int64_t>(plan.deletes.size())));
        total += static_cast<int64_t>(plan.fetchBytes) + directoryRead;
        entryPacks += 1;
        entryPlans.emplace(pack.AssetName, std::move(**planned));
    }
    Platform::RunRecord::Set("plan", "", "bytes_to_download", total);
    Platform::RunRecord::Set("plan", "", "whole_archive_bytes", wholeBytes);
    Platform::RunRecord::Set("plan", "", "entry_level_packs", entryPacks);
    AskForUpdate(total);
}

Platform::Routine AppHotUpdateDownloadHandler::ReadEntryPlan_IE(AssetHotUpdateData pack,
                                                                std::optional<std::vector<StatementEntry>> listed,
                                                                std::shared_ptr<std::optional<PackEntryPlan>> planned,
                                                                std::shared_ptr<std::string> why) {
    if (pack.AssetSize <= 0) {
        *why = "AssetSize " + std::to_string(pack.AssetSize);
        co_return;
    }
    const uint64_t archiveSize = static_cast<uint64_t>(pack.AssetSize);
    std::vector<std::string> addresses = {Platform::Format(pack.DownloadUrl, pack.FolderName)};
    std::string backup = Platform::Format(pack.DownloadUrl_Backup, pack.FolderName);
    if (backup != addresses.front()) addresses.push_back(backup);
    for (const std::string& url : addresses) {
        // The end record and the longest comment; usually the directory too.
        const uint64_t tailLength = std::min<uint64_t>(archiveSize, CentralDirectory::EndSearchBytes);
        ByteRange tailRange{archiveSize - tailLength, archiveSize - 1};
        auto body = std::make_shared<RangeBody>(tailRange, archiveSize);
        std::unique_ptr<Platform::WebRequest> request = RangeRequest(url, tailRange, "", body);
        request->Send();
        Platform::WaitUntil done = request->WaitDone();
        co_await done;
        RangeAnswer tail;
        ReadAnswer(*request, *body, tailRange, tail);
        request->Release();
        if (!tail.ok) {
            *why = url + ": " + tail.why;
            continue;
        }
        Platform::Result<CentralDirectoryEnd> end = CentralDirectory::FindEnd(tail.bytes, archiveSize);
        if (!end) {
            *why = url + ": " + end.Error();
            co_return;  // the archive itself is at fault, not the address
        }
        PackEntryPlan made;
        made.url = url;
        made.validator = tail.validator;
        made.tailOffset = tailRange.first;
        made.tail = std::move(tail.bytes);
        if (end->offset < made.tailOffset) {
            // The directory begins before the bytes read: read the rest.
            ByteRange restRange{end->offset, made.tailOffset - 1};
            auto restBody = std::make_shared<RangeBody>(restRange, archiveSize);
            std::unique_ptr<Platform::WebRequest> rest = RangeRequest(url, restRange, made.validator, restBody);
            rest->Send();
            Platform::WaitUntil restDone = rest->WaitDone();
            co_await restDone;
            RangeAnswer restAnswer;
            ReadAnswer(*rest, *restBody, restRange, restAnswer);
            rest->Release();
            if (!restAnswer.ok) {
                *why = url + ": " + restAnswer.why;
                co_return;
            }
            restAnswer.bytes.insert(restAnswer.bytes.end(), made.tail.begin(), made.tail.end());
            made.tail = std::move(restAnswer.bytes);
            made.tailOffset = end->offset;
        }
        std::span<const uint8_t> directoryBytes(made.tail.data() + (end->offset - made.tailOffset), end->size);
        Platform::Result<CentralDirectory> directory = CentralDirectory::Read(directoryBytes, *end);
        if (!directory) {
            *why = url + ": " + directory.Error();
            co_return;
        }
        // Which files the device holds is read from the disk (and hashed
        // for changed files of the right size) on a worker.
        const AssetHotUpdateData* installed = persistantHotUpdateConfig->GetAssetHotUpdateData(pack.AssetName);
        struct Planning {
            std::atomic<bool> done{false};
            std::optional<Platform::Result<EntryPlan>> result;
            std::optional<std::vector<StatedEntry>> stated;
        };
        auto planning = std::make_shared<Planning>();
        std::string packFolder = PersistentPath(pack.AssetName);
        Platform::WorkerPool::Shared().Queue([planning, directory = std::move(*directory), pack,
                                              installedPack = *installed, packFolder, listed = std::move(listed)] {
            planning->result = EntryPlan::Make(directory, pack, installedPack,
                                               [&packFolder](const std::string& fileName, uint64_t size,
                                                             const std::string& md5, bool listedUnchanged) {
                                                   return HoldsFile(packFolder, fileName, size, md5, listedUnchanged);
                                               });
            if (*planning->result && listed) {
                // The directory came from the CDN: each entry to fetch must
                // lie where the signed statement places it.
                Platform::Result<std::vector<StatedEntry>> stated =
                    StatedEntriesOf(*listed, directory, (*planning->result)->files);
                // The folders it makes are the statement's too.
                for (const std::string& folder : (*planning->result)->folders) {
                    if (!stated) break;
                    auto same = [&folder](const StatementEntry& entry) { return entry.name == folder; };
                    if (std::none_of(listed->begin(), listed->end(), same))
                        stated = Platform::Fail("the signed statement does not list the folder \"" + folder + "\"");
                }
                if (stated) {
                    planning->stated = std::move(*stated);
                } else {
                    planning->result = Platform::Result<EntryPlan>(stated.GetFailure());
                }
            }
            planning->done.store(true);
        });
        Platform::WaitUntil planDone{[planning] { return planning->done.load(); }};
        co_await planDone;
        Platform::Result<EntryPlan>& result = *planning->result;
        if (!result) {
            *why = url + ": " + result.Error();
            co_return;
        }
        made.plan = std::move(*result);
        made.stated = std::move(planning->stated);
        *planned = std::move(made);
        co_return;
    }
}

Platform::Routine AppHotUpdateDownloadHandler::DownloadPackEntries_IE(
    AssetHotUpdateData updateData, std::shared_ptr<EntryOutcome> outcome,
    std::shared_ptr<std::atomic<int32_t>> needDownloadAmount, std::string password) {
    std::string assetName = updateData.AssetName;
    auto found = entryPlans.find(assetName);
    if (found == entryPlans.end()) co_return;  // not planned: the whole archive
    PackEntryPlan planned = std::move(found->second);
    entryPlans.erase(found);
    const EntryPlan& plan = planned.plan;
    const uint64_t archiveSize = static_cast<uint64_t>(updateData.AssetSize);

    SetLoadingHint(
        Platform::Format("正在下载{0}...  {1}M/{2:0.00}M...{3}M/s", assetName, 0, Megabytes(plan.fetchBytes), 0));
    std::string fileDir = PersistentPath(assetName);
    std::string entriesPath = Platform::FileSystem::Join(PersistentPath(TempFolderName), assetName + ".entries");
    fileDownloadRetryTime[assetName] += 1;
    Platform::Log::Info(Platform::Format("[GameEntry]: 按条目下载{0}：{1}个请求，{2}字节", assetName,
                                         static_cast<int64_t>(plan.ranges.size()),
                                         static_cast<int64_t>(plan.fetchBytes)));
    Platform::RunRecord::Begin("download", assetName);
    Platform::RunRecord::Add("download", assetName, "attempts", 1);
    Platform::RunRecord::Note("download", assetName, "addresses", planned.url);
    Platform::RunRecord::Set("download", assetName, "entry_level", 1);
    Platform::RunRecord::Set("download", assetName, "bytes", 0);
    Platform::RunRecord::Set("download", assetName, "directory_bytes", static_cast<int64_t>(planned.tail.size()));

    std::shared_ptr<std::atomic<int>> diskError = diskWriteError;
    auto diskFailed = [&](const Platform::Failure& failure) {
        Platform::Log::Error("[GameEntry]: 当前资源" + assetName + "写入磁盘失败！err: " + failure.text);
        Platform::RunRecord::End("download", assetName, "failed", failure.text);
        diskError->store(failure.systemError);
        outcome->done = true;
    };
    auto fallBack = [&](const std::string& why) {
        Platform::RunRecord::End("download", assetName, "failed", "entry level: " + why);
        LogWholeArchive(assetName, why);
        (void)Platform::FileSystem::DeleteFile(entriesPath);
    };

    // The archive with holes: its size, its end already read, the entries'
    // bytes written where they lie as they arrive.
    if (Platform::Status made = Platform::FileSystem::CreateDirectories(PersistentPath(TempFolderName)); !made) {
        if (IsDiskWriteError(made.SystemError())) {
            diskFailed(made.GetFailure());
            co_return;
        }
    }
    auto file = std::make_shared<Platform::FileSystem::LockedFile>();
    {
        Platform::Result<Platform::FileSystem::LockedFile> opened = Platform::FileSystem::LockedFile::Open(entriesPath);
        Platform::Status ready = opened ? Platform::Status() : Platform::Status(opened.GetFailure());
        if (ready) {
            *file = std::move(*opened);
            ready = file->Truncate(0);
        }
        if (ready) ready = file->Truncate(static_cast<int64_t>(archiveSize));
        if (ready) ready = file->WriteAt(static_cast<int64_t>(planned.tailOffset), planned.tail);
        if (!ready) {
            if (IsDiskWriteError(ready.SystemError())) {
                diskFailed(ready.GetFailure());
            } else {
                fallBack(ready.Error());
            }
            co_return;
        }
    }
    planned.tail.clear();
    planned.tail.shrink_to_fit();

    uint64_t fetched = 0;
    float counter = 0;
    uint64_t downloadedLengthCache = 0;
    for (const ByteRange& range : plan.ranges) {
        auto body = std::make_shared<RangeBody>(range, archiveSize);
        std::unique_ptr<Platform::WebRequest> request = RangeRequest(planned.url, range, planned.validator, body);
        request->Send();
        while (!request->IsDone()) {
            uint64_t ever = fetched + std::min<uint64_t>(request->ReceivedBytes(), range.Length());
            counter += static_cast<float>(Platform::Engine::Current().DeltaTime());
            if (counter >= 0.5f) {
                counter -= 0.5f;
                uint64_t lastHalfSecond = ever >= downloadedLengthCache ? ever - downloadedLengthCache : 0;
                SetLoadingHint(Platform::Format("正在下载{0}...  {1:0.00}M/{2:0.00}M...{3:0.00}M/s", assetName,
                                                Megabytes(ever), Megabytes(plan.fetchBytes),
                                                Megabytes(lastHalfSecond) * 2));
                downloadedLengthCache = ever;
            }
            SetProgress(plan.fetchBytes == 0 ? 1.0f : static_cast<float>(ever) / static_cast<float>(plan.fetchBytes));
            co_await Platform::NextFrame{};
        }
        RangeAnswer answer;
        ReadAnswer(*request, *body, range, answer);
        request->Release();
        if (answer.ok && !planned.validator.empty() && !answer.validator.empty() &&
            answer.validator != planned.validator) {
            answer.ok = false;
            answer.why = "the archive changed since its directory was read";
        }
        if (!answer.ok) {
            fallBack(answer.why);
            co_return;
        }
        if (Platform::Status wrote = file->WriteAt(static_cast<int64_t>(range.first), answer.bytes); !wrote) {
            if (IsDiskWriteError(wrote.SystemError())) {
                diskFailed(wrote.GetFailure());
            } else {
                fallBack(wrote.Error());
            }
            co_return;
        }
        fetched += range.Length();
        Platform::RunRecord::Add("download", assetName, "bytes", static_cast<int64_t>(range.Length()));
    }
    if (Platform::Status closed = file->Close(); !closed) {
        if (IsDiskWriteError(closed.SystemError())) {
            diskFailed(closed.GetFailure());
        } else {
            fallBack(closed.Error());
        }
        co_return;
    }
    SetProgress(1);
    Platform::Log::Info("[GameEntry]: " + assetName + "资源下载成功！");
    Platform::RunRecord::End("download", assetName, "ok");
    Platform::Log::Info("[GameEntry]: Decompress output path : " + fileDir);

    // Unpacking on a worker, waited for: a failed entry still sends the
    // pack to the whole archive.
    struct Unpacking {
        std::atomic<bool> done{false};
        Platform::Status status;
    };
    auto unpacking = std::make_shared<Unpacking>();
    Platform::WorkerPool::Shared().Queue([unpacking, assetName, entriesPath, fileDir, files = plan.files,
                                          deletes = plan.deletes, password, stated = std::move(planned.stated)] {
        // The fetched entries of a signed release are checked against
        // the statement before anything of them is decrypted, inflated
        // or written.
        if (stated) {
            if (Platform::Status checked = CheckStatedEntries(entriesPath, *stated); !checked) {
                unpacking->status = Platform::Fail("签名发布校验失败：" + checked.Error(), 0);
                unpacking->done.store(true);
                return;
            }
        }
        Platform::RunRecord::Begin("unpack", assetName);
        DecompressCallback callback(assetName, nullptr);
        // Leftovers of writes killed before their rename.
        std::set<std::string> folders = {fileDir};
        for (const std::string& name : files) {
            std::size_t slash = name.find_last_of('/');
            if (slash != std::string::npos) folders.insert(Platform::FileSystem::Join(fileDir, name.substr(0, slash)));
        }
        for (const std::string& folder : folders) (void)Platform::FileSystem::DeleteInterruptedWrites(folder);
        Platform::Status status = Zip::UnpackEntries(entriesPath, fileDir, files, &callback, password);
        if (status) {
            OutputFolder folder;
            status = folder.Open(fileDir);
            for (const std::string& name : deletes) {
                if (!status) break;
                status = folder.Remove(name);
                if (status) Platform::Log::Info("[GameEntry]: 删除" + assetName + "中已不存在的文件" + name);
            }
        }
        Platform::Log::Info("[GameEntry]: 解压" + assetName + "完成！");
        Platform::RunRecord::End("unpack", assetName, status ? "ok" : "failed", status ? "" : status.Error());
        Platform::Memory::ReturnFreeMemory();
        unpacking->status = std::move(status);
        unpacking->done.store(true);
    });
    Platform::WaitUntil unpacked{[unpacking] { return unpacking->done.load(); }};
    co_await unpacked;
    (void)Platform::FileSystem::DeleteFile(entriesPath);
    if (!unpacking->status) {
        if (IsDiskWriteError(unpacking->status.SystemError())) {
            Platform::Log::Error("[GameEntry]: 解压" + assetName + "失败：" + unpacking->status.Error());
            diskError->store(unpacking->status.SystemError());
            outcome->done = true;
        } else {
            LogWholeArchive(assetName, unpacking->status.Error());
        }
        co_return;
    }
    needDownloadAmount->fetch_sub(1);
    outcome->done = true;
}

}  // namespace Framework::Inner
