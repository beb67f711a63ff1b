#pragma once

// The demo's releases on a real dev server, and launches of the real
// launcher executable against them, each in a temporary world: a data
// folder, a package, a settings file, a CDN folder the server serves.
//
// Releases are made with launcher-pack from the staged demo content. The
// server answers the hot patch request with <served>/HotUpdateConfig.json,
// read at each request, and serves <served>/cdn, so a test switches the
// server to another release by copying that release in.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/ChildProcess.h"
#include "support/Files.h"

namespace E2e {

namespace fs = std::filesystem;
using TestSupport::ChildProcess;

struct LaunchResult {
    std::optional<int> exitCode;  // none: it had to be killed
    std::string log;              // the launcher's log file
    std::string output;           // its standard output
    nlohmann::json report;        // its run report (--report); null when none was written
};

class DemoWorld {
public:
    DemoWorld();
    ~DemoWorld();

    // The staged demo content (build/demo/content), copied so that a test
    // may add packs of its own.
    const fs::path& Content() const { return content; }
    // Adds a file of that many bytes that do not compress to the content
    // copy (e.g. "v2/Voices/noise.bin"), before the release is made: a test
    // chooses how long its pack takes to arrive, whatever the build makes of
    // the demo's code module.
    void AddNoise(const fs::path& relativePath, size_t bytes);
    // Writes the entry bundle of a release's NormalAsset folder in the
    // content copy (e.g. "v3/NormalAsset"): the demo's "GameStart" object
    // with these fields ("contentVersion", and the demo's test fields such
    // as "crashAtStart"); without the object when withGameStart is false.
    void WriteEntryBundle(const fs::path& relativeFolder, const nlohmann::json& fields, bool withGameStart = true);
    // Copies the demo's version 2 code folder to the content copy's
    // relativeFolder with a code module that the code runtime refuses to load.
    void WriteBrokenCodeFolder(const fs::path& relativeFolder);
    fs::path Data() const { return root / "data"; }
    fs::path Package() const { return root / "package.apk"; }

    // Starts the dev server (HTTPS, certificates made for the test) on a
    // free port, and later again on the same one; extraArguments add
    // faults. False when it did not come up.
    bool StartServer(const std::vector<std::string>& extraArguments = {});
    void StopServer();
    const std::string& Origin() const { return origin; }
    // A key of the launcher's settings, kept when StartServer writes them
    // again.
    void SetSetting(const std::string& key, const nlohmann::json& value);

    // Builds a release from a description into releases/<name>; the extra
    // arguments go to launcher-pack (--signing-key ..., for example; --cdn
    // ORIGIN names another CDN than the dev server).
    bool MakeRelease(const std::string& name, const fs::path& description,
                     const std::vector<std::string>& extraArguments = {});
    // A description file made from a demo description with changes to its
    // top-level fields (e.g. ShopVer) and extra packs.
    fs::path EditDescription(const std::string& demoDescription, const std::string& name,
                             const std::string& topFieldsJson, const std::string& extraPacksJson = "[]");
    // The release's package becomes the installed app's package.
    void InstallPackage(const std::string& release);
    // The server answers with this release from now on (signed when the
    // release has a statement).
    void Serve(const std::string& release);
    fs::path Release(const std::string& name) const { return root / "releases" / name; }

    // Runs the launcher on the data folder until it ends (bounded), with
    // --auto, or answering the dialogs with these captions in order.
    LaunchResult Launch(double timeLimitSeconds = 60);
    LaunchResult LaunchAnswering(const std::vector<std::string>& answers, double timeLimitSeconds = 60);
    // Starts a launch and leaves it running; the test stops it.
    std::unique_ptr<ChildProcess> StartLaunch(double timeLimitSeconds = 60);
    std::string LastLog() const;
    // The arguments of the next launch (with --auto, or answering the
    // dialogs with these captions); a test that needs others changes them
    // and starts the launcher itself.
    std::vector<std::string> LaunchArguments(double timeLimitSeconds, const std::vector<std::string>& answers = {});
    fs::path Root() const { return root; }
    // "NAME=value" entries added to the environment of the next launches.
    std::vector<std::string> environment;
    // A command the next launches run the launcher under (its arguments
    // before the launcher's path, e.g. setpriv ... --).
    std::vector<std::string> launchPrefix;
    // The run report of the last launch.
    fs::path ReportPath() const { return root / ("report-" + std::to_string(launches) + ".json"); }

private:
    fs::path root;
    fs::path content;
    std::unique_ptr<ChildProcess> server;
    std::string origin;
    nlohmann::json extraSettings = nlohmann::json::object();
    int port = 0;
    int launches = 0;
};

using TestSupport::ReadText;
// Lines of the log that contain the text.
int CountLines(const std::string& log, const std::string& text);

// The report's stages of that name, in order.
std::vector<nlohmann::json> Stages(const nlohmann::json& report, const std::string& name);
// The packs the report's download stages fetched, in order.
std::vector<std::string> DownloadedPacks(const nlohmann::json& report);

}  // namespace E2e
