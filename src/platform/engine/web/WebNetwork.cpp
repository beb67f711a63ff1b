#include "platform/engine/web/WebNetwork.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <new>
#include <optional>
#include <string>

#include "platform/engine/web/CaBundle.h"
#include "platform/engine/web/LocalRead.h"
#include "platform/engine/web/WebRequestState.h"

namespace Platform {

namespace {

// A body is reserved up front from the Content-Length so a large download is
// never copied while it grows; a claimed length beyond this is not trusted.
constexpr int64_t MaxReserveBytes = int64_t(1) << 30;

// A connection attempt that has no answer this long is begun afresh: a phone
// backs its SYNs off (1, 2, 4, 8 s apart), so one attempt that meets a short
// outage may send its next SYN only after the request's limit. A new attempt
// starts with a SYN at once. Only while no connection was made, and only
// while at least MinAttempt of the request's limits is left.
constexpr auto AttemptConnect = std::chrono::seconds(4);
constexpr auto MinAttempt = std::chrono::seconds(1);

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Returns a view into the same characters, so it lives no longer than they do. OnHeader needs it
// because libcurl hands over header lines with their CR LF still attached.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

void EnsureCurlGlobal() {
    static CurlGlobal global;
    (void)global;
}

}  // namespace

struct WebNetwork::Impl {
    struct Transfer {
        std::shared_ptr<WebRequestState> state;
        CURL* easy = nullptr;
        curl_slist* headers = nullptr;
        std::shared_ptr<const std::string> caBundle;  // system store plus the extra CA file
        char errorBuffer[CURL_ERROR_SIZE] = {};
        // Stall watch: the last time any byte moved either way.
        std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
        curl_off_t lastMoved = 0;
        bool stalled = false;
        // Low-speed watch: bytes moved so far, sampled about once a second.
        std::deque<std::pair<std::chrono::steady_clock::time_point, curl_off_t>> samples;
        bool tooSlow = false;
        // The receiver saw the answer's head; it asked to pause.
        bool bodyBegun = false;
        bool paused = false;
        // Connection attempts: when this one began; the ends of the request's
        // time limit and of the time a connection may take (the earlier of
        // the time limit and the stall limit); whether a connection was made
        // or reused for the request, after which it is never begun again.
        std::chrono::steady_clock::time_point attemptStart = std::chrono::steady_clock::now();
        std::optional<std::chrono::steady_clock::time_point> timeDeadline;
        std::optional<std::chrono::steady_clock::time_point> connectDeadline;
        bool connected = false;
    };

    // Called once a connection is made or reused, before the request goes.
    static int OnConnected(void* user, char*, char*, int, int) {
        static_cast<Transfer*>(user)->connected = true;
        return CURL_PREREQFUNC_OK;
    }

    static long MillisecondsLeft(std::chrono::steady_clock::time_point deadline,
                                 std::chrono::steady_clock::time_point now) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        return std::max<long>(1, static_cast<long>(left));
    }

    // The limits of this attempt: what is left of the request's.
    static void SetAttemptLimits(Transfer& transfer, std::chrono::steady_clock::time_point now) {
        if (transfer.timeDeadline)
            curl_easy_setopt(transfer.easy, CURLOPT_TIMEOUT_MS, MillisecondsLeft(*transfer.timeDeadline, now));
        if (transfer.state->stallSeconds > 0 && transfer.connectDeadline)
            curl_easy_setopt(transfer.easy, CURLOPT_CONNECTTIMEOUT_MS,
                             MillisecondsLeft(*transfer.connectDeadline, now));
    }

    // Begins again each connection attempt that has had no answer for
    // AttemptConnect while the request's limits leave time for another. No
    // byte of the request has gone: the connection was never made.
    void ReattemptSilentConnects() {
        auto now = std::chrono::steady_clock::now();
        for (auto& [easy, transfer] : transfers) {
            if (transfer->connected || !transfer->connectDeadline || transfer->state->done.load()) continue;
            if (now - transfer->attemptStart < AttemptConnect || *transfer->connectDeadline - now < MinAttempt)
                continue;
            // Only the connection's own wait counts: a name still being
            // looked up, or a connection made (its TLS handshake going on), is
            // left alone.
            curl_off_t lookupTime = 0, connectTime = 0;
            if (curl_easy_getinfo(easy, CURLINFO_NAMELOOKUP_TIME_T, &lookupTime) != CURLE_OK || lookupTime == 0 ||
                curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connectTime) != CURLE_OK || connectTime != 0)
                continue;
            if (now - transfer->attemptStart - std::chrono::microseconds(lookupTime) < AttemptConnect) continue;
            curl_multi_remove_handle(multi, easy);
            transfer->errorBuffer[0] = 0;
            transfer->attemptStart = now;
            SetAttemptLimits(*transfer, now);
            curl_multi_add_handle(multi, easy);
        }
    }

    // Called by libcurl at least once a second, also while nothing moves.
    static int OnProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
        auto* transfer = static_cast<Transfer*>(user);
        auto& state = *transfer->state;
        auto now = std::chrono::steady_clock::now();
        curl_off_t moved = downloaded + uploaded;
        // This check comes before the one for new bytes, which returns early: a trickle of one
        // byte a second would otherwise pass each time. Returning 1 makes libcurl end the
        // transfer, and the flag tells Finish the reason.
        if (state.lowSpeedSeconds > 0 && !transfer->paused && TooSlow(*transfer, now, moved)) {
            transfer->tooSlow = true;
            return 1;
        }
        if (moved != transfer->lastMoved) {
            transfer->lastMoved = moved;
            transfer->lastActivity = now;
            return 0;
        }
        int limit = state.stallSeconds;
        if (limit > 0 && now - transfer->lastActivity >= std::chrono::seconds(limit)) {
            transfer->stalled = true;
            return 1;
        }
        return 0;
    }

    // Whether fewer than lowSpeedBytes per second moved over the last
    // lowSpeedSeconds. The window starts when the transfer does, and again
    // after a pause of the receiver.
    static bool TooSlow(Transfer& transfer, std::chrono::steady_clock::time_point now, curl_off_t moved) {
        auto& samples = transfer.samples;
        if (samples.empty() || now - samples.back().first >= std::chrono::seconds(1)) samples.emplace_back(now, moved);
        auto window = std::chrono::seconds(transfer.state->lowSpeedSeconds);
        // Keep the newest sample that is at least a window old, and what follows.
        while (samples.size() > 1 && now - samples[1].first >= window) samples.pop_front();
        // With a window of 60 seconds and samples at 0, 1 and 2, a call at 61.5 drops the sample
        // at 0, because the one at 1 is already 60.5 seconds old, and measures from 1. Until the
        // front sample is a full window old there is no verdict.
        if (now - samples.front().first < window) return false;
        double seconds = std::chrono::duration<double>(now - samples.front().first).count();
        // The real span is the divisor, as it can be longer than the window: 30000 bytes in 60
        // seconds give 500 per second, which is too slow for a limit of 1024.
        double rate = static_cast<double>(moved - samples.front().second) / seconds;
        return rate < static_cast<double>(transfer.state->lowSpeedBytes);
    }

    CURLM* multi = nullptr;
    // Guards queue and stopping: any thread submits, the network thread takes
    // the queue and the destructor stops it.
    std::mutex queueMutex;
    std::deque<std::shared_ptr<WebRequestState>> queue;
    bool stopping = false;
    // The network thread's alone: no lock.
    std::map<CURL*, std::unique_ptr<Transfer>> transfers;
    std::string systemCaFile;
    LocalReader localReader;

    static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
        auto* transfer = static_cast<Transfer*>(user);
        transfer->lastActivity = std::chrono::steady_clock::now();
        auto& state = *transfer->state;
        std::string_view line(data, size * count);
        std::lock_guard lock(state.mutex);
        // The lock covers this check and the changes after it, so an abort cannot fall between
        // them. Returning less than the given size makes libcurl fail the transfer, and with done
        // set Finish then leaves the result alone.
        if (state.done.load()) return 0;
        if (line.starts_with("HTTP/")) {
            // Each answer (a redirect, a 100 Continue, the final one) starts
            // with its status line; only the last answer's headers count.
            state.responseHeaders.clear();
            state.statusLine = std::string(Trim(line));
            state.expected = -1;
            // For HTTP/1.1 404 Not Found the first space is at index 8 and the three characters
            // after it give 404. Text that is not a number leaves the code at 0.
            auto space = line.find(' ');
            if (space != std::string_view::npos) {
                long code = 0;
                auto digits = line.substr(space + 1);
                std::from_chars(digits.data(), digits.data() + std::min<size_t>(digits.size(), 3), code);
                state.status = code;
            }
            return line.size();
        }
        auto colon = line.find(':');
        if (colon == std::string_view::npos) return line.size();
        auto name = Trim(line.substr(0, colon));
        auto value = Trim(line.substr(colon + 1));
        if (EqualsIgnoreCase(name, "Content-Length")) {
            int64_t length = -1;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
            // The whole value has to be one number from 0 up: 1234 is taken, while 12a or -5 leave
            // expected as it was.
            if (ec == std::errc() && end == value.data() + value.size() && length >= 0) state.expected = length;
        }
        state.responseHeaders.emplace_back(std::string(name), std::string(value));
        return line.size();
    }

    static size_t OnBody(char* data, size_t size, size_t count, void* user) {
        auto* transfer = static_cast<Transfer*>(user);
        auto& state = *transfer->state;
        size_t length = size * count;
        if (state.receiver) {
            bool errorAnswer;
            std::vector<std::pair<std::string, std::string>> headers;
            long status;
            {
                std::lock_guard lock(state.mutex);
                if (state.done.load()) return 0;
                errorAnswer = state.status >= 400;
                status = state.status;
                if (!transfer->bodyBegun && !errorAnswer) headers = state.responseHeaders;
            }
            if (!errorAnswer) {
                // The receiver runs outside the state lock: readers of the
                // request never wait for it.
                std::lock_guard sinkLock(state.sinkMutex);
                // Checked a second time because Abort may have set done since the first check.
                // Abort then takes sinkMutex itself, so either it waits for this call to end or
                // this line sees done and the receiver is left alone.
                if (state.done.load()) return 0;
                bool accepted = true;
                if (!transfer->bodyBegun) {
                    // Set before the call, so Begin is not repeated when the first piece is
                    // answered with Full and comes again.
                    transfer->bodyBegun = true;
                    accepted = state.receiver->Begin(status, headers);
                }
                auto piece = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data), length);
                WebPieceAnswer answer = accepted ? state.receiver->Take(piece) : WebPieceAnswer::Refused;
                if (answer == WebPieceAnswer::Full) {
                    // libcurl keeps the piece and offers it again after the unpause. received
                    // stays as it is here, so the piece is counted once, when it is taken.
                    transfer->paused = true;
                    return CURL_WRITEFUNC_PAUSE;
                }
                // Taken while sinkMutex is still held, so the order is sinkMutex, then mutex. Code
                // that holds mutex must not go on to take sinkMutex, or the two threads could
                // block each other.
                std::lock_guard lock(state.mutex);
                if (answer == WebPieceAnswer::Refused) {
                    state.sinkRefused = true;
                    return 0;
                }
                state.received += length;
                return length;
            }
        }
        std::lock_guard lock(state.mutex);
        if (state.done.load()) return 0;
        // The reserve happens at the first piece: an expected 5 GiB reserves 1 GiB and the vector
        // grows from there. Running out of memory must not throw through libcurl's C code, so it
        // is turned into a refusal, which Finish reports as a DataError if the status is below
        // 400.
        try {
            if (state.body.empty() && state.expected > 0 && state.status < 400)
                state.body.reserve(static_cast<size_t>(std::min(state.expected, MaxReserveBytes)));
            state.body.insert(state.body.end(), data, data + length);
        } catch (const std::bad_alloc&) {
            state.sinkRefused = true;
            return 0;
        }
        state.received += length;
        return length;
    }

    // Lets paused transfers go on once their receiver has room again. While
    // paused the network is not to blame, so the stall and low-speed watches
    // start over. True while any transfer stays paused.
    bool ResumePaused() {
        bool anyPaused = false;
        auto now = std::chrono::steady_clock::now();
        for (auto& [easy, transfer] : transfers) {
            if (!transfer->paused) continue;
            transfer->lastActivity = now;
            transfer->samples.clear();
            bool room;
            {
                // The lock ends with this block because curl_easy_pause below may call OnBody,
                // which takes sinkMutex itself. A request already done counts as having room, so
                // its transfer is not kept waiting on the receiver.
                std::lock_guard sinkLock(transfer->state->sinkMutex);
                room = transfer->state->done.load() || transfer->state->receiver->HasRoom();
            }
            if (room) {
                transfer->paused = false;
                // May deliver the held piece at once, through OnBody.
                curl_easy_pause(easy, CURLPAUSE_CONT);
            }
            // Read after the unpause, since OnBody may have answered Full again and set paused
            // back to true.
            anyPaused = anyPaused || transfer->paused;
        }
        return anyPaused;
    }

    void Start(std::shared_ptr<WebRequestState> state, std::atomic<std::size_t>& inFlight) {
        if (IsLocalAddress(state->url)) {
            // Served off this thread, which only moves bytes.
            localReader.Submit(std::move(state), [&inFlight] { --inFlight; });
            return;
        }
        if (state->done.load()) {  // aborted before it left the queue
            --inFlight;
            return;
        }
        auto transfer = std::make_unique<Transfer>();
        transfer->state = state;
        CURL* easy = curl_easy_init();
        if (!easy) {
            std::lock_guard lock(state->mutex);
            state->FinishLocked(WebResult::ConnectionError, "Cannot create a transfer");
            --inFlight;
            return;
        }
        transfer->easy = easy;
        curl_easy_setopt(easy, CURLOPT_URL, state->url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorBuffer);
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024L);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::OnBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
        // Certificate and host checks stay on, always.
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!state->extraCaFile.empty()) {
            Result<std::shared_ptr<const std::string>> bundle = CaBundleWithExtra(systemCaFile, state->extraCaFile);
            if (!bundle) {
                std::lock_guard lock(state->mutex);
                state->FinishLocked(WebResult::ConnectionError, bundle.Error());
                curl_easy_cleanup(easy);
                --inFlight;
                return;
            }
            transfer->caBundle = *bundle;
            curl_blob blob{const_cast<char*>(transfer->caBundle->data()), transfer->caBundle->size(), CURL_BLOB_NOCOPY};
            curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
        }
        switch (state->method) {
            case WebMethod::Get: curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L); break;
            case WebMethod::Head: curl_easy_setopt(easy, CURLOPT_NOBODY, 1L); break;
            case WebMethod::Post:
                curl_easy_setopt(easy, CURLOPT_POST, 1L);
                curl_easy_setopt(easy, CURLOPT_POSTFIELDS, state->requestBody.data());
                curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(state->requestBody.size()));
                break;
        }
        bool hasContentType = false;
        for (auto& [name, value] : state->requestHeaders) {
            if (EqualsIgnoreCase(name, "Content-Type")) hasContentType = true;
            std::string line = value.empty() ? name + ";" : name + ": " + value;
            transfer->headers = curl_slist_append(transfer->headers, line.c_str());
        }
        if (state->method == WebMethod::Post && !hasContentType)
            transfer->headers = curl_slist_append(transfer->headers, "Content-Type: application/octet-stream");
        // A large body goes at once instead of waiting for 100 Continue.
        transfer->headers = curl_slist_append(transfer->headers, "Expect:");
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);
        // "": every encoding this libcurl decodes.
        if (state->acceptCompressed) curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
        auto now = std::chrono::steady_clock::now();
        transfer->attemptStart = now;
        if (state->timeLimitSeconds > 0) transfer->timeDeadline = now + std::chrono::seconds(state->timeLimitSeconds);
        if (state->stallSeconds > 0) transfer->connectDeadline = now + std::chrono::seconds(state->stallSeconds);
        if (transfer->timeDeadline &&
            (!transfer->connectDeadline || *transfer->timeDeadline < *transfer->connectDeadline))
            transfer->connectDeadline = transfer->timeDeadline;
        SetAttemptLimits(*transfer, now);
        curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Impl::OnConnected);
        curl_easy_setopt(easy, CURLOPT_PREREQDATA, transfer.get());
        if (state->stallSeconds > 0 || state->lowSpeedSeconds > 0) {
            curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Impl::OnProgress);
            curl_easy_setopt(easy, CURLOPT_XFERINFODATA, transfer.get());
            curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        }
        curl_multi_add_handle(multi, easy);
        transfers.emplace(easy, std::move(transfer));
    }

    void Finish(Transfer& transfer, CURLcode code) {
        auto& state = *transfer.state;
        std::lock_guard lock(state.mutex);
        if (state.done.load()) return;
        if (state.status >= 400) {
            // The server answered with an error, whatever became of the body.
            state.FinishLocked(WebResult::ProtocolError, state.statusLine.empty()
                                                             ? "HTTP status " + std::to_string(state.status)
                                                             : state.statusLine);
        } else if (code == CURLE_OK) {
            state.FinishLocked(WebResult::Success, "");
        } else if (transfer.tooSlow) {
            state.FinishLocked(WebResult::ConnectionError,
                               WebRequest::TooSlowError(state.lowSpeedBytes, state.lowSpeedSeconds));
        } else if (transfer.stalled) {
            state.FinishLocked(WebResult::ConnectionError, WebRequest::StallError(state.stallSeconds));
        } else if (state.sinkRefused) {
            state.FinishLocked(WebResult::DataError, "The body could not be taken in");
        } else {
            std::string text = transfer.errorBuffer[0] ? transfer.errorBuffer : curl_easy_strerror(code);
            state.FinishLocked(WebResult::ConnectionError, text);
        }
    }

    // The easy handle leaves the multi handle before it is cleaned up, and the headers and the
    // Transfer go last, as libcurl may use them until then. An unknown handle is ignored.
    void Remove(CURL* easy) {
        auto it = transfers.find(easy);
        if (it == transfers.end()) return;
        curl_multi_remove_handle(multi, easy);
        curl_easy_cleanup(easy);
        curl_slist_free_all(it->second->headers);
        transfers.erase(it);
    }
};

WebNetwork::WebNetwork() : impl(std::make_unique<Impl>()) {
    // libcurl is set up before the first handle is made, and the thread starts last because Run
    // uses multi and systemCaFile.
    EnsureCurlGlobal();
    impl->multi = curl_multi_init();
    // A throwaway handle asks libcurl for its built-in CA file. The path is copied before the
    // handle is freed; with none built in, systemCaFile stays empty.
    if (CURL* probe = curl_easy_init()) {
        char* path = nullptr;
        if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &path) == CURLE_OK && path) impl->systemCaFile = path;
        curl_easy_cleanup(probe);
    }
    thread = std::thread([this] { Run(); });
}

WebNetwork::~WebNetwork() {
    Stop();
    curl_multi_cleanup(impl->multi);
}

void WebNetwork::Submit(std::shared_ptr<WebRequestState> state) {
    {
        std::lock_guard lock(impl->queueMutex);
        // stopping is read under the same lock that Run holds while it empties the queue, so a
        // request is either refused here or seen by Run's last round.
        if (impl->stopping) {
            std::lock_guard stateLock(state->mutex);
            state->FinishLocked(WebResult::ConnectionError, "The network has shut down");
            return;
        }
        ++inFlight;
        impl->queue.push_back(std::move(state));
    }
    Wake();
}

// curl_multi_wakeup may be called from other threads. Without it a new or aborted request could
// wait until the poll in Run returns, up to 200 ms when nothing moves.
void WebNetwork::Wake() { curl_multi_wakeup(impl->multi); }

void WebNetwork::Stop() {
    {
        std::lock_guard lock(impl->queueMutex);
        if (impl->stopping && !thread.joinable()) return;
        impl->stopping = true;
    }
    Wake();
    if (thread.joinable()) thread.join();
    // Comes after the join, since the network thread is the one that submits to the reader. The
    // reader's callbacks count down inFlight of this object, so they have to be over before it is
    // destroyed.
    impl->localReader.Stop();
}

void WebNetwork::Run() {
    for (;;) {
        std::deque<std::shared_ptr<WebRequestState>> added;
        bool stop;
        {
            std::lock_guard lock(impl->queueMutex);
            added.swap(impl->queue);
            stop = impl->stopping;
        }
        if (stop) {
            for (auto& state : added) {
                std::lock_guard lock(state->mutex);
                state->FinishLocked(WebResult::ConnectionError, "The network has shut down");
                --inFlight;
            }
            std::vector<CURL*> all;
            for (auto& [easy, transfer] : impl->transfers) {
                std::lock_guard lock(transfer->state->mutex);
                transfer->state->FinishLocked(WebResult::ConnectionError, "The network has shut down");
                all.push_back(easy);
            }
            for (CURL* easy : all) {
                impl->Remove(easy);
                --inFlight;
            }
            return;
        }
        for (auto& state : added) impl->Start(std::move(state), inFlight);

        // Drop transfers their owners aborted.
        std::vector<CURL*> aborted;
        for (auto& [easy, transfer] : impl->transfers)
            if (transfer->state->done.load()) aborted.push_back(easy);
        for (CURL* easy : aborted) {
            impl->Remove(easy);
            --inFlight;
        }

        impl->ReattemptSilentConnects();
        bool anyPaused = impl->ResumePaused();
        int running = 0;
        curl_multi_perform(impl->multi, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(impl->multi, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            CURL* easy = message->easy_handle;
            auto it = impl->transfers.find(easy);
            if (it == impl->transfers.end()) continue;
            impl->Finish(*it->second, message->data.result);
            impl->Remove(easy);
            --inFlight;
        }
        // A transfer paused during this perform counts too.
        for (auto& [easy, transfer] : impl->transfers) anyPaused = anyPaused || transfer->paused;
        // A paused transfer waits for its receiver, which does not wake
        // this thread: look again soon.
        curl_multi_poll(impl->multi, nullptr, 0, anyPaused ? 2 : 200, nullptr);
    }
}

WebRequests::WebRequests(Engine&) : network(std::make_shared<WebNetwork>()) {}

// Stops the network outright, because others may still hold the shared pointer that Network gave
// out and would keep the thread alive past the engine.
WebRequests::~WebRequests() { network->Stop(); }

bool WebRequests::IsBusy() const { return network->InFlight() > 0; }

}  // namespace Platform
