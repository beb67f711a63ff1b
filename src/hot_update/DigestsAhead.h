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
// worker pool, a few files at a time, so that verification checks its files
// without hashing them on the main thread: one a frame, or as many as a
// frame's budget allows.
//
// Belongs to the main thread. The jobs share their results through a
// shared_ptr, so destroying this object is safe while some still run: what
// is queued and not yet started is skipped, what runs finishes on its own.
class DigestsAhead {
public:
    // Starts jobs for the first files. At most window files are ahead.
    DigestsAhead(std::vector<std::string> paths, Platform::WorkerPool& pool, std::size_t window);
    ~DigestsAhead();
    DigestsAhead(const DigestsAhead&) = delete;
    DigestsAhead& operator=(const DigestsAhead&) = delete;

    // The result of the file at index once its job has run, waiting for it
    // until the deadline at most; none when it is not ready by then. Files
    // must be taken in increasing index order; taking one starts the job of
    // a later file.
    std::optional<FileDigest> Take(std::size_t index, std::chrono::steady_clock::time_point deadline);

    struct Shared;

private:
    void Fill();

    std::vector<std::string> paths;
    Platform::WorkerPool& pool;
    std::size_t window;
    // The next file without a job.
    std::size_t next = 0;
    // The file after the last one taken.
    std::size_t taken = 0;
    std::shared_ptr<Shared> shared;
};

// How long a frame that checks one file waits for its digest: half a frame
// at the target frame rate, after which the file waits for the next frame,
// so a frame stays within its length while the workers catch up. An engine
// without a target frame rate keeps no frame length: it waits for the
// digest, a second at most.
std::chrono::microseconds OneFileWait(int targetFrameRate);

}  // namespace Framework::Inner
