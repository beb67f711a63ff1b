/*
 * Serves file and package addresses as if they were web transfers, filling the same request state.
 * LocalReader queues requests for a single thread, which runs ReadLocal on them one after another.
 * ReadLocal picks the file or the package entry; Begin then sets the status and length, Pump reads
 * pieces and Deliver passes them to the request's receiver or body, and End records the outcome.
 * The response fields are changed under state.mutex and the receiver is fed under sinkMutex; where
 * both are needed, sinkMutex is taken first.
 */
#include "platform/engine/web/LocalRead.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "platform/engine/web/WebRequestState.h"
#include "platform/os/fs/FileReader.h"
#include "platform/os/zip/ZipReader.h"

namespace Platform {

namespace {

constexpr std::string_view FilePrefix = "file://";
constexpr std::string_view JarPrefix = "jar:file://";
constexpr size_t ChunkBytes = 1 << 20;

// Stopped means the request was already finished elsewhere, so nobody may end it again; after
// Refused, Pump still has to end it.
enum class ChunkOutcome { Taken, Stopped, Refused };

// Hands one piece of the content to the request, as a transfer would.
ChunkOutcome Deliver(WebRequestState& state, const uint8_t* data, size_t length) {
    if (state.receiver) {
        for (;;) {
            WebPieceAnswer answer;
            {
                std::lock_guard sinkLock(state.sinkMutex);
                // Asked again at each try, under the lock, so a request that ended during the wait
                // for room gets no further piece.
                if (state.done.load()) return ChunkOutcome::Stopped;
                if (!state.receiverBegun) {
                    // Set before the call, so that the receiver is begun once even if it refuses.
                    state.receiverBegun = true;
                    std::vector<std::pair<std::string, std::string>> headers;
                    {
                        std::lock_guard lock(state.mutex);
                        headers = state.responseHeaders;
                    }
                    if (!state.receiver->Begin(200, headers)) return ChunkOutcome::Refused;
                }
                // After Full the same piece is offered again from its first byte, so a receiver
                // must answer Full only when it kept none of it.
                answer = state.receiver->Take(std::span<const uint8_t>(data, length));
            }
            if (answer == WebPieceAnswer::Refused) return ChunkOutcome::Refused;
            if (answer == WebPieceAnswer::Taken) break;
            // Full: a local read has no one else to serve; wait for room.
            while (!state.done.load() && !state.receiver->HasRoom())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::lock_guard lock(state.mutex);
        state.received += length;
        return ChunkOutcome::Taken;
    }
    std::lock_guard lock(state.mutex);
    // Checked under the same lock as the append, so no finish made under that lock can fall
    // between the two.
    if (state.done.load()) return ChunkOutcome::Stopped;
    state.body.insert(state.body.end(), data, data + length);
    state.received += length;
    return ChunkOutcome::Taken;
}

void Begin(WebRequestState& state, int64_t length) {
    std::lock_guard lock(state.mutex);
    state.status = 200;
    state.statusLine = "200 OK";
    state.expected = length;
    state.responseHeaders.emplace_back("Content-Length", std::to_string(length));
    if (!state.receiver && state.method != WebMethod::Head && length > 0) {
        // Reserving only saves copying. If it fails, the body grows piece by piece instead.
        try {
            state.body.reserve(static_cast<size_t>(length));
        } catch (...) {}
    }
}

void End(WebRequestState& state, WebResult how, std::string error) {
    std::lock_guard lock(state.mutex);
    if (how != WebResult::Success) {
        // A source that could not be reached has status 0, like a failed connection. A read that
        // breaks off midway keeps the 200 set by Begin, but loses its headers.
        state.status = how == WebResult::ConnectionError ? 0 : state.status;
        state.responseHeaders.clear();
    }
    state.FinishLocked(how, std::move(error));
}

// Reads from a source function until it returns 0 or fails (-1).
template <typename ReadFn>
void Pump(WebRequestState& state, ReadFn read) {
    // A HEAD request needs just the length, which Begin has recorded, so nothing is read.
    if (state.method == WebMethod::Head) return End(state, WebResult::Success, "");
    // One buffer serves all pieces: a file of 2.5 MiB comes as 1, 1 and 0.5 MiB, and the next read
    // returns 0 and ends it.
    std::vector<uint8_t> chunk(ChunkBytes);
    for (;;) {
        int64_t count = read(chunk.data(), chunk.size());
        if (count < 0) return End(state, WebResult::DataError, "Cannot read " + state.url);
        if (count == 0) return End(state, WebResult::Success, "");
        switch (Deliver(state, chunk.data(), static_cast<size_t>(count))) {
            case ChunkOutcome::Taken: break;
            case ChunkOutcome::Stopped: return;
            case ChunkOutcome::Refused: return End(state, WebResult::DataError, "The body could not be taken in");
        }
    }
}

void ReadFile(WebRequestState& state, const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return End(state, WebResult::ConnectionError, "Cannot open file " + path);
    if (std::fseek(file.get(), 0, SEEK_END) != 0) return End(state, WebResult::DataError, "Cannot read " + path);
    long length = std::ftell(file.get());
    // Without going back, the first read would meet the end of the file and the request would
    // succeed with no content.
    std::fseek(file.get(), 0, SEEK_SET);
    if (length < 0) return End(state, WebResult::ConnectionError, "Cannot open file " + path);
    Begin(state, length);
    Pump(state, [&](uint8_t* buffer, size_t size) -> int64_t {
        size_t count = std::fread(buffer, 1, size, file.get());
        // fread gives 0 both at the end and on an error; only ferror tells them apart.
        if (count == 0 && std::ferror(file.get())) return -1;
        return static_cast<int64_t>(count);
    });
}

void ReadPackageEntry(WebRequestState& state, const std::string& package, const std::string& entry) {
    // Opened here first, so that a missing package tells from a damaged one.
    Result<FileSystem::FileReader> opened = FileSystem::FileReader::Open(package);
    if (!opened) return End(state, WebResult::ConnectionError, "Cannot open package " + package);
    Result<std::unique_ptr<ZipReader>> archive = ZipReader::OpenFile(std::move(*opened));
    if (!archive) return End(state, WebResult::DataError, "Cannot read package " + package);
    // A missing entry counts as a failed connection, like a missing package, while a damaged one
    // is a data error.
    std::optional<uint64_t> index = (*archive)->Find(entry);
    if (!index) return End(state, WebResult::ConnectionError, "No entry " + entry + " in package " + package);
    Result<ZipEntryInfo> info = (*archive)->Entry(*index);
    if (!info) return End(state, WebResult::DataError, "Cannot read entry " + entry);
    Result<std::unique_ptr<ZipEntryStream>> file = (*archive)->OpenEntry(*index);
    if (!file) return End(state, WebResult::DataError, "Cannot read entry " + entry);
    Begin(state, static_cast<int64_t>(info->entry.size));
    Pump(state, [&](uint8_t* buffer, size_t length) -> int64_t {
        Result<size_t> got = (*file)->Read(buffer, length);
        return got ? static_cast<int64_t>(*got) : -1;
    });
}

}  // namespace

bool IsLocalAddress(std::string_view url) { return url.starts_with(FilePrefix) || url.starts_with(JarPrefix); }

// The address must have passed IsLocalAddress: whatever lacks the package prefix has the length of
// the file prefix cut off without a check.
void ReadLocal(WebRequestState& state) {
    std::string_view url = state.url;
    if (state.done.load()) return;
    if (url.starts_with(JarPrefix)) {
        url.remove_prefix(JarPrefix.size());
        auto bang = url.find("!/");
        if (bang == std::string_view::npos || bang == 0)
            return End(state, WebResult::ConnectionError, "Not a package address: " + state.url);
        return ReadPackageEntry(state, std::string(url.substr(0, bang)), std::string(url.substr(bang + 2)));
    }
    url.remove_prefix(FilePrefix.size());
    // file:///path: the host part is empty or "localhost".
    if (url.starts_with("localhost/")) url.remove_prefix(std::string_view("localhost").size());
    if (!url.starts_with("/")) return End(state, WebResult::ConnectionError, "Not a local file address: " + state.url);
    return ReadFile(state, std::string(url));
}

LocalReader::~LocalReader() { Stop(); }

void LocalReader::Submit(std::shared_ptr<WebRequestState> state, std::function<void()> done) {
    std::lock_guard lock(mutex);
    // The thread starts with the first request, so a reader that is never used costs none.
    if (!thread.joinable() && !stopping) thread = std::thread([this] { Run(); });
    queue.push_back({std::move(state), std::move(done)});
    wake.notify_one();
}

void LocalReader::Stop() {
    {
        std::lock_guard lock(mutex);
        // Set under the mutex, or Run could test it just before the change and then sleep through
        // the wake-up.
        stopping = true;
    }
    wake.notify_one();
    // Waits for the read in progress. A done callback running on the reader's thread must
    // therefore not call Stop, as the thread would join itself.
    if (thread.joinable()) thread.join();
    // Anything still queued never started: it ends with the network.
    std::deque<Item> left;
    {
        std::lock_guard lock(mutex);
        // Taken out first, so that the callbacks below run without the mutex and may call Submit.
        left.swap(queue);
    }
    for (Item& item : left) {
        {
            std::lock_guard stateLock(item.state->mutex);
            item.state->FinishLocked(WebResult::ConnectionError, "The network has shut down");
        }
        if (item.done) item.done();
    }
}

void LocalReader::Run() {
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return stopping || !queue.empty(); });
        // Stopping goes before queued work; Stop finishes what is left.
        if (stopping) return;
        Item item = std::move(queue.front());
        queue.pop_front();
        // Reading and the callback run unlocked, so Submit never waits for a file.
        lock.unlock();
        ReadLocal(*item.state);
        if (item.done) item.done();
        // Lets go of the request and its callback now, outside the lock, rather than holding them
        // until the next one arrives.
        item = {};
        lock.lock();
    }
}

}  // namespace Platform
