#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <optional>

#include "hot_update/HotUpdateConfig.h"
#include "hot_update/PackAddresses.h"
#include "platform/base/Result.h"

namespace Framework::Inner {

// What the stages of one hot update share: the queue of packs, their addresses, the attempts
// per pack, the disk's failure and the first write the data folder refused. The driver owns it; each stage holds a
// reference for the driver's life.
//
// Threads: the main thread reads and writes every field, except the atomic
// behind diskWriteError, which the unpacking workers store into.
struct UpdateRun {
    // Packs still to download, in order: planning fills it, the downloads
    // take from its front, verification puts damaged packs back.
    std::deque<AssetHotUpdateData> downloadingAssets;
    // Each pack's archive addresses, resolved once when the server's
    // configuration is planned; the downloads, whole and entry by entry,
    // take their pair from here.
    PackAddressBook addresses;
    // Attempts started per pack, whole and entry by entry; never reset.
    std::map<std::string, int32_t> fileDownloadRetryTime;
    // The errno of a disk write that failed in the current download run (a
    // download or an unpacking); 0 while none. Shared with the workers,
    // which may outlive the routine that started them; each download run
    // makes a new one.
    std::shared_ptr<std::atomic<int>> diskWriteError = std::make_shared<std::atomic<int>>(0);
    // The first write the data folder refused for good outside the download
    // run (see IsDiskWriteError); none while none.
    std::optional<Platform::Failure> refusedWrite;
    // With a staged install, every pack this run downloads is built in its
    // stage ("Staging/" + AssetName) and the installed folders are only
    // read; the packs that have a stage in this run.
    bool staged = false;
    std::set<std::string> stagedPacks;

    // Where the pack's files are read and written in this run: its stage
    // when it has one, else its installed folder.
    std::string PackFolder(const std::string& assetName) const;

    // Keeps the status's failure as refusedWrite when it is a refused write,
    // unless one that stops at once is kept already (it outranks one for
    // want of space); says whether it was one.
    bool NoteRefusedWrite(const Platform::Status& status);
};

// A write refused before the download for want of space (a full disk or
// quota) is recorded and the launch goes on to the service and the plan;
// the disk test then stops. Any other refusal (permissions, a read-only or
// failing disk) stops at once.
bool StopsAtOnce(const std::optional<Platform::Failure>& refused);

}  // namespace Framework::Inner
