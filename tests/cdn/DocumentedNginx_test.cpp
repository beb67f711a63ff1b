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

#include "DocumentedNginx.h"
#include "e2e/DemoWorld.h"
#include "support/ChildProcess.h"
#include "support/Ports.h"

namespace {

using Cdn::DocumentedNginx;
using E2e::DemoWorld;
using E2e::ReadText;
using TestSupport::ChildProcess;
namespace fs = std::filesystem;

struct Curl {
    // Fetch also gives -1 when curl does not end within its wait.
    int exitCode = -1;
    std::string headers;
};

// curl, with the test's CA, keeping the answer's status line and headers
// (the body goes to bodyFile).
Curl Fetch(const fs::path& caFile, const std::vector<std::string>& options, const std::string& url,
           const fs::path& bodyFile = "/dev/null") {
    std::vector<std::string> arguments = {TestSupport::FindProgram("curl").string(),
                                          "-sS",
                                          "-o",
                                          bodyFile.string(),
                                          "-D",
                                          "-",
                                          "--cacert",
                                          caFile.string()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(url);
    ChildProcess child({.arguments = arguments});
    Curl result;
    result.exitCode = child.Wait(60).value_or(-1);
    result.headers = child.Output();
    return result;
}

TEST(DocumentedNginx, TheServingPageShowsTheConfigurationFileAsItIs) {
    std::string page = ReadText(fs::path(LAUNCHER_SOURCE_DIR) / "docs" / "serving-content.md");
    std::string configuration = ReadText(Cdn::kConfiguration);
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
    const fs::path plainAnswer = demo.Root() / "answer.json", gzippedAnswer = demo.Root() / "answer-gzip.json";
    Curl hotPatch = Fetch(ca, {"-X", "POST", "-d", "{}"}, nginx.Origin() + "/getBunble", plainAnswer);
    EXPECT_NE(hotPatch.headers.find("Cache-Control: no-store"), std::string::npos) << hotPatch.headers;
    EXPECT_NE(hotPatch.headers.find("HTTP/1.1 200"), std::string::npos) << hotPatch.headers;
    EXPECT_EQ(hotPatch.headers.find("Content-Encoding"), std::string::npos) << hotPatch.headers;
    // Asked for it, nginx gzips the answer; decoded, it is the same answer.
    Curl gzipped = Fetch(ca, {"-X", "POST", "-d", "{}", "--compressed"}, nginx.Origin() + "/getBunble", gzippedAnswer);
    EXPECT_NE(gzipped.headers.find("Content-Encoding: gzip"), std::string::npos) << gzipped.headers;
    EXPECT_NE(gzipped.headers.find("Cache-Control: no-store"), std::string::npos) << gzipped.headers;
    EXPECT_FALSE(ReadText(plainAnswer).empty());
    EXPECT_TRUE(ReadText(gzippedAnswer) == ReadText(plainAnswer));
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
