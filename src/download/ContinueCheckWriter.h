#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "download/ContinueCheckFile.h"
#include "platform/base/Result.h"
#include "platform/engine/web/WebRequest.h"
#include "platform/os/crypto/Sha256.h"

namespace Framework::Inner {

// Streams one attempt's GET body into the continue-check file as it arrives.
//
// The network thread hands pieces to Take, which only copies them into a
// bounded queue; the attempt's own writer thread appends them to the file.
// So no disk write runs on the network thread, no other transfer waits for
// this file's writes, and the main thread's frames never wait for the disk
// either. When the queue is full the transfer pauses (WebPieceAnswer::Full)
// until the writer has caught up, so memory stays flat whatever the disk's
// speed. Bytes reach the file within moments of arriving: a process killed
// at any time keeps everything the writer wrote.
//
// The partial file stays a prefix of the remote file:
//   - Begin takes only a 206 whose Content-Range starts at the file's length
//     (and names the total, or "*"), or a 200 when the file is empty;
//   - the body of an error answer never reaches a receiver (the request
//     keeps it);
//   - nothing is written past the total: a body that runs past it is cut at
//     once and the transfer refused;
//   - a disk write that fails stops the writing; the transfer is refused.
//
// Threads: Begin, Take and HasRoom on the network thread; the rest on the
// main thread. The file must outlive the writer; Finish must be called after
// the transfer has stopped (done, aborted or released) and before the file
// is closed. After Finish nothing more is written.
class ContinueCheckWriter : public Platform::WebBodyReceiver {
public:
    // Why the writer refused the transfer.
    enum class Refusal {
        None,
        NotThisFile,  // the answer does not start at the file's end
        PastTotal,    // the body ran past the total length
        Disk,         // a write failed
    };

    // Queue size at which the transfer pauses.
    static constexpr size_t QueueBytes = 16u << 20;

    // With a digest, every block written is fed to it in file order, on the
    // writer thread; the digest must outlive the writer and is the writer's
    // alone until Finish has returned.
    ContinueCheckWriter(ContinueCheckFile& file, int64_t offset, int64_t total, Platform::Sha256* digest = nullptr);
    ~ContinueCheckWriter() override;
    ContinueCheckWriter(const ContinueCheckWriter&) = delete;
    ContinueCheckWriter& operator=(const ContinueCheckWriter&) = delete;

    bool Begin(long status, const std::vector<std::pair<std::string, std::string>>& headers) override;
    Platform::WebPieceAnswer Take(std::span<const uint8_t> piece) override;
    bool HasRoom() const override;

    // Writes what is still queued and ends the writer thread. The failure of
    // a write, if one failed (with its errno).
    Platform::Status Finish();

    // Bytes this attempt wrote to the file (final after Finish).
    int64_t Written() const;
    Refusal WhyRefused() const;
    // The answer's status and what was wrong with it, for the log.
    std::string RefusalText() const;

private:
    void Run();

    // Set at construction, then read by every thread; the file and the digest
    // are written by the writer thread alone.
    ContinueCheckFile& file;
    const int64_t offset;
    const int64_t total;
    Platform::Sha256* const digest;

    // Guards every field below it but the thread: the network thread queues
    // and refuses, the writer thread writes and counts, the main thread reads
    // the counts and the refusal. wake is signalled under it.
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::vector<uint8_t>> queue;
    size_t queued = 0;
    // Bytes taken from the network (queued or written).
    int64_t taken = 0;
    int64_t written = 0;
    bool closing = false;
    bool idle = false;  // the writer waits for bytes
    Refusal refusal = Refusal::None;
    std::string refusalText;
    Platform::Status writeStatus;
    // Started in the constructor, joined by Finish (main thread).
    std::thread thread;
};

}  // namespace Framework::Inner
