#include "HotPatchService.h"

#include <httplib.h>
#include <zlib.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <iostream>

#include <nlohmann/json.hpp>

#include "platform/os/crypto/Base64.h"
#include "platform/os/json/JsonDocument.h"

namespace {

// A file that cannot be opened gives an empty string, just as an empty file does. Binary mode
// keeps the bytes exact, which the signed statement needs.
std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// True when an Accept-Encoding value takes gzip: "gzip" (or "x-gzip", or
// "*") listed without q=0.
bool AcceptsGzip(const std::string& acceptEncoding) {
    std::istringstream codings(acceptEncoding);
    for (std::string coding; std::getline(codings, coding, ',');) {
        std::string name = coding.substr(0, coding.find(';'));
        std::string lower;
        for (char c : name)
            if (!std::isspace(static_cast<unsigned char>(c)))
                lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower != "gzip" && lower != "x-gzip" && lower != "*") continue;
        double quality = 1;
        std::size_t q = coding.find("q=");
        if (coding.find(';') != std::string::npos && q != std::string::npos)
            quality = std::strtod(coding.c_str() + q + 2, nullptr);
        if (quality > 0) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> HotPatchService::Gzip(const std::string& text) {
    z_stream stream{};
    // 15 + 16: a gzip header and trailer around the deflate stream.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    std::string out(deflateBound(&stream, static_cast<uLong>(text.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) return std::nullopt;
    return out;
}

namespace {

std::string GameVerOf(const std::string& document) {
    // With exceptions off, text that is not JSON parses to a discarded value, which is no object,
    // so a broken document gives an empty version instead of throwing in a handler.
    auto value = nlohmann::ordered_json::parse(document, nullptr, false);
    if (value.is_object()) {
        auto it = value.find("GameVer");
        if (it != value.end() && it->is_string()) return it->get<std::string>();
    }
    return "";
}

}  // namespace

HotPatchService::~HotPatchService() { CancelDelays(); }

void HotPatchService::SetBehaviour(Behaviour next) {
    std::lock_guard lock(mutex);
    behaviour = std::move(next);
    // Makes delays count again: a cancel made earlier would otherwise end every later one at once.
    cancelled = false;
}

HotPatchService::Behaviour HotPatchService::GetBehaviour() const {
    std::lock_guard lock(mutex);
    return behaviour;
}

std::string HotPatchService::LastRequestBody() const {
    std::lock_guard lock(mutex);
    return lastBody;
}

std::string HotPatchService::LastContentType() const {
    std::lock_guard lock(mutex);
    return lastContentType;
}

int HotPatchService::RequestCount() const {
    std::lock_guard lock(mutex);
    return requestCount;
}

// The flag stays set until the next SetBehaviour(), so a request that arrives after the cancel
// does not wait either and cannot hold up a server that is stopping.
void HotPatchService::CancelDelays() {
    {
        std::lock_guard lock(mutex);
        cancelled = true;
    }
    delayEnded.notify_all();
}

namespace {

nlohmann::ordered_json EnvelopeJson(int32_t code, const std::string& msg, const std::string& content,
                                    const std::string& gameVersion) {
    nlohmann::ordered_json envelope;
    envelope["state"]["code"] = code;
    envelope["state"]["msg"] = msg;
    // The document travels as a JSON string, not as nested JSON: {"GameVer":"1.0"} is sent with
    // its quotes escaped.
    envelope["data"]["content"] = content;
    envelope["data"]["gameVersion"] = gameVersion;
    return envelope;
}

std::string Dump(const nlohmann::ordered_json& envelope) {
    // Bytes that are not valid UTF-8 become the replacement character; the default handler would
    // throw on them.
    return envelope.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace

std::string HotPatchService::Envelope(int32_t code, const std::string& msg, const std::string& content,
                                      const std::string& gameVersion) {
    return Dump(EnvelopeJson(code, msg, content, gameVersion));
}

std::string HotPatchService::SignedEnvelope(int32_t code, const std::string& msg, const std::string& content,
                                            const std::string& gameVersion, const std::string& statement,
                                            const std::string& signatureFile) {
    nlohmann::ordered_json envelope = EnvelopeJson(code, msg, content, gameVersion);
    envelope["data"]["statement"] = Platform::Base64::Encode(statement);
    // The signature file's fields go as they are, garbled or not: judging
    // them is the launcher's task.
    auto signature = nlohmann::ordered_json::parse(signatureFile, nullptr, false);
    for (const char* key : {"signature", "signingKey"}) {
        if (signature.is_object() && signature.contains(key))
            envelope["data"][key] = signature[key];
        else
            envelope["data"][key] = signatureFile;
    }
    if (signature.is_object() && signature.contains("signatures"))
        envelope["data"]["signatures"] = signature["signatures"];
    return Dump(envelope);
}

std::string HotPatchService::SignedEnvelope(int32_t code, const std::string& msg, const std::string& content,
                                            const std::string& gameVersion, const std::string& statement,
                                            const std::string& signatureFile, const std::string& keyListsFolder) {
    std::string signedAnswer = SignedEnvelope(code, msg, content, gameVersion, statement, signatureFile);
    if (keyListsFolder.empty()) return signedAnswer;
    // The key lists after version 1, in version order, each file's object as
    // it is (judging them is the launcher's task).
    nlohmann::ordered_json lists = nlohmann::ordered_json::array();
    for (int version = 2;; ++version) {
        std::filesystem::path path =
            std::filesystem::path(keyListsFolder) / ("launcher-release-keys-" + std::to_string(version) + ".json");
        if (!std::filesystem::exists(path)) break;
        lists.push_back(nlohmann::ordered_json::parse(ReadFileText(path.string()), nullptr, false));
    }
    if (lists.empty()) return signedAnswer;
    auto envelope = nlohmann::ordered_json::parse(signedAnswer);
    envelope["data"]["keyLists"] = lists;
    return Dump(envelope);
}

void HotPatchService::Mount(httplib::Server& server) {
    server.Post("/getBunble", [this](const httplib::Request& request, httplib::Response& response) {
        Behaviour now;
        {
            std::unique_lock lock(mutex);
            lastBody = request.body;
            lastContentType = request.get_header_value("Content-Type");
            ++requestCount;
            now = behaviour;
            if (now.delaySeconds > 0) {
                delayEnded.wait_for(lock, std::chrono::duration<double>(now.delaySeconds),
                                    [this] { return cancelled; });
            }
        }
        response.status = now.httpStatus;
        if (now.rawBody) {
            response.set_content(*now.rawBody, "text/plain");
            return;
        }
        if (!now.answerPath.empty()) {
            std::ifstream answer(now.answerPath, std::ios::binary);
            if (!answer) {
                response.status = 404;
                response.set_content("nothing is published yet", "text/plain");
                return;
            }
            SendAnswer(request, response, ReadFileText(now.answerPath));
            return;
        }
        std::string document = now.configPath.empty() ? now.configText : ReadFileText(now.configPath);
        // Served as it is (a test may mean it), but said where it breaks.
        if (!now.configPath.empty()) {
            auto parsed = Platform::Json::Document::Parse(document);
            if (!parsed)
                std::cerr << "launcher-devserver: " << now.configPath << ":" << parsed.Error() << " (served as it is)"
                          << std::endl;
        }
        std::string gameVersion = now.gameVersion ? *now.gameVersion : GameVerOf(document);
        std::ifstream statementFile(now.statementPath, std::ios::binary);
        std::ifstream signatureFile(now.signaturePath, std::ios::binary);
        if (!now.statementPath.empty() && !now.signaturePath.empty() && statementFile && signatureFile) {
            SendAnswer(request, response,
                       SignedEnvelope(now.stateCode, now.msg, document, gameVersion, ReadFileText(now.statementPath),
                                      ReadFileText(now.signaturePath), now.keyListsFolder));
            return;
        }
        SendAnswer(request, response, Envelope(now.stateCode, now.msg, document, gameVersion));
    });
}

void HotPatchService::SendAnswer(const httplib::Request& request, httplib::Response& response, std::string answer) {
    // A signed release's answer lists every file: gzipped it is a fifth.
    std::string encoding;
    if (AcceptsGzip(request.get_header_value("Accept-Encoding"))) {
        if (std::optional<std::string> gzipped = Gzip(answer)) {
            answer = std::move(*gzipped);
            encoding = "gzip";
            response.set_header("Content-Encoding", encoding);
        }
    }
    response.set_header("Vary", "Accept-Encoding");
    {
        std::lock_guard lock(mutex);
        lastAnswerBytes = answer.size();
        lastContentEncoding = encoding;
    }
    // A body of a stated length goes out as it is: httplib compresses only
    // bodies set whole.
    auto body = std::make_shared<std::string>(std::move(answer));
    response.set_content_provider(body->size(), "application/json",
                                  [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                      return sink.write(body->data() + offset, length);
                                  });
}

std::size_t HotPatchService::LastAnswerBytes() const {
    std::lock_guard lock(mutex);
    return lastAnswerBytes;
}

std::string HotPatchService::LastContentEncoding() const {
    std::lock_guard lock(mutex);
    return lastContentEncoding;
}
