#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/base/Result.h"
#include "platform/os/threading/WorkerPool.h"
#include "platform/os/zip/ZipReader.h"

namespace Framework::Inner {

// The content of one entry, decoded ahead of its turn.
struct DecodedEntry {
    std::unique_ptr<uint8_t[]> bytes;
    // Bytes decoded, all of them on success; on failure what came before it.
    uint64_t length = 0;
    Platform::Status status;
    // The share of the process's budget these bytes hold, given back when
    // the entry goes.
    std::shared_ptr<void> budget;
};

// Decodes the file entries of one archive on the worker pool ahead of the
// extraction loop, which still writes every entry and calls every callback
// itself, in the archive's order, on its own thread.
//
// Decryption and inflate are a serial chain within one entry, so entries are
// decoded side by side. The extraction thread reads each entry's stored bytes
// (the reader belongs to it alone) and hands them to a job; a job that no
// worker has started when its entry's turn comes is run by the extraction
// thread itself, so an extraction never waits on a busy pool. Decoded bytes
// are held in memory until their turn: entries above a size limit are left to
// the extraction loop, which streams them, and all extractions of the
// process together hold at most a fixed budget of bytes ahead.
//
// Jobs are queued in groups. Whoever runs the first job of a group that
// starts (a worker, or the extraction thread at that entry's turn) takes the
// group's other jobs no one has started and decrypts their entries side by
// side (RawEntryDecoder::DecryptSideBySide), about three times the speed of
// one entry after another on one core; the budget's bytes stay the same.
//
// Belongs to the extraction thread. Destroying it cancels what is still
// ahead; jobs already running finish on their own and free their memory.
class DecodeAhead {
public:
    DecodeAhead(Platform::ZipReader& reader, Platform::WorkerPool& pool);
    ~DecodeAhead();
    DecodeAhead(const DecodeAhead&) = delete;
    DecodeAhead& operator=(const DecodeAhead&) = delete;

    // Starts jobs for entries after index, as far as the budget allows.
    void Fill(uint64_t index);
    // The decoded content of the entry at index, waiting for its job, or
    // null when the entry was not decoded ahead. Entries must be taken (or
    // dropped) in increasing index order.
    std::unique_ptr<DecodedEntry> Take(uint64_t index);
    // Gives up the entry's job, if it has one (a skipped entry).
    void Drop(uint64_t index);

    struct Job;

private:
    std::shared_ptr<Job> Pop(uint64_t index);
    // Links the forming group's jobs as partners and queues them.
    void QueueGroup();

    Platform::ZipReader& reader;
    Platform::WorkerPool& pool;
    Platform::RawEntryDecoder decoder;
    uint64_t count;
    // The next entry to consider for a job.
    uint64_t next = 0;
    std::deque<std::pair<uint64_t, std::shared_ptr<Job>>> ahead;
    // The newest jobs of ahead, not yet queued: a group still forming, from
    // the entry at formingFrom on.
    std::vector<std::shared_ptr<Job>> forming;
    uint64_t formingFrom = 0;
};

}  // namespace Framework::Inner
