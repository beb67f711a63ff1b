/*
 * Answers GET and HEAD requests for files under a root folder and spoils the answers on demand.
 * Mount routes a path prefix to Handle, which logs the request and copies the faults and the root
 * under the mutex, then works from those copies without the lock. A fixed fault status comes
 * first, then Resolve finds the file, ParseRange picks the bytes, and a content provider sends
 * them in pieces after Handle has returned. The providers therefore hold files and buffers through
 * shared pointers, and reach back to the service for Sleep and the stop flag.
 */
#include "CdnService.h"

#include <httplib.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

// Upper limit for one read and one write, and the size of the buffer each streaming answer
// allocates.
constexpr size_t PieceBytes = 256 * 1024;

struct ByteRange {
    uint64_t first = 0;
    uint64_t last = 0;  // inclusive
};

enum class RangeKind { None, Valid, Unsatisfiable };

// Accepts plain decimal digits that fill the whole text. An empty text, a sign, trailing
// characters as in "5x", or a number too large for 64 bits gives false.
bool ParseNumber(std::string_view text, uint64_t& value) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// One range of the form "bytes=A-B", "bytes=A-" or "bytes=-N". Anything else
// (several ranges, other units) is treated as no range: the whole file.
RangeKind ParseRange(const std::string& header, uint64_t size, ByteRange& range) {
    std::string_view text = header;
    if (!text.starts_with("bytes=")) return RangeKind::None;
    text.remove_prefix(6);
    if (text.find(',') != std::string_view::npos) return RangeKind::None;
    auto dash = text.find('-');
    if (dash == std::string_view::npos) return RangeKind::None;
    auto firstText = text.substr(0, dash);
    auto lastText = text.substr(dash + 1);
    uint64_t first = 0, last = 0;
    // "bytes=-N" asks for the last N bytes. With a size of 1000, "-300" gives 700 to 999, and
    // "-5000" is cut to the whole file, 0 to 999.
    if (firstText.empty()) {
        uint64_t suffix = 0;
        if (!ParseNumber(lastText, suffix)) return RangeKind::None;
        if (suffix == 0 || size == 0) return RangeKind::Unsatisfiable;
        range.first = suffix >= size ? 0 : size - suffix;
        range.last = size - 1;
        return RangeKind::Valid;
    }
    if (!ParseNumber(firstText, first)) return RangeKind::None;
    // An open end skips the order check below, so "bytes=1000-" on 1000 bytes reaches the size
    // check and counts as unsatisfiable, although its last byte of 999 lies before its first.
    if (lastText.empty()) {
        last = size == 0 ? 0 : size - 1;
    } else if (!ParseNumber(lastText, last) || last < first) {
        return RangeKind::None;
    }
    // Also catches an empty file, where even "bytes=0-" has no byte to give.
    if (first >= size) return RangeKind::Unsatisfiable;
    range.first = first;
    // An end past the file is cut, not refused: "bytes=900-5000" on 1000 bytes gives 900 to 999.
    range.last = std::min(last, size - 1);
    return RangeKind::Valid;
}

// Maps a request path below the prefix onto the root; empty when it would
// leave the root or names no regular file.
std::filesystem::path Resolve(const std::string& root, const std::string& requestPath, const std::string& prefix) {
    namespace fs = std::filesystem;
    if (root.empty() || !requestPath.starts_with(prefix)) return {};
    fs::path relative(requestPath.substr(prefix.size()));
    if (relative.empty()) return {};
    // Refuses ".." as a whole path component, so a file name such as "a..b" still passes.
    for (const auto& part : relative) {
        auto text = part.string();
        if (text == ".." || text.find('\\') != std::string::npos || text.find('\0') != std::string::npos) return {};
    }
    std::error_code error;
    fs::path base = fs::weakly_canonical(root, error);
    if (error) return {};
    // relative_path drops a leading slash, as left over from "//a.zip" under the prefix "/".
    // Joining an absolute path would replace the base instead of extending it. Canonicalising also
    // follows symbolic links, so the check below sees where a link really leads.
    fs::path full = fs::weakly_canonical(base / relative.relative_path(), error);
    if (error) return {};
    // Compares component by component, not as text: "/srv/cdn2/x" does not count as lying inside
    // "/srv/cdn". The path is accepted only if every component of the base was matched.
    auto [baseEnd, fullAt] = std::mismatch(base.begin(), base.end(), full.begin(), full.end());
    if (baseEnd != base.end()) return {};
    if (!fs::is_regular_file(full, error)) return {};
    return full;
}

}  // namespace

CdnService::CdnService(std::string root) : root(std::move(root)) {}

CdnService::~CdnService() { Stop(); }

void CdnService::SetRoot(std::string next) {
    std::lock_guard lock(mutex);
    root = std::move(next);
}

std::string CdnService::Root() const {
    std::lock_guard lock(mutex);
    return root;
}

void CdnService::SetFaults(Faults next) {
    std::lock_guard lock(mutex);
    faults = std::move(next);
}

CdnService::Faults CdnService::GetFaults() const {
    std::lock_guard lock(mutex);
    return faults;
}

void CdnService::Stop() {
    {
        // The flag changes under the mutex, so a waiter between its check and its wait cannot miss
        // the signal. Nothing sets it back to false.
        std::lock_guard lock(mutex);
        stopped = true;
    }
    stopSignal.notify_all();
}

std::vector<CdnService::RequestRecord> CdnService::Requests() const {
    std::lock_guard lock(mutex);
    return requests;
}

int CdnService::RequestCount() const {
    std::lock_guard lock(mutex);
    return static_cast<int>(requests.size());
}

bool CdnService::Stopped() const {
    std::lock_guard lock(mutex);
    return stopped;
}

bool CdnService::Sleep(double seconds) {
    // The wait releases the mutex, so other threads go on while this answer pauses. The caller
    // must not already hold the mutex. Zero seconds makes this a plain check of the stop flag.
    std::unique_lock lock(mutex);
    stopSignal.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stopped; });
    return !stopped;
}

bool CdnService::TakeBreak(int64_t& breakAfter) {
    std::lock_guard lock(mutex);
    if (faults.breakAfterBytes < 0 || faults.breakCount == 0) {
        breakAfter = -1;
        return false;
    }
    breakAfter = faults.breakAfterBytes;
    // With a breakCount of 2, the first call leaves 1, the second reaches 0 and switches the fault
    // off, and a third finds no break. A negative count is not lowered, so the fault stays on.
    // Checking and counting under one lock keeps parallel answers from sharing a turn.
    if (faults.breakCount > 0 && --faults.breakCount == 0) faults.breakAfterBytes = -1;
    return true;
}

void CdnService::Mount(httplib::Server& server, std::string prefix) {
    // Brings the prefix to the form Resolve relies on: "cdn" becomes "/cdn/". The closing slash
    // keeps "/cdnother" from matching.
    if (prefix.empty() || prefix.front() != '/') prefix.insert(prefix.begin(), '/');
    if (prefix.back() != '/') prefix.push_back('/');
    // httplib answers HEAD through the GET handlers.
    server.Get(prefix + ".*", [this, prefix](const httplib::Request& request, httplib::Response& response) {
        Handle(request, response, prefix);
    });
}

void CdnService::Handle(const httplib::Request& request, httplib::Response& response, const std::string& prefix) {
    // The service answers ranges itself (416, ignoring Range, breaking off);
    // httplib's own range handling must not slice the answer again.
    const_cast<httplib::Request&>(request).ranges.clear();

    // Clearing the parsed ranges leaves the header itself in place, so its text can still be read
    // here.
    std::string rangeHeader = request.get_header_value("Range");
    Faults now;
    std::string folder;
    {
        // One lock for the log entry and both copies: a SetFaults or SetRoot during this answer
        // affects only later ones. Logging comes before any fault or lookup, so failed requests
        // are counted too.
        std::lock_guard lock(mutex);
        requests.push_back({request.method, request.path, rangeHeader});
        now = faults;
        folder = root;
    }
    bool head = request.method == "HEAD";
    response.set_header("Accept-Ranges", "bytes");

    int faultStatus = head ? now.headStatus : now.getStatus;
    if (faultStatus > 0) {
        response.status = faultStatus;
        if (!head) response.set_content("status " + std::to_string(faultStatus), "text/plain");
        return;
    }

    auto path = Resolve(folder, request.path, prefix);
    if (path.empty()) {
        response.status = 404;
        response.set_content("not found", "text/plain");
        return;
    }
    std::error_code error;
    uint64_t size = std::filesystem::file_size(path, error);
    if (error) {
        response.status = 404;
        response.set_content("not found", "text/plain");
        return;
    }

    // Like nginx: the size and the modification time, in hex.
    std::string etag;
    {
        auto modified = std::filesystem::last_write_time(path, error);
        // If the time cannot be read, it counts as 0 and the tag rests on the size alone.
        auto ticks = error ? 0 : static_cast<long long>(modified.time_since_epoch().count());
        char text[64];
        std::snprintf(text, sizeof text, "\"%llx-%llx\"", static_cast<unsigned long long>(ticks),
                      static_cast<unsigned long long>(size));
        etag = text;
    }
    response.set_header("ETag", etag);

    // HEAD is done before any range handling, so it reports the size of the whole file even when a
    // Range header was sent.
    if (head) {
        response.status = 200;
        response.set_header("Content-Type", "application/octet-stream");
        if (!now.headContentLength) {
            response.set_header("Content-Length", std::to_string(size));
        } else if (!now.headContentLength->empty()) {
            response.set_header("Content-Length", *now.headContentLength);
        } else {
            // A chunked answer carries no Content-Length at all.
            response.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
                sink.done();
                return true;
            });
        }
        return;
    }

    // Starts as the whole file, which is what stays in force when no range applies. An empty file
    // has no last byte; its 0 to 0 is a placeholder that must not reach the length calculation,
    // hence the early return for size 0 below.
    ByteRange range{0, size == 0 ? 0 : size - 1};
    RangeKind kind = RangeKind::None;
    std::string ifRange = request.get_header_value("If-Range");
    // A plain text comparison, so an If-Range holding a date also fails to match and gets the
    // whole file.
    bool rangeStillValid = ifRange.empty() || ifRange == etag;
    if (!rangeHeader.empty() && !now.ignoreRange && rangeStillValid) kind = ParseRange(rangeHeader, size, range);
    // Applied before Content-Range is written, so header and body agree on the wrong start: 100 to
    // 199 with a shift of 5 becomes 105 to 199. The shift stops at the last byte, leaving at least
    // one byte to send.
    if (kind == RangeKind::Valid && now.rangeStartShift != 0) {
        range.first = std::min<uint64_t>(range.last, range.first + static_cast<uint64_t>(now.rangeStartShift));
    }
    if (kind == RangeKind::Unsatisfiable) {
        response.status = 416;
        response.set_header("Content-Range", "bytes */" + std::to_string(size));
        response.set_content("range not satisfiable", "text/plain");
        return;
    }
    if (kind == RangeKind::Valid) {
        response.status = 206;
        response.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) +
                                                 "/" + std::to_string(size));
    } else {
        response.status = 200;
    }
    if (size == 0) {
        response.set_content("", "application/octet-stream");
        return;
    }
    if (now.endlessBody) {
        auto endless = std::make_shared<std::ifstream>(path, std::ios::binary);
        auto piece = std::make_shared<std::vector<char>>(PieceBytes);
        uint64_t first = range.first;
        response.set_chunked_content_provider("application/octet-stream", [this, endless, piece, first, size, now](
                                                                              size_t offset, httplib::DataSink& sink) {
            // Wraps round at the end of the file. With 1000 bytes and a start of 900, offset 0
            // reads the last 100 bytes, and offset 100 lands on byte 0 again.
            uint64_t at = (first + offset) % size;
            // A short read leaves the end and fail flags set, and seekg does nothing while the
            // fail flag is on.
            endless->clear();
            endless->seekg(static_cast<std::streamoff>(at));
            endless->read(piece->data(), static_cast<std::streamsize>(std::min<uint64_t>(PieceBytes, size - at)));
            auto count = endless->gcount();
            if (count <= 0 || !sink.write(piece->data(), static_cast<size_t>(count))) return false;
            if (now.bytesPerSecond > 0 && !Sleep(static_cast<double>(count) / now.bytesPerSecond)) return false;
            return !Stopped();
        });
        return;
    }
    uint64_t length = range.last - range.first + 1;
    int64_t breakAfter = -1;
    // Reached only once HEAD, error, empty and endless answers have returned, so those use up none
    // of the break count.
    TakeBreak(breakAfter);
    auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
    auto buffer = std::make_shared<std::vector<char>>(PieceBytes);
    uint64_t start = range.first;
    if (now.chunkedGet || now.extraBodyBytes != 0) {
        // The file's bytes, then the filler; the chunked framing tells the
        // client nothing about where the file ends.
        auto sent = std::make_shared<uint64_t>(0);
        int64_t extra = now.extraBodyBytes;
        int64_t pace = now.bytesPerSecond;
        response.set_chunked_content_provider(
            "application/octet-stream",
            [this, file, buffer, start, length, extra, pace, sent](size_t, httplib::DataSink& sink) {
                if (!Sleep(0)) return false;
                size_t piece = PieceBytes;
                // About ten pieces a second: a pace of 50000 sends 5000 bytes and then sleeps 0.1
                // seconds. The lower limit of 1 keeps a pace below 10 from giving empty pieces.
                if (pace > 0) piece = static_cast<size_t>(std::clamp<int64_t>(pace / 10, 1, PieceBytes));
                if (*sent < length) {
                    // Stops a piece at the last file byte, so file bytes and filler are not mixed
                    // in one write.
                    piece = static_cast<size_t>(std::min<uint64_t>(piece, length - *sent));
                    file->seekg(static_cast<std::streamoff>(start + *sent));
                    file->read(buffer->data(), static_cast<std::streamsize>(piece));
                    if (file->gcount() <= 0) return false;
                    piece = static_cast<size_t>(file->gcount());
                } else {
                    // With a length of 100 and 30 extra bytes, the count past the end is 0 after
                    // the file, then 30 once the filler is sent, which ends the answer. With 0
                    // extra it ends right after the file, and a negative extra skips this end.
                    uint64_t pastEnd = *sent - length;
                    if (extra >= 0 && pastEnd >= static_cast<uint64_t>(extra)) {
                        sink.done();
                        return true;
                    }
                    if (extra >= 0) piece = static_cast<size_t>(std::min<uint64_t>(piece, extra - pastEnd));
                    std::fill(buffer->begin(), buffer->begin() + static_cast<std::ptrdiff_t>(piece), 'Z');
                }
                if (!sink.write(buffer->data(), piece)) return false;
                *sent += piece;
                return pace <= 0 || Sleep(static_cast<double>(piece) / static_cast<double>(pace));
            });
        return;
    }
    response.set_content_provider(
        static_cast<size_t>(length), "application/octet-stream",
        [this, file, buffer, start, breakAfter, now](size_t offset, size_t remaining, httplib::DataSink& sink) {
            int64_t sent = static_cast<int64_t>(offset);
            // The full length was already announced, so the client sees a body that is too short.
            // Since this comes before the stall check, a break at the same byte count wins.
            if (breakAfter >= 0 && sent >= breakAfter) return false;  // closes the connection
            if (now.stallAfterBytes >= 0 && sent >= now.stallAfterBytes) {
                // Send nothing more until the client gives up or we stop.
                for (int waited = 0; waited < 6000; ++waited) {
                    if (!sink.is_writable() || !Sleep(0.1)) break;
                }
                return false;
            }
            size_t piece = std::min(PieceBytes, remaining);
            if (now.bytesPerSecond > 0)
                piece =
                    std::min(piece, static_cast<size_t>(std::clamp<int64_t>(now.bytesPerSecond / 10, 1, PieceBytes)));
            // Shortens the piece to end exactly at the break. For 300000 the pieces are 262144 and
            // 37856 bytes, and the next call closes the connection. The check above ensures the
            // difference is at least 1.
            if (breakAfter >= 0) piece = std::min<size_t>(piece, static_cast<size_t>(breakAfter - sent));
            if (now.stallAfterBytes >= 0)
                piece = std::min<size_t>(piece, static_cast<size_t>(now.stallAfterBytes - sent));
            file->seekg(static_cast<std::streamoff>(start + offset));
            file->read(buffer->data(), static_cast<std::streamsize>(piece));
            auto count = file->gcount();
            // A file that shrank after its size was taken ends the answer here.
            if (count <= 0) return false;
            if (!sink.write(buffer->data(), static_cast<size_t>(count))) return false;
            if (now.bytesPerSecond > 0 && !Sleep(static_cast<double>(count) / now.bytesPerSecond)) return false;
            return true;
        });
}
