#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/threading/WorkerPool.h"

namespace Framework::Inner {

// What verification learns about one file.
struct FileDigest {
    bool exists = false;
    // 32 lowercase hexadecimal characters; empty when the file could not be
    // read (error says why).
    std::string digest;
    std::string error;
};

// The MD5 digests of a list of files, computed ahead of their turn on the
// worker pool, so that verification checks its files without hashing them
// on the main thread: one a frame, or as many as a frame's budget allows.
// The files are hashed in list order by all the pool's workers but one (one
// at least), each going on to the next file when it is done: a processor
// stays free for the main thread, so its frames start on time while the
// workers hash. A digest is a few dozen bytes, kept until it is taken.
//
// Belongs to the main thread. The jobs share their state through a
// shared_ptr, so destroying this object is safe while some still run: what
// is queued and not yet started is skipped, what runs finishes on its own.
class DigestsAhead {
public:
    // Starts the jobs.
    DigestsAhead(std::vector<std::string> paths, Platform::WorkerPool& pool);
    ~DigestsAhead();
    DigestsAhead(const DigestsAhead&) = delete;
    DigestsAhead& operator=(const DigestsAhead&) = delete;

    // The result of the file at index once its job has run, waiting for it
    // until the deadline at most; none when it is not ready by then. A
    // deadline already passed does not wait at all, not even for the lock
    // a worker holds. Files must be taken in increasing index order.
    std::optional<FileDigest> Take(std::size_t index, std::chrono::steady_clock::time_point deadline);
    // Files before index are not wanted any more: they are not hashed, and
    // their digests are dropped.
    void SkipTo(std::size_t index);
    // Whether the files from first on are these paths.
    bool Lists(std::size_t first, const std::vector<std::string>& paths) const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared;
};

// How long a frame that checks one file waits for its digest: at a target
// frame rate not at all, a digest not ready yet waits for the next frame,
// so a frame stays within its length while the workers catch up (a thread
// that blocks even for a fraction of a millisecond may wake milliseconds
// late where the processors idle). An engine without a target frame rate
// keeps no frame length: it waits for the digest, a second at most.
std::chrono::microseconds OneFileWait(int targetFrameRate);

}  // namespace Framework::Inner
