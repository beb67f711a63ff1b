#include "platform/engine/web/LocalRead.h"

#include <zip.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <memory>
#include <span>
#include <vector>

#include "platform/engine/web/WebRequestState.h"

namespace Platform {

namespace {

constexpr std::string_view FilePrefix = "file://";
constexpr std::string_view JarPrefix = "jar:file://";
constexpr size_t ChunkBytes = 1 << 20;

enum class ChunkOutcome { Taken, Stopped, Refused };

// Hands one piece of the content to the request, as a transfer would.
ChunkOutcome Deliver(WebRequestState& state, const uint8_t* data, size_t length) {
    if (state.receiver) {
        for (;;) {
            WebPieceAnswer answer;
            {
                std::lock_guard sinkLock(state.sinkMutex);
                if (state.done.load()) return ChunkOutcome::Stopped;
                if (!state.receiverBegun) {
                    state.receiverBegun = true;
                    std::vector<std::pair<std::string, std::string>> headers;
                    {
                        std::lock_guard lock(state.mutex);
                        headers = state.responseHeaders;
                    }
                    if (!state.receiver->Begin(200, headers)) return ChunkOutcome::Refused;
                }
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
        try {
            state.body.reserve(static_cast<size_t>(length));
        } catch (...) {
        }
    }
}

void End(WebRequestState& state, WebResult how, std::string error) {
    std::lock_guard lock(state.mutex);
    if (how != WebResult::Success) {
        state.status = how == WebResult::ConnectionError ? 0 : state.status;
        state.responseHeaders.clear();
    }
    state.FinishLocked(how, std::move(error));
}

// Reads from a source function until it returns 0 or fails (-1).
template <typename ReadFn>
void Pump(WebRequestState& state, ReadFn read) {
    if (state.method == WebMethod::Head) return End(state, WebResult::Success, "");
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
    std::fseek(file.get(), 0, SEEK_SET);
    if (length < 0) return End(state, WebResult::ConnectionError, "Cannot open file " + path);
    Begin(state, length);
    Pump(state, [&](uint8_t* buffer, size_t size) -> int64_t {
        size_t count = std::fread(buffer, 1, size, file.get());
        if (count == 0 && std::ferror(file.get())) return -1;
        return static_cast<int64_t>(count);
    });
}

void ReadPackageEntry(WebRequestState& state, const std::string& package, const std::string& entry) {
    int errorCode = 0;
    std::unique_ptr<zip_t, void (*)(zip_t*)> archive(zip_open(package.c_str(), ZIP_RDONLY, &errorCode),
                                                     &zip_discard);
    if (!archive) {
        if (errorCode == ZIP_ER_NOENT || errorCode == ZIP_ER_OPEN)
            return End(state, WebResult::ConnectionError, "Cannot open package " + package);
        return End(state, WebResult::DataError, "Cannot read package " + package);
    }
    zip_int64_t index = zip_name_locate(archive.get(), entry.c_str(), 0);
    if (index < 0) return End(state, WebResult::ConnectionError, "No entry " + entry + " in package " + package);
    zip_stat_t info;
    zip_stat_init(&info);
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(index), 0, &info) != 0 ||
        !(info.valid & ZIP_STAT_SIZE))
        return End(state, WebResult::DataError, "Cannot read entry " + entry);
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(
        zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(index), 0), &zip_fclose);
    if (!file) return End(state, WebResult::DataError, "Cannot read entry " + entry);
    Begin(state, static_cast<int64_t>(info.size));
    Pump(state, [&](uint8_t* buffer, size_t size) -> int64_t { return zip_fread(file.get(), buffer, size); });
}

}  // namespace

bool IsLocalAddress(std::string_view url) { return url.starts_with(FilePrefix) || url.starts_with(JarPrefix); }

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

}  // namespace Platform
