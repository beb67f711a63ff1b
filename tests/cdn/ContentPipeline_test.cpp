// docs/content-pipeline.md run as written: its shell blocks, taken from the
// page, run with the variables the page names set for this machine, over
// two releases of the demo and the documented nginx serving the published
// tree. A device on release 1, with signing and entry-level updates on,
// updates to release 2.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "DocumentedNginx.h"
#include "e2e/DemoWorld.h"
#include "support/ChildProcess.h"
#include "support/Files.h"

namespace {

namespace fs = std::filesystem;
using Cdn::DocumentedNginx;
using E2e::DemoWorld;
using TestSupport::ChildProcess;
using TestSupport::ReadText;

const fs::path kPage = fs::path(LAUNCHER_SOURCE_DIR) / "docs" / "content-pipeline.md";

// The page's ```sh blocks, each under the "## " section it is in.
std::map<std::string, std::vector<std::string>> ShellBlocks(const std::string& page) {
    std::map<std::string, std::vector<std::string>> blocks;
    std::istringstream lines(page);
    std::string section;
    std::string block;
    bool inBlock = false;
    for (std::string line; std::getline(lines, line);) {
        if (inBlock) {
            if (line == "```") {
                blocks[section].push_back(block);
                inBlock = false;
            } else {
                block += line + "\n";
            }
        } else if (line.starts_with("## ")) {
            section = line.substr(3);
        } else if (line == "```sh") {
            inBlock = true;
            block.clear();
        }
    }
    return blocks;
}

std::string Noise(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string text(size, '\0');
    for (char& c : text) c = static_cast<char>(random());
    return text;
}

struct Step {
    int exitCode = -1;
    std::string output;
};

// One block of the page, run by bash as a CI job runs it: stops at the first
// command that fails.
Step RunBlock(const std::string& block, const std::map<std::string, std::string>& variables) {
    std::vector<std::string> environment = {"PATH=" + std::string(LAUNCHER_BIN_DIR) + ":" +
                                            std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};
    for (const auto& [name, value] : variables) environment.push_back(name + "=" + value);
    ChildProcess bash({.arguments = {"/bin/bash", "-euo", "pipefail", "-c", block},
                       .environment = environment,
                       .error = TestSupport::Stream::SameAsOutput()});
    Step step;
    step.exitCode = bash.Wait(300).value_or(-1);
    step.output = bash.Output();
    return step;
}

std::vector<nlohmann::json> Stages(const nlohmann::json& report, const std::string& name) {
    return E2e::Stages(report, name);
}

TEST(ContentPipeline, ThePagesCommandsTakeADeviceOnReleaseOneToReleaseTwo) {
    if (!fs::exists("/usr/sbin/nginx")) GTEST_SKIP() << "nginx is not installed (/usr/sbin/nginx)";
    auto blocks = ShellBlocks(ReadText(kPage));
    ASSERT_EQ(blocks["Once: the signing key"].size(), 1u);
    ASSERT_EQ(blocks["The first release"].size(), 1u);
    ASSERT_EQ(blocks["Each next release"].size(), 6u) << "build, check, diff, sign, publish, the launcher run";
    ASSERT_EQ(blocks["Signing a release again"].size(), 1u);

    DemoWorld demo;
    // The dev server only makes the certificates here; nginx serves the
    // answer and the archives.
    ASSERT_TRUE(demo.StartServer());
    demo.StopServer();
    const fs::path work = demo.Root() / "pipeline";
    const fs::path tree = work / "published";
    DocumentedNginx nginx(demo.Root() / "nginx", demo.Root() / "certificates", tree);
    ASSERT_TRUE(nginx.IsRunning()) << nginx.Errors();

    // A pack that devices download (not in the package), so that it lies
    // in a folder for release 2 to update entry by entry: release 2 changes
    // two of its files and adds one.
    for (int i = 0; i < 12; ++i) {
        std::string name = "s" + std::to_string(i) + ".bin";
        TestSupport::WriteFile(demo.Content() / "v1" / "Sounds" / name, Noise(20000 + 97 * i, i));
        TestSupport::WriteFile(demo.Content() / "v2" / "Sounds" / name,
                               i % 5 == 2 ? Noise(21000, 300 + i) : Noise(20000 + 97 * i, i));
    }
    TestSupport::WriteFile(demo.Content() / "v2" / "Sounds" / "added.bin", Noise(9000, 77));
    fs::path r1 = demo.EditDescription("release-v1.json", "r1", "{}",
                                       R"([{"AssetName": "Sounds", "AssetVer": "1", "Folder": "v1/Sounds"}])");
    fs::path r2 = demo.EditDescription("release-v2.json", "r2", "{}",
                                       R"([{"AssetName": "Sounds", "AssetVer": "2", "Folder": "v2/Sounds"}])");

    std::map<std::string, std::string> variables = {
        {"CONTENT", demo.Content().string()},
        {"CDN", nginx.Origin()},
        {"SETTINGS", (work / "launcher-settings.json").string()},
        {"PASSWORD_FILE", (work / "password.txt").string()},
        {"KEYS", (work / "keys").string()},
        {"KEY", (work / "keys" / "release-signing.key").string()},
        {"TREE", tree.string()},
        {"DEVICE", (work / "device").string()},
        {"PACKAGE", (work / "releases" / "1" / "package.apk").string()},
    };
    auto run = [&](const std::string& section, size_t index) {
        Step step = RunBlock(blocks[section][index], variables);
        EXPECT_EQ(step.exitCode, 0) << section << ", block " << index + 1 << ":\n"
                                    << blocks[section][index] << "\n"
                                    << step.output << nginx.Errors().substr(0, 3000);
        return step;
    };

    // Once: the key, and the settings a package ships with: the key
    // trusted, entry-level updates on, nginx as the hot patch host.
    ASSERT_EQ(run("Once: the signing key", 0).exitCode, 0);
    nlohmann::json settings = nlohmann::json::parse(ReadText(demo.Root() / "settings.json"));
    settings["productionHost"] = nginx.Origin();
    settings["testHost"] = nginx.Origin();
    settings["releasePublicKeys"] = {TestSupport::ReadText(work / "keys" / "release-signing.pub").substr(0, 44)};
    settings["entryLevelUpdates"] = true;
    TestSupport::WriteFile(work / "launcher-settings.json", settings.dump(2));
    TestSupport::WriteFile(work / "password.txt", settings["archivePassword"].get<std::string>() + "\n");

    // Release 1, and a device that installs it from the tree.
    variables["DESCRIPTION"] = r1.string();
    variables["NEW"] = (work / "releases" / "1").string();
    ASSERT_EQ(run("The first release", 0).exitCode, 0);
    nlohmann::json first = nlohmann::json::parse(ReadText(work / "releases" / "1" / "launch-report.json"));
    ASSERT_EQ(first["installed_version"]["HotUpdateVersion"], 1) << first.dump(2);
    ASSERT_TRUE(fs::exists(work / "device" / "Sounds" / "s0.bin"));

    // Release 2, step by step as the page gives them.
    variables["DESCRIPTION"] = r2.string();
    variables["PREVIOUS"] = (work / "releases" / "1").string();
    variables["NEW"] = (work / "releases" / "2").string();
    const char* steps[] = {"build", "check", "diff", "sign", "publish", "the launcher run"};
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(steps[i]);
        ASSERT_EQ(run("Each next release", i).exitCode, 0);
    }
    // The unchanged pack's archive is release 1's, byte for byte, so the
    // tree and the caches hold it already.
    EXPECT_EQ(ReadText(work / "releases" / "2" / "cdn" / "Music_1.zip"),
              ReadText(work / "releases" / "1" / "cdn" / "Music_1.zip"));

    nlohmann::json second = nlohmann::json::parse(ReadText(work / "releases" / "2" / "launch-report.json"));
    EXPECT_EQ(second["installed_version"]["HotUpdateVersion"], 2) << second.dump(2);
    // Adopted as signed release 2.
    bool adopted = false;
    for (const auto& stage : Stages(second, "hot_patch_request"))
        adopted = adopted || (stage.contains("release_number") && stage["release_number"] == 2);
    EXPECT_TRUE(adopted) << second.dump(2);
    // Sounds came entry by entry, the rest whole; nothing of release 1's
    // unchanged Music pack was fetched.
    std::map<std::string, nlohmann::json> downloads;
    for (const auto& stage : Stages(second, "download")) downloads[stage.value("pack", "")] = stage;
    ASSERT_TRUE(downloads.count("Sounds")) << second.dump(2);
    EXPECT_EQ(downloads["Sounds"].value("entry_level", 0), 1) << second.dump(2);
    EXPECT_EQ(downloads["Sounds"].value("outcome", ""), "ok") << second.dump(2);
    EXPECT_FALSE(downloads.count("Music")) << second.dump(2);
    for (const char* file : {"s2.bin", "s7.bin", "added.bin", "s0.bin"})
        EXPECT_EQ(ReadText(work / "device" / "Sounds" / file), ReadText(demo.Content() / "v2" / "Sounds" / file))
            << file;
    // Both releases' archives are in the tree, each once.
    EXPECT_TRUE(fs::exists(tree / "cdn" / "Sounds_1.zip"));
    EXPECT_TRUE(fs::exists(tree / "cdn" / "Sounds_2.zip"));

    // Release 2 signed again with a new expiry and published again: the
    // device takes it as the release it has, and fetches nothing.
    std::string statement = ReadText(work / "releases" / "2" / "HotUpdateConfig.statement.json");
    variables["PREVIOUS"] = (work / "releases" / "2").string();
    ASSERT_EQ(run("Signing a release again", 0).exitCode, 0);
    EXPECT_NE(ReadText(work / "releases" / "2" / "HotUpdateConfig.statement.json"), statement);
    ASSERT_EQ(run("Each next release", 5).exitCode, 0);
    nlohmann::json again = nlohmann::json::parse(ReadText(work / "releases" / "2" / "launch-report.json"));
    EXPECT_EQ(again["installed_version"]["HotUpdateVersion"], 2) << again.dump(2);
    EXPECT_TRUE(E2e::DownloadedPacks(again).empty()) << again.dump(2);
}

}  // namespace
