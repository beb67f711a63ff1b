#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/engine/Routine.h"

namespace Platform {

enum class WebMethod { Get, Head, Post };

// How a request ended.
enum class WebResult {
    InProgress,       // not sent yet, or still running
    Success,          // the exchange finished with a status below 400
    ConnectionError,  // no answer: refused, unreachable, TLS refused, stalled,
                      // time limit, aborted, a local file that cannot be read
    ProtocolError,    // the server answered with a status of 400 or above
    DataError,        // the answer arrived but could not be taken in (the
                      // body sink refused it, a package entry is damaged)
};

// Called on the network thread with each piece of the body, in order, once the
// status is known and below 400. Returning false stops the transfer with a
// DataError. Keep it short: it runs while other transfers wait.
using WebBodySink = std::function<bool(std::span<const uint8_t>)>;

// What a body receiver did with a piece.
enum class WebPieceAnswer {
    Taken,    // the piece is the receiver's now
    Full,     // not taken: this transfer alone pauses, and the same piece is
              // offered again once HasRoom() says so
    Refused,  // the transfer stops with a DataError
};

// Takes a successful answer's body as it arrives, in place of memory. Begin
// and Take run on the network thread and must only move bytes (copy them
// into a queue, for example): no disk writes, no waiting on other threads.
// HasRoom is polled by the network thread while the transfer is paused.
// Once Abort or Release has returned, no call is running or will start.
class WebBodyReceiver {
public:
    virtual ~WebBodyReceiver() = default;
    // Once, before the first piece, with the final answer's status (below
    // 400) and headers. False refuses the body: the transfer stops with a
    // DataError and no piece is offered.
    virtual bool Begin(long status, const std::vector<std::pair<std::string, std::string>>& headers) = 0;
    virtual WebPieceAnswer Take(std::span<const uint8_t> piece) = 0;
    virtual bool HasRoom() const = 0;
};

struct WebRequestState;

// One web request, the engine's counterpart of a browser fetch.
//
// Addresses:
//   http://, https://  through libcurl on the engine's one network thread.
//                      https uses the system CA store plus the optional extra
//                      CA file (SetExtraCaFile). Certificate and host checks
//                      are always on.
//   file:///ABSOLUTE/PATH             a local file.
//   jar:file://PACKAGE!/PATH          one entry of the package zip, e.g.
//                      "jar:file://" + App().dataPath + "!/assets/HotUpdateConfig.json".
//   Local addresses report status 200 on success; a missing file or entry
//   is a ConnectionError with status 0.
//
// Threads: build, Send, Abort, Release and destroy on the main thread. The
// getters are thread-safe; they read state the network thread updates under
// a lock. Completion is seen only by polling (IsDone, WaitDone): nothing calls
// back into engine code from the network thread.
//
// Ownership: the caller owns the request (usually through a unique_ptr). The
// network thread keeps only the shared transfer state, so destroying a running
// request aborts it and is always safe. Send needs a current Engine: the
// engine's WebRequests extension owns the network thread, and
// Engine::HasPendingWork() is true while any sent request is unfinished.
//
// Example, inside a routine:
//
//   auto request = Platform::WebRequest::Post(url, body);
//   request->SetRequestHeader("Content-Type", "application/json");
//   request->SetTimeLimit(15);
//   request->Send();
//   auto wait = request->WaitDone();
//   co_await wait;
//   if (request->Result() == Platform::WebResult::Success) {
//       std::string text = request->Text();
//   } else {
//       Platform::Log::Error(request->Error());
//   }
//   request->Release();
//
// A resumable download reads the bytes received so far while it runs:
//
//   request->SetRequestHeader("Range", "bytes=1000-");
//   ...
//   std::vector<uint8_t> soFar = request->CopyBody();  // any time
//   std::vector<uint8_t> whole = request->TakeBody();  // once done: moved out, no copy
class WebRequest {
public:
    // Default for SetStallLimit: a connection that delivers no byte for this
    // long is taken for dead.
    static constexpr int DefaultStallSeconds = 60;
    // The error text of a transfer that ended at a stall limit of that many
    // seconds, for a caller that watches a silence spanning several requests.
    static std::string StallError(int seconds);
    // The same for a transfer under the low-speed limit (SetLowSpeedLimit).
    static std::string TooSlowError(int64_t bytesPerSecond, int seconds);

    WebRequest(WebMethod method, std::string url);
    ~WebRequest();  // aborts a running transfer
    WebRequest(const WebRequest&) = delete;
    WebRequest& operator=(const WebRequest&) = delete;

    static std::unique_ptr<WebRequest> Get(std::string url);
    static std::unique_ptr<WebRequest> Head(std::string url);
    static std::unique_ptr<WebRequest> Post(std::string url, std::string body);

    // ---- Before Send (main thread) ----
    // Adds a header; a later one with the same name replaces it.
    void SetRequestHeader(std::string name, std::string value);
    // The raw request body, sent as is (POST).
    void SetBody(std::string body);
    // Limit on the whole exchange in seconds; 0 (the default) means none.
    void SetTimeLimit(int seconds);
    // Seconds without a byte moving either way (also while connecting) after
    // which the transfer fails as a ConnectionError; 0 turns the check off.
    // Default DefaultStallSeconds. The network noticing a dead peer, not a
    // limit on the download's length.
    void SetStallLimit(int seconds);
    // Streams a successful body to the sink instead of memory; the body of an
    // error answer (status >= 400) is still kept in memory for reading.
    void SetBodySink(WebBodySink sink);
    // The same with a receiver that sees the answer's head first and may
    // pause the transfer while it is full. The network thread shares it.
    void SetBodyReceiver(std::shared_ptr<WebBodyReceiver> receiver);
    // The transfer fails as a ConnectionError when it moves fewer than
    // bytesPerSecond on average over any window of seconds (a trickle that
    // the stall limit never catches). 0 seconds turns it off. Default: the
    // process-wide limit (SetDefaultLowSpeedLimit).
    void SetLowSpeedLimit(int64_t bytesPerSecond, int seconds);
    // The low-speed limit this request applies; 0 seconds: none.
    int64_t LowSpeedBytes() const;
    int LowSpeedSeconds() const;

    // Asks for the answer compressed (Accept-Encoding with every encoding
    // libcurl decodes) and takes its body decoded: Text, the body and
    // ReceivedBytes are the decoded bytes, while ExpectedBytes and Progress
    // follow the encoded Content-Length. Only for an answer read whole: never
    // for a download whose bytes on disk must be the file's own, or one
    // resumed with Range, whose offsets count the file's bytes.
    void AcceptCompressedAnswer();

    // Starts the transfer. Sending twice does nothing.
    void Send();
    // Stops a running transfer: it ends as a ConnectionError "Request aborted".
    void Abort();
    // Aborts if running and frees the body and the headers. The request stays
    // a valid object that reports what it had ended with.
    void Release();

    // ---- Reading (any thread) ----
    const std::string& Url() const { return url; }
    WebMethod Method() const { return method; }
    bool IsSent() const;
    bool IsDone() const;
    WebResult Result() const;
    // Download progress 0..1 from the Content-Length of the answer; 0 while
    // it is unknown, 1 once done.
    float Progress() const;
    // Body bytes received so far (error bodies included; sink bytes included).
    uint64_t ReceivedBytes() const;
    // The answer's Content-Length, or -1 while unknown.
    int64_t ExpectedBytes() const;
    // HTTP status of the final answer; 0 before the headers or without HTTP.
    long StatusCode() const;
    // Empty on success; otherwise the reason, e.g. "HTTP/1.1 404 Not Found"
    // or libcurl's message.
    std::string Error() const;
    // Case-insensitive lookup in the final answer's headers.
    std::optional<std::string> ResponseHeader(std::string_view name) const;
    std::vector<std::pair<std::string, std::string>> ResponseHeaders() const;

    // The body received so far: a copy, safe while the transfer runs.
    std::vector<uint8_t> CopyBody() const;
    // The body received so far, as a locked view: the network thread waits
    // while the visitor runs, so keep it short, and do not call this
    // request's other members from inside it.
    void ReadBody(const std::function<void(std::span<const uint8_t>)>& visit) const;
    // The body as text (a copy).
    std::string Text() const;
    // Moves the body out once the request is done (empty before that).
    // Afterwards the request holds no body.
    std::vector<uint8_t> TakeBody();

    // An awaitable for a routine: resumes once the request is done. It holds
    // the transfer state, so it is safe even if the request is destroyed.
    //   auto wait = request->WaitDone(); co_await wait;
    WaitUntil WaitDone() const;

    // ---- Process-wide ----
    // An extra PEM file of CA certificates trusted besides the system store
    // (for test servers). Empty clears it. Takes effect for requests sent
    // afterwards. Thread-safe.
    static void SetExtraCaFile(std::string path);
    static std::string ExtraCaFile();

    // The low-speed limit of requests built afterwards: by default under
    // DefaultLowSpeedBytes per second averaged over DefaultLowSpeedSeconds.
    // Tests shorten it. Thread-safe.
    static constexpr int64_t DefaultLowSpeedBytes = 1024;
    static constexpr int DefaultLowSpeedSeconds = 60;
    static void SetDefaultLowSpeedLimit(int64_t bytesPerSecond, int seconds);

private:
    WebMethod method;
    std::string url;
    std::shared_ptr<WebRequestState> state;
};

}  // namespace Platform
