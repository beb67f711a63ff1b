#pragma once

// The development hot patch service: POST "/getBunble" answers with the
// service's envelope
//
//     {"state":{"code":0,"msg":"success"},
//      "data":{"content":"<HotUpdateConfig.json text>","gameVersion":"1.0.0"}}
//
// or with whatever fault it is told to show. A signed release adds its
// statement to "data": "statement" (the statement file's bytes, base64),
// "signature" and "signingKey" (from the signature file; "signatures" too
// when several keys signed), and "keyLists" (the key lists of the release's
// keys/ folder), fields that readers of the plain envelope ignore. The
// envelope goes gzipped to a client whose Accept-Encoding takes gzip.
// Handlers run on the server's threads; every member is safe to call from
// any thread. The service must outlive the server it is mounted on (stop
// the server first).

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

class HotPatchService {
public:
    struct Behaviour {
        // The configuration document sent as "content". When configPath is
        // set, the file is read at each request and wins over configText.
        std::string configText;
        std::string configPath;
        // "gameVersion" of the answer; when none, the document's "GameVer".
        std::optional<std::string> gameVersion;
        // "state" of the answer.
        int32_t stateCode = 0;
        std::string msg = "success";
        // HTTP status of the answer (the envelope is sent with any status).
        int httpStatus = 200;
        // Seconds to wait before answering.
        double delaySeconds = 0;
        // When set, sent as the whole body instead of the envelope.
        std::optional<std::string> rawBody;
        // A signed release's statement file and signature file, read at each
        // request; when either is unset or missing the answer is unsigned.
        std::string statementPath;
        std::string signaturePath;
        // A folder of key lists ("launcher-release-keys-N.json"), read at
        // each request: versions 2 and up go with a signed answer as
        // "keyLists".
        std::string keyListsFolder;
        // A published tree's answer file, read at each request and sent as
        // it is (it holds the envelope already); wins over the fields above
        // but rawBody. A missing file is answered with 404.
        std::string answerPath;
    };

    HotPatchService() = default;
    explicit HotPatchService(Behaviour behaviour) : behaviour(std::move(behaviour)) {}
    // Wakes any request still waiting out a delay.
    ~HotPatchService();
    HotPatchService(const HotPatchService&) = delete;
    HotPatchService& operator=(const HotPatchService&) = delete;

    void SetBehaviour(Behaviour behaviour);
    Behaviour GetBehaviour() const;

    // Registers POST "/getBunble" on the server (httplib::SSLServer too).
    void Mount(httplib::Server& server);

    // What the last request sent, for tests.
    std::string LastRequestBody() const;
    std::string LastContentType() const;
    int RequestCount() const;
    // The body bytes of the last envelope as sent, and its Content-Encoding
    // ("gzip", or empty when it went plain).
    std::size_t LastAnswerBytes() const;
    std::string LastContentEncoding() const;

    // Ends the delays of requests now waiting; they answer at once.
    void CancelDelays();

    // The envelope for a document, as the service sends it.
    static std::string Envelope(int32_t code, const std::string& msg, const std::string& content,
                                const std::string& gameVersion);
    // The same with a signed release's fields in "data" (statement: the
    // exact bytes; the signature file's text as launcher-pack writes it).
    static std::string SignedEnvelope(int32_t code, const std::string& msg, const std::string& content,
                                      const std::string& gameVersion, const std::string& statement,
                                      const std::string& signatureFile);
    // The same with the key lists of the folder as "keyLists".
    static std::string SignedEnvelope(int32_t code, const std::string& msg, const std::string& content,
                                      const std::string& gameVersion, const std::string& statement,
                                      const std::string& signatureFile, const std::string& keyListsFolder);

    // The text gzipped (RFC 1952), at zlib's default level.
    static std::optional<std::string> Gzip(const std::string& text);

private:
    void SendAnswer(const httplib::Request& request, httplib::Response& response, std::string answer);

    mutable std::mutex mutex;
    std::condition_variable delayEnded;
    bool cancelled = false;
    Behaviour behaviour;
    std::string lastBody;
    std::string lastContentType;
    int requestCount = 0;
    std::size_t lastAnswerBytes = 0;
    std::string lastContentEncoding;
};
