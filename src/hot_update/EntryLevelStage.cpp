// Entry-level updates, planning (see EntryLevelStage.h).

#include <algorithm>
#include <atomic>

#include "archive/MD5.h"
#include "hot_update/EntryLevelStage.h"

#include "hot_update/AppHotUpdateDownloadHandlerSupport.h"
#include "platform/base/Format.h"
#include "platform/base/Log.h"
#include "platform/base/RunRecord.h"
#include "platform/os/fs/FileSystem.h"
#include "platform/os/threading/WorkerPool.h"

namespace Framework::Inner {

using namespace HotUpdateDriverSupport;

namespace {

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

// The plan of one pack from its directory, made on a worker; with a signed
// release's entries, each entry to fetch checked against the statement.
Platform::Result<EntryPlan> PlanOnWorker(const CentralDirectory& directory, const AssetHotUpdateData& pack,
                                         const AssetHotUpdateData& installedPack, const std::string& packFolder,
                                         const std::optional<std::vector<StatementEntry>>& listed,
                                         std::optional<std::vector<StatedEntry>>& stated) {
    Platform::Result<EntryPlan> plan = EntryPlan::Make(
        directory, pack, installedPack,
        [&packFolder](const std::string& fileName, uint64_t size, const std::string& md5, bool listedUnchanged) {
            return HoldsFile(packFolder, fileName, size, md5, listedUnchanged);
        });
    if (!plan || !listed) return plan;
    // The directory came from the CDN: each entry to fetch must lie where the
    // signed statement places it, and the folders it makes are the
    // statement's too.
    Platform::Result<std::vector<StatedEntry>> checked = StatedEntriesOf(*listed, directory, plan->files);
    if (!checked) return checked.GetFailure();
    for (const std::string& folder : plan->folders) {
        auto same = [&folder](const StatementEntry& entry) { return entry.name == folder; };
        if (std::none_of(listed->begin(), listed->end(), same))
            return Platform::Fail("the signed statement does not list the folder \"" + folder + "\"");
    }
    stated = std::move(*checked);
    return plan;
}

}  // namespace

bool EntryLevelStage::IsCandidate(const AssetHotUpdateData& serverPack, const PlanInputs& inputs) {
    if (!inputs.installed) return false;
    const AssetHotUpdateData* installed = inputs.installed->GetAssetHotUpdateData(serverPack.AssetName);
    if (!installed || installed->AssetVer == serverPack.AssetVer) return false;
    if (!FolderExists(PersistentPath(serverPack.AssetName))) return false;
    // A pack that came down damaged in this run is fetched whole again.
    auto failed = inputs.verificationFailures.find(serverPack.AssetName);
    return failed == inputs.verificationFailures.end() || failed->second == 0;
}

void EntryLevelStage::LogWholeArchive(const std::string& assetName, const std::string& why) {
    Platform::Log::Warning("[GameEntry]: 资源" + assetName + "改为整包下载：" + why);
    Platform::RunRecord::Note("plan", "", "whole_archive_reasons", assetName + ": " + why);
}

Platform::RoutineOf<int64_t> EntryLevelStage::PlanAll_IE(std::vector<AssetHotUpdateData> packs, PlanInputs inputs,
                                                         int64_t wholeBytes) {
    entryPlans.clear();
    int64_t total = 0;
    int64_t entryPacks = 0;
    for (const AssetHotUpdateData& pack : packs) {
        if (!IsCandidate(pack, inputs)) {
            total += pack.AssetSize;
            continue;
        }
        std::optional<std::vector<StatementEntry>> listed;
        if (inputs.release) {
            // A signed release vouches for entries one by one only where its
            // statement lists them; otherwise the archive comes whole, checked
            // against its size and SHA-256 as the bytes are written.
            const StatementArchive* archive = inputs.release->ArchiveFor(pack.AssetName, pack.FolderName);
            if (!archive || !archive->entries) {
                LogWholeArchive(pack.AssetName, "签名发布按整包校验");
                total += pack.AssetSize;
                continue;
            }
            listed = *archive->entries;
        }
        const AssetHotUpdateData installed = *inputs.installed->GetAssetHotUpdateData(pack.AssetName);
        Platform::RoutineOf<Platform::Result<PackEntryPlan>> reading =
            ReadEntryPlan_IE(pack, run.addresses.For(pack), installed, std::move(listed));
        Platform::Result<PackEntryPlan> planned = co_await reading;
        // The directory read to plan was fetched as well: the dialog counts it.
        const int64_t directoryRead = planned ? static_cast<int64_t>(planned->tail.size()) : 0;
        if (directoryRead > 0) Platform::RunRecord::Add("plan", "", "directory_bytes", directoryRead);
        if (planned && planned->plan.TooLarge())
            planned = Platform::Fail(Platform::Format("要下载的条目共{0}字节，超过整包{1}字节的60%",
                                                      planned->plan.fetchBytes, pack.AssetSize));
        if (!planned) {
            LogWholeArchive(pack.AssetName, planned.Error());
            total += pack.AssetSize + directoryRead;
            continue;
        }
        const EntryPlan& plan = planned->plan;
        Platform::Log::Info(Platform::Format(
            "[GameEntry]: 资源{0}按条目更新：{1}个文件，{2}个请求，{3}字节（整包{4}字节），删除{5}个文件",
            pack.AssetName, static_cast<int64_t>(plan.files.size()), static_cast<int64_t>(plan.ranges.size()),
            static_cast<int64_t>(plan.fetchBytes), pack.AssetSize, static_cast<int64_t>(plan.deletes.size())));
        total += static_cast<int64_t>(plan.fetchBytes) + directoryRead;
        entryPacks += 1;
        entryPlans.emplace(pack.AssetName, std::move(*planned));
    }
    Platform::RunRecord::Set("plan", "", "bytes_to_download", total);
    Platform::RunRecord::Set("plan", "", "whole_archive_bytes", wholeBytes);
    Platform::RunRecord::Set("plan", "", "entry_level_packs", entryPacks);
    co_return total;
}

Platform::RoutineOf<Platform::Result<EntryLevelStage::PackEntryPlan>> EntryLevelStage::ReadEntryPlan_IE(
    AssetHotUpdateData pack, PackAddresses addresses, AssetHotUpdateData installedPack,
    std::optional<std::vector<StatementEntry>> listed) {
    if (pack.AssetSize <= 0) co_return Platform::Fail("AssetSize " + std::to_string(pack.AssetSize));
    const uint64_t archiveSize = static_cast<uint64_t>(pack.AssetSize);
    std::string why;
    for (const std::string& url : addresses.Distinct()) {
        // The end record and the longest comment; usually the directory too.
        const uint64_t tailLength = std::min<uint64_t>(archiveSize, CentralDirectory::EndSearchBytes);
        RangeFetchArgs tailArgs(url, 1, archiveSize);
        tailArgs.Ranges = {ByteRange{archiveSize - tailLength, archiveSize - 1}};
        Platform::RoutineOf<Platform::Result<RangeFetchArgs::Fetched>> tailFetch = FetchRanges_IE(tailArgs);
        Platform::Result<RangeFetchArgs::Fetched> tail = co_await tailFetch;
        if (!tail) {
            why = url + ": " + tail.Error();
            continue;
        }
        PackEntryPlan made;
        made.url = url;
        made.validator = tail->validator;
        made.tailOffset = archiveSize - tailLength;
        made.tail = std::move(tail->bytes.front());
        Platform::Result<CentralDirectoryEnd> end = CentralDirectory::FindEnd(made.tail, archiveSize);
        // The archive itself is at fault, not the address.
        if (!end) co_return Platform::Fail(url + ": " + end.Error());
        if (end->offset < made.tailOffset) {
            // The directory begins before the bytes read: read the rest.
            RangeFetchArgs restArgs(url, 1, archiveSize);
            restArgs.Ranges = {ByteRange{end->offset, made.tailOffset - 1}};
            restArgs.Validator = made.validator;
            Platform::RoutineOf<Platform::Result<RangeFetchArgs::Fetched>> restFetch = FetchRanges_IE(restArgs);
            Platform::Result<RangeFetchArgs::Fetched> rest = co_await restFetch;
            if (!rest) co_return Platform::Fail(url + ": " + rest.Error());
            std::vector<uint8_t> bytes = std::move(rest->bytes.front());
            bytes.insert(bytes.end(), made.tail.begin(), made.tail.end());
            made.tail = std::move(bytes);
            made.tailOffset = end->offset;
        }
        std::span<const uint8_t> directoryBytes(made.tail.data() + (end->offset - made.tailOffset), end->size);
        Platform::Result<CentralDirectory> directory = CentralDirectory::Read(directoryBytes, *end);
        if (!directory) co_return Platform::Fail(url + ": " + directory.Error());
        // Which files the device holds is read from the disk (and hashed
        // for changed files of the right size) on a worker. Shared with it:
        // the worker may outlive this routine.
        struct Planning {
            std::atomic<bool> done{false};
            std::optional<Platform::Result<EntryPlan>> result;
            std::optional<std::vector<StatedEntry>> stated;
        };
        auto planning = std::make_shared<Planning>();
        Platform::WorkerPool::Shared().Queue([planning, directory = std::move(*directory), pack, installedPack,
                                              packFolder = PersistentPath(pack.AssetName), listed = std::move(listed)] {
            planning->result = PlanOnWorker(directory, pack, installedPack, packFolder, listed, planning->stated);
            planning->done.store(true);
        });
        Platform::WaitUntil planDone{[planning] { return planning->done.load(); }};
        co_await planDone;
        Platform::Result<EntryPlan>& result = *planning->result;
        if (!result) co_return Platform::Fail(url + ": " + result.Error());
        made.plan = std::move(*result);
        made.stated = std::move(planning->stated);
        co_return std::move(made);
    }
    co_return Platform::Fail(why);
}

}  // namespace Framework::Inner
