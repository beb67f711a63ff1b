// launcher-devserver: the development hot patch service and CDN on 127.0.0.1.
//
//   launcher-devserver --config HotUpdateConfig.json --root packs/ --port 8080
//   launcher-devserver --root packs/ --backup-port 8081 --break-after 1000000
//   launcher-devserver --generate-certificates certs/ --cert certs/server.pem --key certs/server-key.pem ...
//
// It prints one line per listening server ("listening on ORIGIN") and runs
// until interrupted (SIGINT or SIGTERM).

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "Certificates.h"
#include "DevServer.h"
#include "platform/base/build_info/BuildInfo.h"

namespace {

// sig_atomic_t is the integer type a signal handler may portably write, and volatile makes the
// waiting loop in main read it anew on each turn.
volatile std::sig_atomic_t stopRequested = 0;

// Only sets the flag. Stopping servers and printing are not allowed inside a signal handler, so
// main does that work once it sees the flag.
void OnSignal(int) { stopRequested = 1; }

}  // namespace

// Options are parsed into one Behaviour and one Faults value, then the defaults that depend on
// several options are filled in, and only then are servers made, each from the same two values. A
// check or default added here has to come before the first call of add to reach the servers.
int main(int argc, char** argv) {
    CLI::App app{"Development hot patch service and CDN, on 127.0.0.1"};

    int port = 0;
    // 0 already means "pick a free port", so -1 stands for no backup server at all.
    int backupPort = -1;
    std::string certFile, keyFile, generateFolder;
    std::string configFile, rootFolder;
    app.add_option("--port", port, "Port of the server; 0 picks a free one")->capture_default_str();
    app.add_option("--backup-port", backupPort, "Also serve the CDN folder on this port (a backup CDN); 0 picks one");
    app.add_option("--cert", certFile, "Server certificate (PEM); with --key serves HTTPS");
    app.add_option("--key", keyFile, "Server private key (PEM)");
    app.add_option("--generate-certificates", generateFolder,
                   "Write ca.pem, server.pem and server-key.pem (for 127.0.0.1) into this folder first");

    // A release folder made by launcher-pack is served through these two:
    // its "HotUpdateConfig.json" as --config and its pack folder as --root.
    // A --release DIR option that sets both belongs here.
    auto* configOption =
        app.add_option("--config", configFile, "HotUpdateConfig.json sent as the hot patch answer's content");
    // The option pointers are kept for --published, which fills the same root folder and brings
    // its own answer. CLI11 refuses the combination as a bad command line.
    auto* rootOption = app.add_option("--root", rootFolder, "Folder the CDN serves");
    // A tree that launcher-pack publish writes: its live answer and its cdn/.
    std::string publishedTree;
    app.add_option("--published", publishedTree,
                   "A tree of launcher-pack publish: answers with ROOT/getBunble.json as it is, serves ROOT/cdn")
        ->excludes(configOption)
        ->excludes(rootOption);

    HotPatchService::Behaviour hotPatch;
    // These two are read into plain strings and copied into their optional fields after parsing,
    // so an empty argument counts as not given: an empty --raw-body still sends the envelope.
    std::string gameVersion;
    std::string rawBody;
    app.add_option("--game-version", gameVersion, "gameVersion of the hot patch answer (default: the GameVer)");
    app.add_option("--state-code", hotPatch.stateCode, "state.code of the hot patch answer")->capture_default_str();
    app.add_option("--msg", hotPatch.msg, "state.msg of the hot patch answer")->capture_default_str();
    app.add_option("--http-status", hotPatch.httpStatus, "HTTP status of the hot patch answer")->capture_default_str();
    app.add_option("--delay", hotPatch.delaySeconds, "Seconds the hot patch answer waits");
    app.add_option("--raw-body", rawBody, "Send this text as the hot patch answer instead of the envelope");
    bool unsignedAnswer = false;
    app.add_option("--statement", hotPatch.statementPath,
                   "Signed release statement sent with the answer (default: HotUpdateConfig.statement.json beside "
                   "--config, when there is one)");
    app.add_option("--signature", hotPatch.signaturePath,
                   "Its signature file (default: HotUpdateConfig.statement.sig beside --config)");
    app.add_option("--key-lists", hotPatch.keyListsFolder,
                   "Folder of key lists sent with a signed answer (default: keys/ beside --config)");
    app.add_flag("--unsigned", unsignedAnswer, "Send the answer without the release's statement and signature");

    CdnService::Faults faults;
    // Kept as text, not as a number, so that a malformed length can be passed on as well.
    std::string headContentLength;
    bool omitHeadLength = false;
    app.add_option("--break-after", faults.breakAfterBytes, "Close GET answers after this many body bytes");
    app.add_option("--break-count", faults.breakCount, "How many answers break off (-1: all)")->capture_default_str();
    app.add_flag("--ignore-range", faults.ignoreRange, "Answer ranged GETs with 200 and the whole file");
    app.add_option("--head-status", faults.headStatus, "Status of every HEAD answer");
    app.add_option("--get-status", faults.getStatus, "Status of every GET answer");
    app.add_option("--head-content-length", headContentLength, "Content-Length text HEAD answers send");
    app.add_flag("--omit-head-content-length", omitHeadLength, "HEAD answers send no Content-Length");
    app.add_option("--bytes-per-second", faults.bytesPerSecond, "Pace of GET bodies");
    app.add_option("--stall-after", faults.stallAfterBytes, "GET answers send nothing after this many bytes");
    app.add_flag("--chunked-get", faults.chunkedGet, "GET answers are chunked, without Content-Length");
    app.add_option("--extra-body-bytes", faults.extraBodyBytes,
                   "Chunked GET answers send this many bytes past the file's end (-1: without end)");
    app.add_flag("--endless-body", faults.endlessBody, "GET answers without a length whose body never ends");
    app.add_option("--range-start-shift", faults.rangeStartShift, "206 answers start this many bytes late");

    app.set_version_flag("--version", Platform::BuildInfo::VersionLine("launcher-devserver"),
                         "print the version and the source revision, then exit");
    app.footer("Exit codes: 0 stopped by SIGINT or SIGTERM, 1 could not serve, 2 bad command line.");
    try {
        // Parsing also throws for --help and --version. CLI11 derives those from CLI::Success,
        // which is why that type is caught first and keeps its own exit code.
        app.parse(argc, argv);
    } catch (const CLI::Success& done) {
        return app.exit(done);
    } catch (const CLI::ParseError& error) {
        // Every bad command line is exit code 2, whatever CLI11 calls it.
        app.exit(error);
        return 2;
    }

    // Runs before any server is made, so one command line can create the certificates and name the
    // new files in --cert and --key. Without those two options the files are written but not used.
    if (!generateFolder.empty()) {
        auto files = GenerateCertificates(generateFolder);
        if (!files) {
            std::cerr << "launcher-devserver: " << files.Error() << "\n";
            return 1;
        }
        std::cout << "certificates written: " << files->caFile << " " << files->certFile << " " << files->keyFile
                  << std::endl;
    }
    // With --published out, the CDN serves out/cdn and the answer is read from out/getBunble.json.
    // Overwriting rootFolder loses nothing, because --root cannot be given together with this
    // option.
    if (!publishedTree.empty()) {
        rootFolder = (std::filesystem::path(publishedTree) / "cdn").string();
        hotPatch.answerPath = (std::filesystem::path(publishedTree) / "getBunble.json").string();
    }
    if (!configFile.empty()) hotPatch.configPath = configFile;
    if (!configFile.empty() && !unsignedAnswer) {
        // A signed release folder is served signed without further options.
        std::filesystem::path folder = std::filesystem::path(configFile).parent_path();
        if (hotPatch.statementPath.empty())
            hotPatch.statementPath = (folder / "HotUpdateConfig.statement.json").string();
        if (hotPatch.signaturePath.empty())
            hotPatch.signaturePath = (folder / "HotUpdateConfig.statement.sig").string();
        if (hotPatch.keyListsFolder.empty()) hotPatch.keyListsFolder = (folder / "keys").string();
    }
    // Clears paths given explicitly too, so --unsigned wins over --statement and --signature. The
    // key list folder can stay set, since it goes only with a signed answer.
    if (unsignedAnswer) hotPatch.statementPath = hotPatch.signaturePath = "";
    if (!gameVersion.empty()) hotPatch.gameVersion = gameVersion;
    if (!rawBody.empty()) hotPatch.rawBody = rawBody;
    // The optional has three states: unset leaves HEAD answers alone, an empty string stands for
    // no Content-Length, and other text is sent as given. --omit-head-content-length wins when
    // both options are present.
    if (omitHeadLength)
        faults.headContentLength = std::string();
    else if (!headContentLength.empty())
        faults.headContentLength = headContentLength;

    // Held by pointer so that a running server keeps its address when the vector grows.
    std::vector<std::unique_ptr<DevServer>> servers;
    // Starts one server and keeps it only if Start succeeded. The behaviour and the faults are set
    // before Start, so the very first request already meets them. The backup server goes through
    // the same steps and shows the same faults as the main one.
    auto add = [&](int chosenPort) {
        auto server = std::make_unique<DevServer>(DevServer::Options{chosenPort, certFile, keyFile, rootFolder});
        server->HotPatch().SetBehaviour(hotPatch);
        server->Cdn().SetFaults(faults);
        if (!server->Start()) {
            std::cerr << "launcher-devserver: " << server->Error() << "\n";
            return false;
        }
        // endl flushes, so a script reading this through a pipe gets the line at once and can
        // learn the port that was picked for 0.
        std::cout << "listening on " << server->Origin() << std::endl;
        servers.push_back(std::move(server));
        return true;
    };
    // The handlers go in before the first "listening on" line: a signal
    // sent as soon as that line is read still ends the server cleanly.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    if (!add(port)) return 1;
    // When the backup cannot start, the main server has already announced itself; it is destroyed
    // with the vector on return, and the exit code is 1.
    if (backupPort >= 0 && !add(backupPort)) return 1;
    while (!stopRequested) ::usleep(100 * 1000);
    // Reached within about 100 ms of a signal, the length of one sleep in the loop above. Stopping
    // happens here on the main thread, while the server objects still exist.
    for (auto& server : servers) server->Stop();
    return 0;
}
