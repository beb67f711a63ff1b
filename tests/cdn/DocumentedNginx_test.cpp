// The nginx configuration that docs/serving-content.md gives for serving the
// tree launcher-pack publish writes, run as written: only its lines marked
// "# site" (port, names, certificate, the tree) are set for this machine.
// Two releases are published into the tree, a device on the first installs
// the second through it, and the headers the page promises are there.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "e2e/DemoWorld.h"
#include "support/ChildProcess.h"
#include "support/Ports.h"

namespace {

using E2e::DemoWorld;
using E2e::ReadText;
using TestSupport::ChildProcess;
namespace fs = std::filesystem;

const fs::path kConfiguration = fs::path(LAUNCHER_SOURCE_DIR) / "docs" / "nginx" / "launcher-release.conf";

// The configuration with each "# site" line's directive given this value;
// every other line stays as written. Counts the lines set.
std::string ForThisMachine(const std::string& text, const std::map<std::string, std::string>& values, int& set) {
    std::istringstream lines(text);
    std::ostringstream out;
    set = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("# site") != std::string::npos) {
            size_t start = line.find_first_not_of(' ');
            std::string directive = line.substr(start, line.find(' ', start) - start);
            auto value = values.find(directive);
            if (value != values.end()) {
                line = line.substr(0, start) + directive + " " + value->second + ";";
                ++set;
            }
        }
        out << line << "\n";
    }
    return out.str();
}

struct Curl {
    int exitCode = -1;
    std::string headers;
};

// curl, with the test's CA, keeping the answer's status line and headers.
Curl Fetch(const fs::path& caFile, const std::vector<std::string>& options, const std::string& url) {
    std::vector<std::string> arguments = {
        TestSupport::FindProgram("curl").string(), "-sS", "-o", "/dev/null", "-D", "-", "--cacert", caFile.string()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(url);
    ChildProcess child({.arguments = arguments});
    Curl result;
    result.exitCode = child.Wait(60).value_or(-1);
    result.headers = child.Output();
    return result;
}

class DocumentedNginx {
public:
    // Serves the published tree.
    DocumentedNginx(const fs::path& work, const fs::path& certificates, const fs::path& tree) : work(work) {
        fs::create_directories(work / "logs");
        for (int tries = 0; tries < 5 && !server; ++tries) {
            port = TestSupport::FreePort();
            int set = 0;
            std::string site = ForThisMachine(ReadText(kConfiguration),
                                              {{"listen", "127.0.0.1:" + std::to_string(port) + " ssl"},
                                               {"server_name", "127.0.0.1"},
                                               {"ssl_certificate", (certificates / "server.pem").string()},
                                               {"ssl_certificate_key", (certificates / "server-key.pem").string()},
                                               {"root", tree.string()}},
                                              set);
            linesSet = set;
            std::ofstream(work / "launcher-release.conf", std::ios::trunc) << site;
            // What a Debian nginx.conf holds around the http block's includes.
            std::ofstream(work / "nginx.conf", std::ios::trunc)
                << "worker_processes 1;\n"
                << "error_log " << (work / "logs" / "error.log").string() << " warn;\n"
                << "pid " << (work / "nginx.pid").string() << ";\n"
                << "events { worker_connections 64; }\n"
                << "http {\n"
                << "  access_log " << (work / "logs" / "access.log").string() << ";\n"
                << "  default_type application/octet-stream;\n"
                << "  client_body_temp_path " << (work / "client_body").string() << ";\n"
                << "  proxy_temp_path " << (work / "proxy").string() << ";\n"
                << "  fastcgi_temp_path " << (work / "fastcgi").string() << ";\n"
                << "  uwsgi_temp_path " << (work / "uwsgi").string() << ";\n"
                << "  scgi_temp_path " << (work / "scgi").string() << ";\n"
                << "  include " << (work / "launcher-release.conf").string() << ";\n"
                << "}\n";
            auto child = std::make_unique<ChildProcess>(
                ChildProcess::Options{.arguments = {"/usr/sbin/nginx", "-p", work.string() + "/", "-c",
                                                    (work / "nginx.conf").string(), "-g", "daemon off;"},
                                      .output = TestSupport::Stream::AppendTo(work / "logs" / "nginx.out"),
                                      .error = TestSupport::Stream::AppendTo(work / "logs" / "nginx.out")});
            if (!child->Started()) continue;
            for (int wait = 0; wait < 500; ++wait) {
                if (TestSupport::CanConnect(port)) {
                    // Another program may hold the port; nginx then ends.
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    if (!child->HasEnded()) server = std::move(child);
                    break;
                }
                if (child->HasEnded()) break;  // port taken: try another
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    }
    ~DocumentedNginx() {
        if (server) server->Stop(10);
    }

    bool IsRunning() const { return server != nullptr; }
    std::string Origin() const { return "https://127.0.0.1:" + std::to_string(port); }
    // What nginx said, and the requests it answered.
    std::string Errors() const {
        return ReadText(work / "logs" / "nginx.out") + ReadText(work / "logs" / "error.log") +
               ReadText(work / "logs" / "access.log");
    }
    int linesSet = 0;

private:
    fs::path work;
    int port = 0;
    std::unique_ptr<ChildProcess> server;
};

TEST(DocumentedNginx, TheServingPageShowsTheConfigurationFileAsItIs) {
    std::string page = ReadText(fs::path(LAUNCHER_SOURCE_DIR) / "docs" / "serving-content.md");
    std::string configuration = ReadText(kConfiguration);
    ASSERT_FALSE(configuration.empty());
    EXPECT_NE(page.find("```nginx\n" + configuration + "```\n"), std::string::npos)
        << "docs/serving-content.md must show docs/nginx/launcher-release.conf as it is";
}

// launcher-pack, its standard output and error kept.
int Pack(const std::vector<std::string>& arguments, std::string& output) {
    std::vector<std::string> command = {(fs::path(LAUNCHER_BIN_DIR) / "launcher-pack").string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ChildProcess tool({.arguments = command, .error = TestSupport::Stream::SameAsOutput()});
    int code = tool.Wait(120).value_or(-1);
    output = tool.Output();
    return code;
}

TEST(DocumentedNginx, ADeviceOnThePublishedReleaseOneInstallsReleaseTwoThroughIt) {
    if (!fs::exists("/usr/sbin/nginx")) GTEST_SKIP() << "nginx is not installed (/usr/sbin/nginx)";
    if (TestSupport::FindProgram("curl").empty()) GTEST_SKIP() << "curl is not installed";
    DemoWorld demo;
    // The dev server only makes the certificates and the settings here:
    // nginx serves both the answer and the archives.
    ASSERT_TRUE(demo.StartServer());
    demo.StopServer();
    const fs::path certificates = demo.Root() / "certificates";
    const fs::path tree = demo.Root() / "published";
    DocumentedNginx nginx(demo.Root() / "nginx", certificates, tree);
    ASSERT_TRUE(nginx.IsRunning()) << nginx.Errors();
    ASSERT_EQ(nginx.linesSet, 5) << "the configuration's \"# site\" lines changed; this test sets five";

    // Both releases name nginx as the archives' address. Release 2 carries
    // release 1's Music_1.zip over, byte for byte, as its pack is unchanged.
    ASSERT_TRUE(demo.MakeRelease("v1", demo.Content() / "release-v1.json", {"--cdn", nginx.Origin()}));
    ASSERT_TRUE(demo.MakeRelease("v2", demo.Content() / "release-v2.json", {"--cdn", nginx.Origin()}));
    fs::copy_file(demo.Release("v1") / "cdn" / "Music_1.zip", demo.Release("v2") / "cdn" / "Music_1.zip",
                  fs::copy_options::overwrite_existing);
    std::string output;
    for (const char* release : {"v1", "v2"})
        ASSERT_EQ(Pack({"publish", demo.Release(release).string(), "--to", tree.string()}, output), 0) << output;
    fs::path settingsPath = demo.Root() / "settings.json";
    nlohmann::json settings = nlohmann::json::parse(ReadText(settingsPath));
    settings["productionHost"] = nginx.Origin();
    settings["testHost"] = nginx.Origin();
    std::ofstream(settingsPath, std::ios::trunc) << settings.dump(2);
    demo.InstallPackage("v1");

    E2e::LaunchResult launch = demo.Launch(120);
    ASSERT_EQ(launch.exitCode, 0) << nginx.Errors() << demo.LastLog().substr(0, 4000);
    EXPECT_EQ(launch.report["installed_version"]["HotUpdateVersion"], 2) << launch.report.dump(2);
    // The update's packs came through nginx (a pack retried on a loaded
    // machine is listed once per attempt).
    std::set<std::string> downloaded;
    for (const std::string& pack : E2e::DownloadedPacks(launch.report)) downloaded.insert(pack);
    EXPECT_EQ(downloaded, (std::set<std::string>{"HotUpdateDlls", "NormalAsset", "Voices"})) << launch.report.dump(2);

    // The headers the page promises.
    fs::path ca = certificates / "ca.pem";
    Curl head = Fetch(ca, {"-I"}, nginx.Origin() + "/Voices_1.zip");
    EXPECT_EQ(head.exitCode, 0);
    EXPECT_NE(head.headers.find("HTTP/1.1 200"), std::string::npos) << head.headers;
    EXPECT_NE(head.headers.find("Cache-Control: public, max-age=31536000, immutable"), std::string::npos)
        << head.headers;
    EXPECT_NE(head.headers.find("Accept-Ranges: bytes"), std::string::npos) << head.headers;
    EXPECT_NE(head.headers.find("ETag: \""), std::string::npos) << head.headers;
    Curl range = Fetch(ca, {"-r", "10-"}, nginx.Origin() + "/Voices_1.zip");
    EXPECT_NE(range.headers.find("HTTP/1.1 206"), std::string::npos) << range.headers;
    Curl hotPatch = Fetch(ca, {"-X", "POST", "-d", "{}"}, nginx.Origin() + "/getBunble");
    EXPECT_NE(hotPatch.headers.find("Cache-Control: no-store"), std::string::npos) << hotPatch.headers;
    EXPECT_NE(hotPatch.headers.find("HTTP/1.1 200"), std::string::npos) << hotPatch.headers;
    // Release 1's archives are still served, for devices that have its
    // answer; nothing else of the tree is.
    Curl old = Fetch(ca, {"-I"}, nginx.Origin() + "/Maps_1.zip");
    EXPECT_NE(old.headers.find("HTTP/1.1 200"), std::string::npos) << old.headers;
    for (const char* path :
         {"/getBunble.json", "/releases/index.json", "/publish.lock", "/cdn/Voices_1.zip", "/HotUpdateConfig.json"}) {
        Curl other = Fetch(ca, {"-I"}, nginx.Origin() + path);
        EXPECT_NE(other.headers.find("HTTP/1.1 404"), std::string::npos) << path << "\n" << other.headers;
    }
}

}  // namespace
