#pragma once

// The development CDN: serves the files of one folder with GET and HEAD,
// single byte ranges (206 with Content-Range, 416 past the end) and
// "Accept-Ranges: bytes", an ETag made of the file's size and modification
// time (If-Range with another one gets the whole file), plus faults a test
// can switch on. Bodies stream
// from the file in pieces, so a large archive is never held in memory.
//
// Handlers run on the server's threads; every member is safe to call from
// any thread. The service must outlive the server it is mounted on; call
// Stop (or destroy the server first) so that a stalled or slow answer ends.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

class CdnService {
public:
    struct Faults {
        // Close the connection after this many body bytes of a GET answer;
        // -1 never.
        int64_t breakAfterBytes = -1;
        // How many answers break off before the fault clears itself; -1 every one.
        int breakCount = -1;
        // Answer a ranged GET with 200 and the whole file.
        bool ignoreRange = false;
        // Status for every HEAD or GET answer instead of the normal one; 0 none.
        int headStatus = 0;
        int getStatus = 0;
        // Content-Length text a HEAD answer sends instead of the true length;
        // an empty text leaves the header out.
        std::optional<std::string> headContentLength;
        // Pace of GET bodies in bytes per second; 0 full speed.
        int64_t bytesPerSecond = 0;
        // After this many body bytes a GET answer sends nothing more, until
        // the client goes away or the service stops; -1 never.
        int64_t stallAfterBytes = -1;
        // GET answers are chunked, without Content-Length.
        bool chunkedGet = false;
        // A chunked GET answer carries this many filler bytes after the
        // file's (or range's) last byte; -1 never ends, until the client goes
        // away or the service stops. Implies chunkedGet when not 0.
        int64_t extraBodyBytes = 0;
        // A GET answer without a Content-Length whose body never ends: the
        // file's bytes (from the range's start), then the file again, for
        // ever, until the client goes away or the service stops.
        bool endlessBody = false;
        // A 206 answer names, and sends from, this many bytes after the
        // requested start (a server that gets ranges wrong); 0 none.
        int64_t rangeStartShift = 0;
    };

    // What one request asked for, for tests.
    struct RequestRecord {
        std::string method;
        std::string path;
        std::string range;  // the Range header, empty if none
    };

    explicit CdnService(std::string root = "");
    ~CdnService();  // Stop()
    CdnService(const CdnService&) = delete;
    CdnService& operator=(const CdnService&) = delete;

    void SetRoot(std::string root);
    std::string Root() const;
    void SetFaults(Faults faults);
    Faults GetFaults() const;

    // Registers GET and HEAD for every path under prefix (which starts and
    // ends with "/"); "/a/b.zip" maps to ROOT/a/b.zip. Paths that climb out of
    // the root are answered with 404.
    void Mount(httplib::Server& server, std::string prefix = "/");

    // Ends slow and stalled answers at once; later answers do not stall.
    void Stop();

    std::vector<RequestRecord> Requests() const;
    int RequestCount() const;

private:
    void Handle(const httplib::Request& request, httplib::Response& response, const std::string& prefix);
    // Waits up to seconds, or less once stopped. False when stopped.
    bool Sleep(double seconds);
    bool Stopped() const;
    bool TakeBreak(int64_t& breakAfter);

    mutable std::mutex mutex;
    std::condition_variable stopSignal;
    bool stopped = false;
    std::string root;
    Faults faults;
    std::vector<RequestRecord> requests;
};
