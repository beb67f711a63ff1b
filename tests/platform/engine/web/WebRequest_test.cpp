/*
 * Drives WebRequest against real endpoints: a DevServer on the loopback address with faults that
 * can be switched on, local files, zip entries and hand-made sockets. The usual path is to build a
 * request, send it, step the engine's frames until it reports done, and then compare result,
 * status, headers and body with the served file. Nothing here waits on a request by blocking,
 * since the frames carry it forward. The fixture owns the engine, the server and the file's bytes,
 * while the extra CA setting belongs to the whole process and has to be cleared around each test.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "Certificates.h"
#include "DevServer.h"
#include "platform/engine/Engine.h"
#include "platform/engine/web/WebRequest.h"
#include "support/Files.h"
#include "support/Ports.h"
#include "support/TempFolder.h"

namespace {

using namespace Platform;
namespace fs = std::filesystem;
using TestSupport::ClosedPort;
using TestSupport::WriteFile;

// Frames at 100 per second: a bound of 3000 frames is 30 seconds of real time.
constexpr uint64_t FrameBound = 3000;

// Keeps the low 8 bits of each generator output. The standard fixes the sequence of mt19937, so
// the same seed gives the same bytes in every run and a failure can be repeated.
std::vector<uint8_t> RandomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (auto& byte : bytes) byte = static_cast<uint8_t>(random());
    return bytes;
}

// The iterators are not checked: from + count must not pass the end of the bytes.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t from, size_t count) {
    return std::vector<uint8_t>(bytes.begin() + from, bytes.begin() + from + count);
}

struct WebRequestTest : ::testing::Test {
    TestSupport::TempFolder temp{"web_test"};
    fs::path folder = temp.Path();
    Engine engine;
    // 307200 bytes with no simple repetition, so a body taken from the wrong offset does not match
    // by chance.
    std::vector<uint8_t> file = RandomBytes(300 * 1024, 7);
    std::unique_ptr<DevServer> server;

    // The folder is filled before the server starts. The file secret.txt lies beside the served
    // root, not in it, so that a path climbing out of the root has something real to hit.
    void SetUp() override {
        fs::create_directories(folder / "cdn");
        WriteFile(folder / "cdn" / "pack.zip", file);
        WriteFile(folder / "secret.txt", {'s'});
        engine.SetTargetFrameRate(100);
        server = std::make_unique<DevServer>(DevServer::Options{0, "", "", (folder / "cdn").string()});
        ASSERT_TRUE(server->Start()) << server->Error();
        // A static setting that outlives the test which made it. Clearing it both here and in
        // TearDown keeps the trust of one test out of the next.
        WebRequest::SetExtraCaFile("");
    }
    void TearDown() override {
        server.reset();
        WebRequest::SetExtraCaFile("");
    }

    std::string Url(const std::string& path) const { return server->Origin() + path; }

    // Gives false when the frames run out first. The tests assert on it, so a request that never
    // ends fails its test after about 30 seconds instead of hanging the run.
    bool Finish(WebRequest& request) {
        return engine.RunUntil([&] { return request.IsDone(); }, FrameBound);
    }
};

TEST_F(WebRequestTest, GetCollectsTheBodyAndTheHeaders) {
    auto request = WebRequest::Get(Url("/pack.zip"));
    request->Send();
    ASSERT_TRUE(Finish(*request));
    EXPECT_EQ(request->Result(), WebResult::Success);
    EXPECT_EQ(request->StatusCode(), 200);
    EXPECT_EQ(request->Error(), "");
    EXPECT_EQ(request->ReceivedBytes(), file.size());
    EXPECT_EQ(request->ExpectedBytes(), static_cast<int64_t>(file.size()));
    EXPECT_FLOAT_EQ(request->Progress(), 1.0f);
    // Asked for in odd letter case on purpose: header names are matched without regard to case.
    EXPECT_EQ(request->ResponseHeader("content-LENGTH"), std::to_string(file.size()));
    EXPECT_EQ(request->ResponseHeader("Accept-Ranges"), "bytes");
    EXPECT_FALSE(request->ResponseHeader("X-Nothing").has_value());
    // The order matters: CopyBody leaves the body in the request, TakeBody moves it out, and so
    // the second CopyBody finds nothing.
    EXPECT_EQ(request->CopyBody(), file);
    EXPECT_EQ(request->TakeBody(), file);
    EXPECT_TRUE(request->CopyBody().empty());
}

// The length header speaks of the 307200 bytes a GET would bring, while the count of received
// bytes stays 0. A caller can learn a file's size this way without fetching it.
TEST_F(WebRequestTest, HeadGivesTheContentLengthWithoutABody) {
    auto request = WebRequest::Head(Url("/pack.zip"));
    request->Send();
    ASSERT_TRUE(Finish(*request));
    EXPECT_EQ(request->Result(), WebResult::Success);
    EXPECT_EQ(request->ResponseHeader("Content-Length"), std::to_string(file.size()));
    EXPECT_EQ(request->ReceivedBytes(), 0u);
    EXPECT_TRUE(request->CopyBody().empty());
}

TEST_F(WebRequestTest, PostSendsTheRawBodyWithItsHeaders) {
    HotPatchService::Behaviour behaviour;
    behaviour.configText = "{\"GameVer\":\"1.2.3\"}";
    server->HotPatch().SetBehaviour(behaviour);
    // Non-ASCII characters take several bytes each, so the exact match below also shows that the
    // length sent counts bytes and not characters.
    std::string body = "{\"timestamp\":1,\"os\":\"android\",\"name\":\"中文\"}";
    auto request = WebRequest::Post(Url("/getBunble"), body);
    request->SetRequestHeader("Content-Type", "text/plain");
    request->SetRequestHeader("content-type", "application/json");  // replaces the first
    request->SetTimeLimit(15);
    request->Send();
    ASSERT_TRUE(Finish(*request));
    EXPECT_EQ(request->Result(), WebResult::Success);
    EXPECT_EQ(server->HotPatch().LastRequestBody(), body);
    EXPECT_EQ(server->HotPatch().LastContentType(), "application/json");
    EXPECT_NE(request->Text().find("1.2.3"), std::string::npos);
}

TEST_F(WebRequestTest, RangedGetReceivesTheTail) {
    auto request = WebRequest::Get(Url("/pack.zip"));
    request->SetRequestHeader("Range", "bytes=1000-");
    request->Send();
    ASSERT_TRUE(Finish(*request));
    EXPECT_EQ(request->Result(), WebResult::Success);
    // 206 marks a partial answer. The last position in Content-Range is inclusive, so 307200 bytes
    // give "bytes 1000-307199/307200" and a body of 306200 bytes.
    EXPECT_EQ(request->StatusCode(), 206);
    EXPECT_EQ(request->ResponseHeader("Content-Range"),
              "bytes 1000-" + std::to_string(file.size() - 1) + "/" + std::to_string(file.size()));
    EXPECT_EQ(request->CopyBody(), Slice(file, 1000, file.size() - 1000));
}

// At 100 KiB per second the 300 KiB take about three seconds, some 300 frames, which leaves ample
// room between the first byte and the end to look at a half-finished request.
TEST_F(WebRequestTest, ASlowBodyCanBeReadWhileItArrives) {
    CdnService::Faults faults;
    faults.bytesPerSecond = 100 * 1024;
    server->Cdn().SetFaults(faults);
    auto request = WebRequest::Get(Url("/pack.zip"));
    request->Send();
    // Checked before a frame has run: sending alone must count as pending work.
    EXPECT_TRUE(engine.HasPendingWork());
    ASSERT_TRUE(engine.RunUntil([&] { return request->ReceivedBytes() > 0; }, FrameBound));
    ASSERT_FALSE(request->IsDone());
    EXPECT_EQ(request->Result(), WebResult::InProgress);
    float progress = request->Progress();
    EXPECT_GT(progress, 0.0f);
    EXPECT_LT(progress, 1.0f);
    std::vector<uint8_t> soFar = request->CopyBody();
    ASSERT_FALSE(soFar.empty());
    ASSERT_LT(soFar.size(), file.size());
    // How much has arrived by now varies from run to run, so only the prefix of that length is
    // compared.
    EXPECT_EQ(soFar, Slice(file, 0, soFar.size()));
    size_t viewed = 0;
    request->ReadBody([&](std::span<const uint8_t> body) {
        viewed = body.size();
        EXPECT_TRUE(std::equal(body.begin(), body.end(), file.begin()));
    });
    // More bytes may have come between CopyBody and ReadBody, hence "at least". This also catches
    // a callback that never ran or saw an empty view, which std::equal would let pass.
    EXPECT_GE(viewed, soFar.size());

    // Abort takes effect at once: the request is done and carries its error with no frame run in
    // between.
    request->Abort();
    EXPECT_TRUE(request->IsDone());
    EXPECT_EQ(request->Result(), WebResult::ConnectionError);
    EXPECT_EQ(request->Error(), "Request aborted");
    uint64_t atAbort = request->ReceivedBytes();
    // Lets the engine wind the aborted transfer down before counting again. Bytes still on their
    // way at the abort must not be added to a request that is already done.
    EXPECT_TRUE(engine.RunUntil([&] { return !engine.HasPendingWork(); }, FrameBound));
    EXPECT_EQ(request->ReceivedBytes(), atAbort);
}

// An HTTP answer with an error status is a ProtocolError, not a ConnectionError. The error text is
// the status line, and the body of the answer stays readable. In the climbing case %2e%2e decodes
// to "..", which would name the secret.txt beside the root; it has to look like a missing file.
TEST_F(WebRequestTest, ErrorStatusesAreProtocolErrorsWithTheirBody) {
    struct Case {
        const char* name;
        std::string path;
        std::string range;
        long status;
        const char* error;
    } cases[] = {
        {"missing file", "/nothing.zip", "", 404, "HTTP/1.1 404 Not Found"},
        // libcurl itself calls this exchange a success.
        {"range past the end", "/pack.zip", "bytes=999999999-", 416, "HTTP/1.1 416 Range Not Satisfiable"},
        {"climbing out of the root", "/%2e%2e/secret.txt", "", 404, "HTTP/1.1 404 Not Found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = WebRequest::Get(Url(c.path));
        // An empty range in the table means that no Range header is sent at all.
        if (!c.range.empty()) request->SetRequestHeader("Range", c.range);
        request->Send();
        ASSERT_TRUE(Finish(*request));
        EXPECT_EQ(request->Result(), WebResult::ProtocolError);
        EXPECT_EQ(request->StatusCode(), c.status);
        EXPECT_EQ(request->Error(), c.error);
        EXPECT_FALSE(request->Text().empty());
    }
}

// Status 0 means that no HTTP answer came, which tells this failure from an error status sent by a
// server.
TEST_F(WebRequestTest, ARefusedConnectionIsAConnectionError) {
    auto request = WebRequest::Get("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/pack.zip");
    request->Send();
    ASSERT_TRUE(Finish(*request));
    EXPECT_EQ(request->Result(), WebResult::ConnectionError);
    EXPECT_EQ(request->StatusCode(), 0);
    EXPECT_FALSE(request->Error().empty());
}

// A listener whose accept queue is full: the kernel drops each SYN to it,
// as a cut link would, until the queue gets room (Open). Then it answers one
// GET with "ok" and counts the connections it accepted.
class SilentListener {
public:
    // Binds to port 0 so that the kernel picks a free one, then reads the choice back with
    // getsockname. That call overwrites the address, and the filler connects to the result. The
    // filler has to connect before the request under test does, or the request would take the one
    // place in the queue.
    SilentListener() {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = TestSupport::LoopbackAddress(0);
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener, 0);  // room for one connection, taken by the filler
        socklen_t length = sizeof address;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        filler = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    // Joins before closing, because the thread still polls and accepts on the listener. The wait
    // can last as long as the thread's delay and poll limits together. Without a call to OpenAfter
    // there is no thread to join.
    ~SilentListener() {
        if (server.joinable()) server.join();
        ::close(filler);
        ::close(listener);
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port) + "/note"; }

    // After the delay: makes room, then serves the next connection (waiting
    // at most 20 s for it).
    void OpenAfter(std::chrono::milliseconds delay) {
        // The delay is captured by value since the thread outlives this call, and the object
        // through this, which holds because the destructor joins. Call it once per listener:
        // assigning to a std::thread that is still joinable ends the process.
        server = std::thread([this, delay] {
            std::this_thread::sleep_for(delay);
            ::close(::accept(listener, nullptr, nullptr));
            pollfd wait{listener, POLLIN, 0};
            // Nobody came within the limit: the thread ends and the count stays 0.
            if (::poll(&wait, 1, 20000) != 1) return;
            int connection = ::accept(listener, nullptr, nullptr);
            // Counted before the answer is written, so a test that has seen the answer also sees
            // the count.
            ++accepted;
            std::string request;
            char buffer[4096];
            // Reads up to the blank line that ends the request headers. The search runs over all
            // the text gathered so far, so an end mark split between two reads is still found.
            while (request.find("\r\n\r\n") == std::string::npos) {
                pollfd readable{connection, POLLIN, 0};
                // A timeout, a closed connection or a read error ends the loop, not the thread;
                // the answer is still written afterwards.
                if (::poll(&readable, 1, 20000) != 1) break;
                ssize_t got = ::read(connection, buffer, sizeof buffer);
                if (got <= 0) break;
                request.append(buffer, static_cast<size_t>(got));
            }
            // Content-Length has to match the two bytes of "ok", and the close below keeps the
            // promise of the Connection header.
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
            (void)!::write(connection, answer.data(), answer.size());
            ::close(connection);
        });
    }

    // Atomic because the server thread raises it while the test's thread reads it.
    std::atomic<int> accepted{0};

private:
    int listener = -1;
    int filler = -1;
    int port = 0;
    std::thread server;
};

// The kernel backs a connection's SYNs off (here about 0, 1, 2, 3, 4, 5, 7,
// 11 s; on a phone 0, 1, 3, 7, 15 s): after the SYN lost at 7 s the next
// would come after the time limit. A fresh attempt sends its SYN at once.
TEST_F(WebRequestTest, AConnectionAttemptWithNoAnswerIsBegunAgainWithinTheTimeLimit) {
    SilentListener listener;
    // Makes room at 7.5 s, between the SYN lost at 7 s and the one due at about 11 s. With a
    // single connection attempt the limit of 10 s would come first, so success needs a fresh
    // attempt inside that gap.
    listener.OpenAfter(std::chrono::milliseconds(7500));
    auto request = WebRequest::Get(listener.Url());
    request->SetTimeLimit(10);
    request->Send();
    ASSERT_TRUE(Finish(*request));
    EXPECT_EQ(request->Result(), WebResult::Success) << request->Error();
    EXPECT_EQ(request->Text(), "ok");
    // The filler is accepted without being counted, so this one is the request's own connection.
    EXPECT_EQ(listener.accepted.load(), 1);
}

// OpenAfter is not called, so the queue stays full and only the time limit can end the request.
// Connection attempts begun anew must not keep it alive past that limit.
TEST_F(WebRequestTest, AConnectionThatNeverAnswersEndsAtTheTimeLimit) {
    SilentListener listener;
    auto request = WebRequest::Post(listener.Url(), "{}");
    request->SetTimeLimit(5);
    request->Send();
    ASSERT_TRUE(Finish(*request));
    EXPECT_EQ(request->Result(), WebResult::ConnectionError);
    EXPECT_EQ(request->StatusCode(), 0);
    EXPECT_NE(request->Error().find("timed out"), std::string::npos) << request->Error();
}

// The headers and 5000 bytes arrive, then silence. The request fails after the stall limit, yet it
// keeps the status 200 and the bytes it had, so a caller has to look at the result and not at the
// status alone.
TEST_F(WebRequestTest, AStalledTransferEndsAtTheStallLimit) {
    CdnService::Faults faults;
    faults.stallAfterBytes = 5000;
    server->Cdn().SetFaults(faults);
    auto request = WebRequest::Get(Url("/pack.zip"));
    request->SetStallLimit(1);
    request->Send();
    ASSERT_TRUE(Finish(*request));
    EXPECT_EQ(request->Result(), WebResult::ConnectionError);
    EXPECT_EQ(request->StatusCode(), 200);
    EXPECT_EQ(request->CopyBody(), Slice(file, 0, 5000));
}

TEST_F(WebRequestTest, TheTimeLimitEndsALongExchange) {
    CdnService::Faults faults;
    // The server goes silent before the first byte of the body. With the stall limit at 0 the end
    // has to come from the time limit, which the error text confirms.
    faults.stallAfterBytes = 0;
    server->Cdn().SetFaults(faults);
    auto request = WebRequest::Get(Url("/pack.zip"));
    request->SetStallLimit(0);
    request->SetTimeLimit(1);
    request->Send();
    ASSERT_TRUE(Finish(*request));
    EXPECT_EQ(request->Result(), WebResult::ConnectionError);
    EXPECT_NE(request->Error().find("timed out"), std::string::npos) << request->Error();
}

// Checks the fault switches of the dev server together with what the request makes of them,
// because other tests lean on both.
TEST_F(WebRequestTest, EachServerFaultShowsAsItShould) {
    struct Case {
        const char* name;
        CdnService::Faults faults;
        WebMethod method;
        std::string range;
        WebResult result;
        long status;
        std::optional<std::string> contentLength;  // nullopt: the header is absent
        // Left unchecked in the ProtocolError rows, where the body is not a part of the file.
        size_t bodyFrom, bodySize;                 // the body is this slice of the file
    };
    std::string whole = std::to_string(file.size());
    CdnService::Faults breakOff;
    // Counted from the start of the answer, not of the file: with "bytes=100-" the body is bytes
    // 100 to 12444, while Content-Length still announces the full 307100.
    breakOff.breakAfterBytes = 12345;
    CdnService::Faults ignoreRange;
    // The server then answers 200 with the whole file, and the request calls that a success. Only
    // the status shows that the range was not honoured.
    ignoreRange.ignoreRange = true;
    CdnService::Faults headStatus;
    // Applies to HEAD alone; the row after it sends a GET under the same fault and gets the file.
    headStatus.headStatus = 503;
    CdnService::Faults getStatus;
    getStatus.getStatus = 500;
    CdnService::Faults wrongLength;
    wrongLength.headContentLength = "777";
    CdnService::Faults noLength;
    // An empty text leaves the header out altogether, so the lookup gives nullopt and not an empty
    // string.
    noLength.headContentLength = "";
    Case cases[] = {
        {"break off", breakOff, WebMethod::Get, "", WebResult::ConnectionError, 200, whole, 0, 12345},
        {"break off a range", breakOff, WebMethod::Get, "bytes=100-", WebResult::ConnectionError, 206,
         std::to_string(file.size() - 100), 100, 12345},
        {"ignore range", ignoreRange, WebMethod::Get, "bytes=100-", WebResult::Success, 200, whole, 0, file.size()},
        {"head status", headStatus, WebMethod::Head, "", WebResult::ProtocolError, 503, "0", 0, 0},
        {"head status leaves get alone", headStatus, WebMethod::Get, "", WebResult::Success, 200, whole, 0,
         file.size()},
        {"get status", getStatus, WebMethod::Get, "", WebResult::ProtocolError, 500, "10", 0, 0},
        {"wrong head length", wrongLength, WebMethod::Head, "", WebResult::Success, 200, "777", 0, 0},
        {"no head length", noLength, WebMethod::Head, "", WebResult::Success, 200, std::nullopt, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the whole set of faults, so nothing of the previous row remains in force.
        server->Cdn().SetFaults(c.faults);
        WebRequest request(c.method, Url("/pack.zip"));
        if (!c.range.empty()) request.SetRequestHeader("Range", c.range);
        request.Send();
        ASSERT_TRUE(Finish(request));
        EXPECT_EQ(request.Result(), c.result) << request.Error();
        EXPECT_EQ(request.StatusCode(), c.status);
        EXPECT_EQ(request.ResponseHeader("Content-Length"), c.contentLength);
        // The answer with status 500 has a body of 10 bytes of its own, which the empty slice in
        // its row would not match.
        if (c.result != WebResult::ProtocolError) {
            EXPECT_EQ(request.CopyBody(), Slice(file, c.bodyFrom, c.bodySize));
        }
    }
}

// With a break count of 1 the first answer is cut after 1000 bytes and the second comes whole,
// with no new call to SetFaults. This is what a test of a retry needs.
TEST_F(WebRequestTest, ABreakCountClearsTheFaultAfterThatManyAnswers) {
    CdnService::Faults faults;
    faults.breakAfterBytes = 1000;
    faults.breakCount = 1;
    server->Cdn().SetFaults(faults);
    for (WebResult expected : {WebResult::ConnectionError, WebResult::Success}) {
        auto request = WebRequest::Get(Url("/pack.zip"));
        request->Send();
        ASSERT_TRUE(Finish(*request));
        EXPECT_EQ(request->Result(), expected);
    }
    // The log holds the broken exchange as well as the good one.
    auto requests = server->Cdn().Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/pack.zip");
}

// Local addresses imitate HTTP: a file that was read reports status 200, and HEAD gives its size
// without a body. The likeness ends at a missing file, which is a ConnectionError with status 0
// and not a 404.
TEST_F(WebRequestTest, LocalFilesReadLikeRemoteOnes) {
    std::string path = (folder / "cdn" / "pack.zip").string();
    auto request = WebRequest::Get("file://" + path);
    request->Send();
    ASSERT_TRUE(Finish(*request));
    EXPECT_EQ(request->Result(), WebResult::Success);
    EXPECT_EQ(request->StatusCode(), 200);
    EXPECT_EQ(request->CopyBody(), file);
    EXPECT_FLOAT_EQ(request->Progress(), 1.0f);

    auto head = WebRequest::Head("file://" + path);
    head->Send();
    ASSERT_TRUE(Finish(*head));
    EXPECT_EQ(head->ResponseHeader("Content-Length"), std::to_string(file.size()));
    EXPECT_TRUE(head->CopyBody().empty());

    auto missing = WebRequest::Get("file://" + (folder / "missing.bin").string());
    missing->Send();
    ASSERT_TRUE(Finish(*missing));
    EXPECT_EQ(missing->Result(), WebResult::ConnectionError);
    EXPECT_EQ(missing->StatusCode(), 0);
    EXPECT_FALSE(missing->Error().empty());
}

TEST_F(WebRequestTest, APackageAddressReadsOneEntryOfTheZip) {
    std::string package = (folder / "base.apk").string();
    std::string config = "{\"ShopVer\":\"3\",\"名字\":\"值\"}";
    {
        int error = 0;
        zip_t* archive = zip_open(package.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        ASSERT_NE(archive, nullptr);
        // The last argument 0 leaves the buffer with the caller, and libzip reads it only when the
        // archive is closed. So config and file must stay alive and unchanged until zip_close.
        zip_source_t* source = zip_source_buffer(archive, config.data(), config.size(), 0);
        ASSERT_GE(zip_file_add(archive, "assets/HotUpdateConfig.json", source, 0), 0);
        zip_source_t* other = zip_source_buffer(archive, file.data(), file.size(), 0);
        ASSERT_GE(zip_file_add(archive, "assets/HotUpdateDlls/HotUpdate.dll", other, 0), 0);
        // The package is written to disk here; before this call there is nothing for a request to
        // read.
        ASSERT_EQ(zip_close(archive), 0);
    }
    engine.App().dataPath = package;
    auto request = WebRequest::Get("jar:file://" + engine.App().dataPath + "!/assets/HotUpdateConfig.json");
    request->Send();
    ASSERT_TRUE(Finish(*request));
    EXPECT_EQ(request->Result(), WebResult::Success);
    EXPECT_EQ(request->Text(), config);

    auto binary = WebRequest::Get("jar:file://" + package + "!/assets/HotUpdateDlls/HotUpdate.dll");
    binary->Send();
    ASSERT_TRUE(Finish(*binary));
    EXPECT_EQ(binary->CopyBody(), file);

    // A missing entry and a missing package end alike, as a ConnectionError with no body.
    for (std::string url : {"jar:file://" + package + "!/assets/Missing.json",
                            "jar:file://" + (folder / "no.apk").string() + "!/assets/HotUpdateConfig.json"}) {
        SCOPED_TRACE(url);
        auto missing = WebRequest::Get(url);
        missing->Send();
        ASSERT_TRUE(Finish(*missing));
        EXPECT_EQ(missing->Result(), WebResult::ConnectionError);
        EXPECT_TRUE(missing->CopyBody().empty());
    }
}

// Four requests go to one server while only the extra CA setting or the host changes, so each
// outcome can be put down to that change. The order matters: the refusal at the start shows that
// the system's own trust does not cover the generated certificate.
TEST_F(WebRequestTest, HttpsIsTrustedOnlyThroughTheExtraCaFile) {
    auto generated = GenerateCertificates((folder / "certs").string());
    ASSERT_TRUE(generated && !generated->caFile.empty()) << generated.Error();
    CertificateFiles certificates = *generated;
    DevServer secure(DevServer::Options{0, certificates.certFile, certificates.keyFile, (folder / "cdn").string()});
    ASSERT_TRUE(secure.Start()) << secure.Error();
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // the prefix.
    ASSERT_EQ(secure.Origin().rfind("https://127.0.0.1:", 0), 0u);

    auto refused = WebRequest::Get(secure.Origin() + "/pack.zip");
    refused->Send();
    ASSERT_TRUE(Finish(*refused));
    EXPECT_EQ(refused->Result(), WebResult::ConnectionError);
    // The handshake fails before any HTTP is spoken, hence no status.
    EXPECT_EQ(refused->StatusCode(), 0);

    WebRequest::SetExtraCaFile(certificates.caFile);
    auto trusted = WebRequest::Get(secure.Origin() + "/pack.zip");
    trusted->Send();
    ASSERT_TRUE(Finish(*trusted));
    EXPECT_EQ(trusted->Result(), WebResult::Success) << trusted->Error();
    EXPECT_EQ(trusted->CopyBody(), file);

    // The certificate names 127.0.0.1 and localhost only; the host check stays on.
    auto wrongHost = WebRequest::Get("https://127.0.0.2:" + std::to_string(secure.Port()) + "/pack.zip");
    wrongHost->Send();
    ASSERT_TRUE(Finish(*wrongHost));
    EXPECT_EQ(wrongHost->Result(), WebResult::ConnectionError);

    // Refused once more although the same address worked a moment ago: neither the trust nor a
    // connection kept from the earlier request may carry over.
    WebRequest::SetExtraCaFile("");
    auto again = WebRequest::Get(secure.Origin() + "/pack.zip");
    again->Send();
    ASSERT_TRUE(Finish(*again));
    EXPECT_EQ(again->Result(), WebResult::ConnectionError);
}

TEST_F(WebRequestTest, ASinkTakesASuccessfulBodyInsteadOfMemory) {
    // Shared ownership keeps the bytes alive for the checks below, whatever the request does with
    // its copy of the sink.
    auto sinkBytes = std::make_shared<std::vector<uint8_t>>();
    auto request = WebRequest::Get(Url("/pack.zip"));
    // The pieces are appended as they come, so the comparison with the file also proves that they
    // arrive in order, with none lost or repeated. Returning true asks for more.
    request->SetBodySink([sinkBytes](std::span<const uint8_t> piece) {
        sinkBytes->insert(sinkBytes->end(), piece.begin(), piece.end());
        return true;
    });
    request->Send();
    ASSERT_TRUE(Finish(*request));
    EXPECT_EQ(request->Result(), WebResult::Success);
    EXPECT_EQ(*sinkBytes, file);
    EXPECT_EQ(request->ReceivedBytes(), file.size());
    // ReceivedBytes counts what went to the sink, but none of it is kept in the request.
    EXPECT_TRUE(request->CopyBody().empty());

    // The body of an error answer never reaches the sink.
    auto errorSink = std::make_shared<size_t>(0);
    auto missing = WebRequest::Get(Url("/missing.zip"));
    missing->SetBodySink([errorSink](std::span<const uint8_t> piece) {
        *errorSink += piece.size();
        return true;
    });
    missing->Send();
    ASSERT_TRUE(Finish(*missing));
    EXPECT_EQ(missing->Result(), WebResult::ProtocolError);
    EXPECT_EQ(*errorSink, 0u);
    // The error body goes to memory instead, so the server's message can be read even when a sink
    // is set. A sink that writes a download to disk never gets an error page mixed in.
    EXPECT_EQ(missing->Text(), "not found");

    auto refusing = WebRequest::Get(Url("/pack.zip"));
    // A sink that returns false ends the request as a DataError, which sets it apart from a
    // failure of the network.
    refusing->SetBodySink([](std::span<const uint8_t>) { return false; });
    refusing->Send();
    ASSERT_TRUE(Finish(*refusing));
    EXPECT_EQ(refusing->Result(), WebResult::DataError);
}

// Only the body goes; result and status can still be asked for after the memory has been given
// back.
TEST_F(WebRequestTest, ReleaseFreesTheBodyAndKeepsTheOutcome) {
    auto request = WebRequest::Get(Url("/pack.zip"));
    request->Send();
    ASSERT_TRUE(Finish(*request));
    request->Release();
    EXPECT_TRUE(request->CopyBody().empty());
    EXPECT_EQ(request->Result(), WebResult::Success);
    EXPECT_EQ(request->StatusCode(), 200);
}

// At 50 KiB per second the file needs about six seconds, so a request that goes out of scope at
// its first byte is destroyed in the middle of its transfer. The engine must then run out of
// pending work by itself, and a new request must still succeed.
TEST_F(WebRequestTest, DestroyingARunningRequestIsSafe) {
    CdnService::Faults faults;
    faults.bytesPerSecond = 50 * 1024;
    server->Cdn().SetFaults(faults);
    {
        auto request = WebRequest::Get(Url("/pack.zip"));
        request->Send();
        ASSERT_TRUE(engine.RunUntil([&] { return request->ReceivedBytes() > 0; }, FrameBound));
    }
    EXPECT_TRUE(engine.RunUntil([&] { return !engine.HasPendingWork(); }, FrameBound));
    // Back to full speed for the request that follows.
    server->Cdn().SetFaults({});
    auto next = WebRequest::Get(Url("/pack.zip"));
    next->Send();
    ASSERT_TRUE(Finish(*next));
    EXPECT_EQ(next->Result(), WebResult::Success);
}

// Adds nothing to Component; it only gives the routine something to run on.
struct Host : Component {};

// The coroutine keeps the pointers, not what they point to, so request, text and finished must
// outlive it. The flag is set last: whoever sees it true finds the text already in place.
Routine FetchText(WebRequest* request, std::string* text, bool* finished) {
    request->Send();
    auto wait = request->WaitDone();
    co_await wait;
    *text = request->Text();
    *finished = true;
}

TEST_F(WebRequestTest, ARoutineAwaitsARequest) {
    std::string path = (folder / "note.txt").string();
    WriteFile(path, {'h', 'i'});
    Host& host = engine.CreateObject("host").AddComponent<Host>();
    auto request = WebRequest::Get("file://" + path);
    std::string text;
    bool finished = false;
    host.StartRoutine(FetchText(request.get(), &text, &finished));
    // Waits for the routine's own flag and not for IsDone, because the request can be done before
    // the routine has resumed and copied the text.
    ASSERT_TRUE(engine.RunUntil([&] { return finished; }, FrameBound));
    EXPECT_EQ(text, "hi");
}

// Eight transfers overlap, each from its own offset, so a body delivered to the wrong request is
// noticed: number 7 must hold the 300200 bytes from 7000 on.
TEST_F(WebRequestTest, SeveralRequestsRunAtOnce) {
    std::vector<std::unique_ptr<WebRequest>> requests;
    for (int i = 0; i < 8; ++i) {
        requests.push_back(WebRequest::Get(Url("/pack.zip")));
        requests.back()->SetRequestHeader("Range", "bytes=" + std::to_string(i * 1000) + "-");
        // All are sent before the first frame runs, so none has finished when the last one starts.
        requests.back()->Send();
    }
    ASSERT_TRUE(engine.RunUntil(
        [&] { return std::all_of(requests.begin(), requests.end(), [](auto& r) { return r->IsDone(); }); },
        FrameBound));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(requests[i]->CopyBody(), Slice(file, i * 1000, file.size() - i * 1000));
}

}  // namespace
