/*
 * Reads and compresses the file entries of several zip archives on worker threads while the
 * calling thread writes them out one after another. The file entries of all archives form one
 * numbered task list, and a task's number also names the slot where a worker leaves the prepared
 * entry or its failure. The writer takes the slots in number order and then gives back each
 * entry's share of the memory budget, which lets workers claim more. The first failure it meets
 * ends the writing, and the workers are stopped and joined before the result is returned.
 */
#include "ArchiveWriter.h"

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

namespace LauncherPack {

namespace {

using Platform::PreparedZipFile;
using Platform::Result;
using Platform::Status;

// Accepts only a file of exactly the planned size: a shorter one fails on gcount, a longer one on
// the peek, and one that cannot be opened leaves the stream failed. An empty file passes, since
// zero bytes are read and the peek finds the end.
Result<std::vector<uint8_t>> ReadWholeFile(const std::filesystem::path& path, uint64_t size) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes(size);
    if (in) in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    // One byte more than listed means the file grew since it was listed.
    if (!in || static_cast<uint64_t>(in.gcount()) != size || in.peek() != std::ifstream::traits_type::eof())
        return Platform::Fail("cannot read " + path.string() + " (or it changed while the release was built)");
    return bytes;
}

// The file entries of all archives, in writing order; workers claim them in
// that order and prepare them, the calling thread takes them in that order
// and writes them.
class Pipeline {
public:
    // Keeps references, so the archives and settings must outlive the pipeline. Folders get no
    // task: archives holding (folder, a, b) and (c) give the tasks (0,1), (0,2), (1,0). WriteAll
    // must skip the same entries, or its counter would point at the wrong slots.
    Pipeline(const std::vector<PlannedArchive>& archives, const ArchiveWriting& how) : archives(archives), how(how) {
        for (std::size_t a = 0; a < archives.size(); ++a)
            for (std::size_t e = 0; e < archives[a].entries.size(); ++e)
                if (!archives[a].entries[e].IsFolder()) tasks.push_back({a, e});
        slots.resize(tasks.size());
    }

    Status Run() {
        std::vector<std::thread> workers;
        // At least one thread, but no more than there are tasks: 8 jobs with 3 tasks give 3
        // threads, 0 jobs give 1. With no tasks the single worker returns at once.
        const std::size_t count = std::min<std::size_t>(std::max(1u, how.jobs), std::max<std::size_t>(tasks.size(), 1));
        for (std::size_t i = 0; i < count; ++i) workers.emplace_back([this] { Work(); });
        Status result = WriteAll();
        {
            // Set under the mutex so that a worker about to sleep cannot miss it. After a failed
            // write, workers still waiting for room would otherwise never wake and the join would
            // hang.
            std::lock_guard lock(mutex);
            stop = true;
        }
        room.notify_all();
        for (std::thread& worker : workers) worker.join();
        return result;
    }

private:
    struct Task {
        std::size_t archive;
        std::size_t entry;
    };

    // Must return the same number each time for a task: Work adds it, Release subtracts it, and
    // held has to come back to exactly 0. A 1 MiB file counts as 2 * 1048576 + 4096 = 2101248
    // bytes.
    uint64_t Cost(const Task& task) const {
        const PlannedEntry& entry = archives[task.archive].entries[task.entry];
        // The content and its prepared form, about as large again.
        return 2 * (entry.source.empty() ? entry.content.size() : entry.size) + 4096;
    }

    Result<PreparedZipFile> Prepare(const Task& task) const {
        const PlannedArchive& archive = archives[task.archive];
        const PlannedEntry& planned = archive.entries[task.entry];
        Platform::ZipEntry entry{planned.name, archive.entryTime, planned.size};
        if (planned.source.empty()) {
            std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(planned.content.data()),
                                           planned.content.size());
            return Platform::ZipWriter::Prepare(entry, bytes, archive.encoding);
        }
        Result<std::vector<uint8_t>> content = ReadWholeFile(planned.source, planned.size);
        if (!content) return content.GetFailure();
        return Platform::ZipWriter::Prepare(entry, *content, archive.encoding);
    }

    // The lock covers claiming and storing only, so entries are compressed side by side. Tasks
    // must be claimed in list order: if later ones could use up the budget first, the writer would
    // wait for an earlier task that no worker may take.
    void Work() {
        for (;;) {
            std::size_t claimed = 0;
            {
                std::unique_lock lock(mutex);
                // Nothing held means the writer waits for this very task:
                // it is taken whatever its size.
                room.wait(lock, [&] {
                    return stop || next == tasks.size() || held == 0 || held + Cost(tasks[next]) <= how.memoryBound;
                });
                if (stop || next == tasks.size()) return;
                claimed = next++;
                held += Cost(tasks[claimed]);
            }
            Result<PreparedZipFile> prepared = PrepareCaught(tasks[claimed]);
            {
                std::lock_guard lock(mutex);
                slots[claimed] = std::move(prepared);
            }
            ready.notify_all();
        }
    }

    // A worker hands every failure to the writer, a lack of memory included.
    Result<PreparedZipFile> PrepareCaught(const Task& task) const {
        // An exception leaving a thread's function would end the process, and a slot left empty
        // would keep Take waiting forever.
        try {
            return Prepare(task);
        } catch (const std::exception& e) {
            return Platform::Fail(archives[task.archive].entries[task.entry].name + ": " + e.what());
        }
    }

    Result<PreparedZipFile> Take(std::size_t index) {
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return slots[index].has_value(); });
        Result<PreparedZipFile> prepared = std::move(*slots[index]);
        slots[index].reset();
        return prepared;
    }

    void Release(std::size_t index) {
        {
            std::lock_guard lock(mutex);
            held -= Cost(tasks[index]);
        }
        room.notify_all();
    }

    Status WriteAll() {
        uint64_t total = 0, done = 0;
        for (const PlannedArchive& archive : archives)
            for (const PlannedEntry& entry : archive.entries) total += entry.size;
        if (how.progress) how.progress->Start(total);
        std::size_t taken = 0;
        for (const PlannedArchive& archive : archives) {
            auto created = Platform::ZipWriter::Create(archive.path.string(), archive.encoding.level);
            if (!created) return created.GetFailure();
            Platform::ZipWriter& writer = **created;
            writer.SetPassword(archive.encoding.password);
            writer.SetUtcTimes(archive.encoding.utcTimes);
            const std::string where = archive.path.string() + ": ";
            for (const PlannedEntry& entry : archive.entries) {
                if (entry.IsFolder()) {
                    if (Status put = writer.PutDirectory({entry.name, archive.entryTime, 0}); !put)
                        return Platform::Fail(where + put.Error(), put.SystemError());
                    continue;
                }
                Result<PreparedZipFile> prepared = Take(taken);
                // A worker's failure surfaces here, at its entry's turn, so the one reported does
                // not depend on which thread finished first.
                Status put = prepared ? writer.PutPrepared(*prepared) : Status(prepared.GetFailure());
                // The share is given back only after the write, and after a failed one too. The
                // counter runs on across archives, as the task numbers do.
                Release(taken++);
                if (!put) return Platform::Fail(where + put.Error(), put.SystemError());
                done += entry.size;
                if (how.progress) how.progress->Advance(done, archive.path.filename().string());
            }
            if (Status finished = writer.Finish(); !finished) return finished;
        }
        if (how.progress) how.progress->Finish();
        return {};
    }

    const std::vector<PlannedArchive>& archives;
    const ArchiveWriting& how;
    std::vector<Task> tasks;

    // Guards next, held, stop and slots, which the workers and the writer
    // share; tasks and the archives are read-only while the pipeline runs.
    std::mutex mutex;
    // A slot was filled.
    std::condition_variable ready;
    // Memory was released, or the run stops.
    std::condition_variable room;
    std::size_t next = 0;
    uint64_t held = 0;
    bool stop = false;
    std::vector<std::optional<Result<PreparedZipFile>>> slots;
};

}  // namespace

Status WriteArchives(const std::vector<PlannedArchive>& archives, const ArchiveWriting& how) {
    Pipeline pipeline(archives, how);
    return pipeline.Run();
}

}  // namespace LauncherPack
