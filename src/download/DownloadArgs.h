#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/engine/web/WebRequest.h"

namespace Platform {
class AssetBundleRequest;
}  // namespace Platform

namespace Framework::Inner {

// Base of the argument records of download jobs: where the data lives and how
// many attempts one run of the job may begin.
struct DownloadArgs {
    DownloadArgs(std::string url, int32_t maxReqestTime) : Url(std::move(url)), MaxReqestTime(maxReqestTime) {}
    virtual ~DownloadArgs() = default;

    // Any address the engine's web request accepts: http(s)://, file:/// and
    // jar:file://PACKAGE!/PATH.
    std::string Url;
    // Attempts allowed in one run.
    int32_t MaxReqestTime = 1;
};

// Arguments of a resumable archive download. The handlers are set after
// construction; an empty one is skipped. Both are called on the main thread,
// once, after the job has left the manager's list.
struct ZipDownloadArgs : DownloadArgs {
    ZipDownloadArgs(std::string url, int32_t maxReqestTime, std::string continueCheckFilePath)
        : DownloadArgs(std::move(url), maxReqestTime), ContinueCheckFilePath(std::move(continueCheckFilePath)) {}

    // The partial download: always a prefix of the remote file. Its folder
    // must exist; the job creates the file but never deletes it.
    std::string ContinueCheckFilePath;
    // Receives the whole remote file, read back from the completed
    // continue-check file into memory.
    std::function<void(std::vector<uint8_t> data)> SuccessHandler;
    // Receives the failure text and whether the continue-check file is
    // unusable and should be deleted (true) or can be resumed later (false).
    std::function<void(const std::string& error, bool deleteFile)> FailHandler;

    // When set, receives the path of the completed continue-check file in
    // place of SuccessHandler, which is then not called: the file is never
    // read into memory. The file is closed and unlocked, and stays on disk.
    std::function<void(const std::string& path)> CompletedFileHandler;
    // When set, receives a failure of the disk (see IsDiskWriteError) in
    // place of FailHandler: the partial file could not be written or made.
    // What reached the file stays a prefix.
    std::function<void(const Platform::Failure& failure)> DiskFailHandler;
    // What the remote file is, so that a partial file is resumed only against
    // the same one. When set, the job records it, with the validator the
    // server gave (ETag, else Last-Modified), beside the continue-check file
    // (ContinueCheckFilePath + ".source"), sends If-Range when resuming, and
    // empties a partial file whose record is missing or names another
    // source or validator. Empty: any partial file is resumed.
    std::string RemoteSource;

    // What the completed file must be, when known in advance (a signed
    // release states each archive's size and SHA-256, lowercase hex). The
    // digest is computed as the bytes are written, so it costs no second
    // pass over the file; a file that differs is never handed over: the
    // job ends with FailHandler(DamagedError, true).
    struct ExpectedFile {
        int64_t size = 0;
        std::string sha256;
    };
    std::optional<ExpectedFile> Expected;

    // A transfer that has received nothing for SilenceBeforeAfreshSeconds is
    // asked for afresh, on a new connection, from the partial file's end;
    // again after each such silence, while StallSeconds of silence in all
    // are not yet reached. A link that was cut for a while leaves the
    // server's TCP retransmitting ever more rarely, so the old connection may
    // stay silent long after the link is back, while a new one answers at
    // once. Only where the server takes ranges (it says "Accept-Ranges:
    // bytes" or answers a resume), or nothing has arrived yet. 0: never.
    int SilenceBeforeAfreshSeconds = 15;
    // Seconds without a byte after which the transfer fails, counted over
    // the old request and its fresh ones together, with the text of
    // Platform::WebRequest::StallError.
    int StallSeconds = Platform::WebRequest::DefaultStallSeconds;
};

// The bytes first..last of a remote file, both included.
struct ByteRange {
    uint64_t first = 0;
    uint64_t last = 0;
    uint64_t Length() const { return last - first + 1; }
    bool operator==(const ByteRange&) const = default;
};

// Arguments of a job that fetches ranges of one remote file with Range
// requests, one after another. The handlers are set after construction; an
// empty one is skipped. Exactly one is called, on the main thread, once,
// after the job has left the manager's list.
struct RangeFetchArgs : DownloadArgs {
    RangeFetchArgs(std::string url, int32_t maxReqestTime, uint64_t totalSize)
        : DownloadArgs(std::move(url), maxReqestTime), TotalSize(totalSize) {}

    // The ranges, fetched in this order. Each must lie within TotalSize.
    std::vector<ByteRange> Ranges;
    // The remote file's size: every answer's Content-Range must state it.
    uint64_t TotalSize = 0;
    // The validator the ranges must come from (see HttpFields::ValidatorOf),
    // sent as If-Range where it may be; each answer's own validator must
    // equal it. Empty: the first answer's validator is the one the later
    // answers must have.
    std::string Validator;
    // The file with holes the ranges are written into, each at its offset.
    // It must exist (the caller sizes it); the job opens it for the length
    // of one attempt and never creates, empties or deletes it. Empty: the
    // ranges' bytes are kept in memory and handed to SuccessHandler.
    std::string FilePath;

    struct Fetched {
        // The validator of the answers (see Validator).
        std::string validator;
        // Without FilePath: the bytes of each range, in Ranges' order.
        std::vector<std::vector<uint8_t>> bytes;
    };
    std::function<void(Fetched fetched)> SuccessHandler;
    // When set, told of each range once its bytes are written (or kept), on
    // the main thread, while the job runs.
    std::function<void(const ByteRange& range)> RangeDoneHandler;
    // Why the ranges could not be fetched: an answer that is not the range
    // asked (a 200 with the whole file, another range, another total, a
    // changed validator), a failed transfer, or a failure of the file, which
    // carries its errno (see IsDiskWriteError).
    std::function<void(const Platform::Failure& failure)> FailHandler;
};

// The errno values that mean the disk, not the network, failed a write:
// no space, an exhausted quota, an I/O error, a read-only file system, or
// a file or folder this user may not write (EACCES, EPERM). Retrying or
// downloading again cannot mend any of them.
bool IsDiskWriteError(int systemError);
// Of those, the ones that say the data folder cannot be written at all (its
// permissions, or a read-only file system), as opposed to a disk that is
// full or failing.
bool IsNotWritableError(int systemError);

// Arguments of a whole-file download. The finished request is handed to the
// handler by reference and stays valid for the length of the call: take the
// body with TakeBody (or copy what you need) inside it. Main thread, after the
// job has left the manager's list.
struct FileDownloadArgs : DownloadArgs {
    FileDownloadArgs(std::string url, int32_t maxReqestTime) : DownloadArgs(std::move(url), maxReqestTime) {}

    std::function<void(Platform::WebRequest& request)> SuccessHandler;
    std::function<void(Platform::WebRequest& request)> FailHandler;
};

// Arguments of an asset bundle download. The finished bundle request is
// handed over by reference for the length of the call; the bundle from
// GetContent() is shared and may be kept.
struct AssetBundleDownloadArgs : DownloadArgs {
    AssetBundleDownloadArgs(std::string url, int32_t maxReqestTime) : DownloadArgs(std::move(url), maxReqestTime) {}

    std::function<void(Platform::AssetBundleRequest& request)> SuccessHandler;
    std::function<void(Platform::AssetBundleRequest& request)> FailHandler;
};

}  // namespace Framework::Inner
