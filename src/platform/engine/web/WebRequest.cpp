/*
 * Implements the caller's side of a web request: settings are gathered in a shared transfer state,
 * Send passes that state to a network thread, and the getters read back what has arrived. Each
 * setter does nothing once the sent flag is up, so the settings stay fixed during a transfer and
 * are written without the lock. The getters for results, headers and body take the state's mutex,
 * while IsSent, IsDone and WaitDone read atomic flags. Send uses the current engine's network if
 * there is one and a process-wide one otherwise. Abort, Release and the destructor share one path
 * for ending a running transfer.
 */
#include "platform/engine/web/WebRequest.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>

#include "platform/engine/Engine.h"
#include "platform/engine/web/WebNetwork.h"
#include "platform/engine/web/WebRequestState.h"

namespace Platform {

namespace {

// Guards extraCaFile: set by the launcher, read by every Send.
std::mutex caMutex;
std::string extraCaFile;
// Copied into each request by its constructor, so a later change of the defaults leaves existing
// requests as they are.
std::atomic<int64_t> defaultLowSpeedBytes{WebRequest::DefaultLowSpeedBytes};
std::atomic<int> defaultLowSpeedSeconds{WebRequest::DefaultLowSpeedSeconds};

// A plain sink as a receiver: it takes every answer and never pauses.
class SinkReceiver : public WebBodyReceiver {
public:
    explicit SinkReceiver(WebBodySink sink) : sink(std::move(sink)) {}
    bool Begin(long, const std::vector<std::pair<std::string, std::string>>&) override { return true; }
    WebPieceAnswer Take(std::span<const uint8_t> piece) override {
        // A plain sink can only accept or refuse. Full is never answered, so a transfer with a
        // sink is not paused and HasRoom can be constant.
        return sink(piece) ? WebPieceAnswer::Taken : WebPieceAnswer::Refused;
    }
    bool HasRoom() const override { return true; }

private:
    WebBodySink sink;
};

// The size check must come first: std::equal gets no end for b and would read past a shorter one.
// The casts matter because std::tolower is undefined for negative char values, which bytes above
// 127 can be.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Without an engine (tools, a test of the dev server alone) requests share a
// network thread that lives until the process ends.
std::shared_ptr<WebNetwork> DetachedNetwork() {
    static std::shared_ptr<WebNetwork> network = std::make_shared<WebNetwork>();
    return network;
}

}  // namespace

WebRequest::WebRequest(WebMethod method, std::string url)
    : method(method), url(std::move(url)), state(std::make_shared<WebRequestState>()) {
    state->method = method;
    // Copies from the member, since the parameter of the same name has already been moved from.
    state->url = this->url;
    state->lowSpeedBytes = defaultLowSpeedBytes.load();
    state->lowSpeedSeconds = defaultLowSpeedSeconds.load();
}

WebRequest::~WebRequest() { Abort(); }

std::unique_ptr<WebRequest> WebRequest::Get(std::string url) {
    return std::make_unique<WebRequest>(WebMethod::Get, std::move(url));
}

std::unique_ptr<WebRequest> WebRequest::Head(std::string url) {
    return std::make_unique<WebRequest>(WebMethod::Head, std::move(url));
}

std::unique_ptr<WebRequest> WebRequest::Post(std::string url, std::string body) {
    auto request = std::make_unique<WebRequest>(WebMethod::Post, std::move(url));
    request->SetBody(std::move(body));
    return request;
}

void WebRequest::SetRequestHeader(std::string name, std::string value) {
    if (state->sent.load()) return;
    auto& headers = state->requestHeaders;
    // A match keeps its place and the spelling of its first name; only the value changes. Setting
    // "Range" and then "range" leaves one header, "Range", with the second value.
    auto same = std::find_if(headers.begin(), headers.end(),
                             [&](const auto& header) { return EqualsIgnoreCase(header.first, name); });
    if (same != headers.end())
        same->second = std::move(value);
    else
        headers.emplace_back(std::move(name), std::move(value));
}

void WebRequest::SetBody(std::string body) {
    if (!state->sent.load()) state->requestBody = std::move(body);
}

void WebRequest::SetTimeLimit(int seconds) {
    // Negative input becomes 0, which means no limit.
    if (!state->sent.load()) state->timeLimitSeconds = std::max(0, seconds);
}

std::string WebRequest::StallError(int seconds) {
    return "The connection stalled: no data for " + std::to_string(seconds) + " seconds";
}

std::string WebRequest::TooSlowError(int64_t bytesPerSecond, int seconds) {
    return "The transfer was too slow: under " + std::to_string(bytesPerSecond) + " bytes per second for " +
           std::to_string(seconds) + " seconds";
}

int64_t WebRequest::LowSpeedBytes() const { return state->lowSpeedBytes; }

int WebRequest::LowSpeedSeconds() const { return state->lowSpeedSeconds; }

void WebRequest::SetStallLimit(int seconds) {
    if (!state->sent.load()) state->stallSeconds = std::max(0, seconds);
}

void WebRequest::SetBodySink(WebBodySink sink) {
    // An empty sink clears the receiver instead of wrapping a function that would throw when
    // called. Sink and receiver share this one slot, so the later of SetBodySink and
    // SetBodyReceiver wins.
    if (!state->sent.load()) state->receiver = sink ? std::make_shared<SinkReceiver>(std::move(sink)) : nullptr;
}

void WebRequest::SetBodyReceiver(std::shared_ptr<WebBodyReceiver> receiver) {
    if (!state->sent.load()) state->receiver = std::move(receiver);
}

void WebRequest::SetLowSpeedLimit(int64_t bytesPerSecond, int seconds) {
    if (state->sent.load()) return;
    state->lowSpeedBytes = std::max<int64_t>(0, bytesPerSecond);
    state->lowSpeedSeconds = std::max(0, seconds);
}

void WebRequest::AcceptCompressedAnswer() {
    if (!state->sent.load()) state->acceptCompressed = true;
}

void WebRequest::SetDefaultLowSpeedLimit(int64_t bytesPerSecond, int seconds) {
    defaultLowSpeedBytes = std::max<int64_t>(0, bytesPerSecond);
    defaultLowSpeedSeconds = std::max(0, seconds);
}

void WebRequest::Send() {
    // The exchange tests and sets the flag in one step, so only the first call gets past this
    // line. It also closes the setters.
    if (state->sent.exchange(true)) return;
    state->extraCaFile = ExtraCaFile();
    std::shared_ptr<WebNetwork> network;
    if (Engine* engine = Engine::TryCurrent())
        network = engine->Extension<WebRequests>().Network();
    else
        network = DetachedNetwork();
    // Stored before Submit so that Abort can find the thread to wake.
    state->network = network;
    network->Submit(state);
}

// Checks and finishes under one lock, so a result that is already there is not overwritten by the
// abort. An unsent request is left untouched and does not become done. The mutex is released
// before sinkMutex is taken, so a sink call still running can take the state's mutex and finish.
void WebRequest::Abort() {
    {
        std::lock_guard lock(state->mutex);
        if (!state->sent.load() || state->done.load()) return;
        state->FinishLocked(WebResult::ConnectionError, "Request aborted");
    }
    // Wait out a sink call in progress; none starts after this.
    { std::lock_guard sinkLock(state->sinkMutex); }
    // The state does not keep the network alive; if that is already gone, there is nothing to
    // wake.
    if (auto network = state->network.lock()) network->Wake();
}

void WebRequest::Release() {
    Abort();
    std::lock_guard lock(state->mutex);
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    // Result, status, error and byte counts stay readable.
    std::vector<uint8_t>().swap(state->body);
    state->responseHeaders.clear();
    state->responseHeaders.shrink_to_fit();
}

bool WebRequest::IsSent() const { return state->sent.load(); }

bool WebRequest::IsDone() const { return state->done.load(); }

WebResult WebRequest::Result() const {
    std::lock_guard lock(state->mutex);
    return state->result;
}

float WebRequest::Progress() const {
    std::lock_guard lock(state->mutex);
    // Done reports 1 for failed and aborted requests too, so check Result for the outcome.
    if (state->done.load()) return 1.0f;
    if (state->expected <= 0) return 0.0f;
    double part = static_cast<double>(state->received) / static_cast<double>(state->expected);
    // For example, 512 of 2048 bytes gives 0.25. The clamp is needed because decoded bytes can
    // outnumber the encoded length: 3000 received against 1000 expected still gives 1.
    return static_cast<float>(std::clamp(part, 0.0, 1.0));
}

uint64_t WebRequest::ReceivedBytes() const {
    std::lock_guard lock(state->mutex);
    return state->received;
}

int64_t WebRequest::ExpectedBytes() const {
    std::lock_guard lock(state->mutex);
    return state->expected;
}

long WebRequest::StatusCode() const {
    std::lock_guard lock(state->mutex);
    return state->status;
}

std::string WebRequest::Error() const {
    std::lock_guard lock(state->mutex);
    return state->error;
}

std::optional<std::string> WebRequest::ResponseHeader(std::string_view name) const {
    std::lock_guard lock(state->mutex);
    auto& headers = state->responseHeaders;
    // Searches from the back, so when a header is repeated the last one wins. ResponseHeaders
    // returns them all.
    for (auto it = headers.rbegin(); it != headers.rend(); ++it)
        if (EqualsIgnoreCase(it->first, name)) return it->second;
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> WebRequest::ResponseHeaders() const {
    std::lock_guard lock(state->mutex);
    return state->responseHeaders;
}

std::vector<uint8_t> WebRequest::CopyBody() const {
    std::lock_guard lock(state->mutex);
    return state->body;
}

void WebRequest::ReadBody(const std::function<void(std::span<const uint8_t>)>& visit) const {
    std::lock_guard lock(state->mutex);
    // The span points into the live body and is valid only during the visit; a visitor that needs
    // the bytes later must copy them.
    visit(std::span<const uint8_t>(state->body.data(), state->body.size()));
}

std::string WebRequest::Text() const {
    std::lock_guard lock(state->mutex);
    return std::string(state->body.begin(), state->body.end());
}

std::vector<uint8_t> WebRequest::TakeBody() {
    std::lock_guard lock(state->mutex);
    // Nothing is moved out early, since taking the first part of a running transfer would leave
    // the rest without its beginning. A second call after completion returns an empty vector.
    if (!state->done.load()) return {};
    return std::exchange(state->body, {});
}

WaitUntil WebRequest::WaitDone() const {
    // The lambda holds its own reference to the state, not to this request. Waiting on a request
    // that was never sent does not end, as nothing marks it done.
    return WaitUntil{[held = state] { return held->done.load(); }};
}

void WebRequest::SetExtraCaFile(std::string path) {
    std::lock_guard lock(caMutex);
    extraCaFile = std::move(path);
}

std::string WebRequest::ExtraCaFile() {
    std::lock_guard lock(caMutex);
    return extraCaFile;
}

}  // namespace Platform
