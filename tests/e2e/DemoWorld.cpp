/*
 * Gives an end-to-end test its own temporary directory with demo content, releases, served files
 * and settings, and runs the pack tool, the dev server and the launcher on it as child processes.
 * MakeRelease packs the content into a release, Serve copies its CDN files and configuration to
 * where the server reads them, InstallPackage puts its package in place, and a launch then runs
 * against both. StartServer comes first: it learns the origin that releases are packed with and
 * writes the settings file that launches are given. Error output and logs collect in the same
 * directory, which the destructor deletes.
 */
#include "DemoWorld.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

namespace E2e {

namespace {

// Together with the process id this makes each root directory unique, both for several worlds in
// one test process and for test processes running side by side.
int worldCount = 0;

// The archive password of the demo, from the demo's settings file.
std::string ArchivePassword() {
    std::ifstream file(fs::path(LAUNCHER_SOURCE_DIR) / "demo" / "launcher-settings.json");
    // The pack settings and the launcher settings both take the password from here, so the two
    // sides agree. A missing file or key throws instead of yielding an empty password.
    return nlohmann::json::parse(file).at("archivePassword").get<std::string>();
}

fs::path Bin(const std::string& name) { return fs::path(LAUNCHER_BIN_DIR) / name; }

void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A program that has not ended after 120 seconds gives -1, so a caller testing for 0 treats it as
// failed.
int RunToEnd(const std::vector<std::string>& arguments, const fs::path& errorFile) {
    ChildProcess child({.arguments = arguments, .error = TestSupport::Stream::AppendTo(errorFile)});
    auto code = child.Wait(120);
    return code.value_or(-1);
}

}  // namespace

// Counts matching lines, not occurrences: for "a a", "b", "a" and the text "a" the result is 2.
int CountLines(const std::string& log, const std::string& text) {
    int count = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.find(text) != std::string::npos) ++count;
    return count;
}

// Keeps the report's order. A null report, or one that failed to parse, is not an object and gives
// an empty list, so callers need not check it first.
std::vector<nlohmann::json> Stages(const nlohmann::json& report, const std::string& name) {
    std::vector<nlohmann::json> found;
    if (!report.is_object() || !report.contains("stages")) return found;
    for (const nlohmann::json& stage : report["stages"])
        if (stage.value("name", "") == name) found.push_back(stage);
    return found;
}

// One entry per download stage, so a pack downloaded twice is listed twice, and a stage without a
// pack name still counts, as an empty string.
std::vector<std::string> DownloadedPacks(const nlohmann::json& report) {
    std::vector<std::string> packs;
    for (const nlohmann::json& stage : Stages(report, "download")) packs.push_back(stage.value("pack", ""));
    return packs;
}

DemoWorld::DemoWorld() {
    root =
        fs::temp_directory_path() / ("launcher_e2e_" + std::to_string(::getpid()) + "_" + std::to_string(++worldCount));
    // Process ids are reused, so an earlier run that was killed may have left a directory of this
    // name.
    fs::remove_all(root);
    fs::create_directories(root / "served" / "cdn");
    content = root / "content";
    // Tests edit this copy, which leaves the demo's own content untouched.
    fs::copy(DEMO_CONTENT_DIR, content, fs::copy_options::recursive);
    nlohmann::json packSettings;
    packSettings["archivePassword"] = ArchivePassword();
    WriteText(root / "pack-settings.json", packSettings.dump());
}

// The server goes first because it works on files under the root. The error code overload keeps a
// failed removal from throwing out of the destructor, which would end the test process.
DemoWorld::~DemoWorld() {
    StopServer();
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

// Also serves as a restart. Returns false when the server does not announce itself within 30
// seconds; the settings file is then left as it was.
bool DemoWorld::StartServer(const std::vector<std::string>& extraArguments) {
    StopServer();
    fs::path certificates = root / "certificates";
    std::vector<std::string> arguments = {Bin("launcher-devserver").string(),
                                          "--generate-certificates",
                                          certificates.string(),
                                          "--cert",
                                          (certificates / "server.pem").string(),
                                          "--key",
                                          (certificates / "server-key.pem").string(),
                                          "--port",
                                          std::to_string(port),
                                          "--config",
                                          (root / "served" / "HotUpdateConfig.json").string(),
                                          "--root",
                                          (root / "served" / "cdn").string()};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    server = std::make_unique<ChildProcess>(
        ChildProcess::Options{.arguments = arguments, .error = TestSupport::Stream::AppendTo(root / "server.err")});
    auto line = server->WaitForLine("listening on ", 30);
    if (!line) return false;
    origin = line->substr(line->find("listening on ") + 13);
    // Releases name this origin: a restarted server keeps the port.
    port = std::stoi(origin.substr(origin.rfind(':') + 1));
    // The launcher trusts the test's own CA, and the hot patch hosts point
    // at this server.
    nlohmann::json settings;
    settings["productionHost"] = origin;
    settings["testHost"] = origin;
    settings["archivePassword"] = ArchivePassword();
    settings["caFile"] = (certificates / "ca.pem").string();
    settings["targetFrameRate"] = 120;
    // The whole suite of launches can run with the staged install on.
    if (const char* staged = std::getenv("LAUNCHER_TEST_STAGED_INSTALL"); staged && std::string(staged) == "1")
        settings["stagedInstall"] = true;
    // Applied last, so a test's own values win over the defaults above, the staged install
    // included.
    for (auto& [key, value] : extraSettings.items()) settings[key] = value;
    WriteText(root / "settings.json", settings.dump(2));
    return true;
}

// The value is stored twice: in the file, for the next launch, and in extraSettings, because
// StartServer writes the file anew and would otherwise lose it. Before the first start there is no
// file and only the stored value counts.
void DemoWorld::SetSetting(const std::string& key, const nlohmann::json& value) {
    extraSettings[key] = value;
    fs::path file = root / "settings.json";
    if (!fs::exists(file)) return;
    nlohmann::json settings = nlohmann::json::parse(ReadText(file));
    settings[key] = value;
    WriteText(file, settings.dump(2));
}

void DemoWorld::StopServer() {
    if (!server) return;
    server->Stop(10);
    server.reset();
}

// The size is the seed, so a given size yields the same bytes on each run, and two files of equal
// size are identical. Random bytes hardly compress, so the archive grows by about the requested
// amount.
void DemoWorld::AddNoise(const fs::path& relativePath, size_t bytes) {
    std::mt19937 random(static_cast<uint32_t>(bytes));
    std::string noise(bytes, '\0');
    for (char& byte : noise) byte = static_cast<char>(random());
    WriteText(content / relativePath, noise);
}

// The v2 bundle is the template, and only the given fields of its first object's first component
// change. Writing to v2/NormalAsset replaces the template itself, so later calls build on the
// edited version.
void DemoWorld::WriteEntryBundle(const fs::path& relativeFolder, const nlohmann::json& fields, bool withGameStart) {
    nlohmann::json bundle =
        nlohmann::json::parse(ReadText(content / "v2" / "NormalAsset" / "gameentry_assets.unity3d"));
    nlohmann::json& entry = bundle["objects"][0];
    for (auto& [key, value] : fields.items()) entry["components"][0]["fields"][key] = value;
    if (!withGameStart) entry["name"] = "NotTheGame";
    WriteText(content / relativeFolder / "gameentry_assets.unity3d", bundle.dump(2));
}

void DemoWorld::WriteBrokenCodeFolder(const fs::path& relativeFolder) {
    // Copying onto existing files would throw, hence the removal first. The target must therefore
    // not be v2/HotUpdateDlls, the source of the copy.
    fs::remove_all(content / relativeFolder);
    fs::create_directories((content / relativeFolder).parent_path());
    fs::copy(content / "v2" / "HotUpdateDlls", content / relativeFolder, fs::copy_options::recursive);
    WriteText(content / relativeFolder / "HotUpdate.dll", "not a code module, cut off by a broken build\n");
}

bool DemoWorld::MakeRelease(const std::string& name, const fs::path& description,
                            const std::vector<std::string>& extraArguments) {
    fs::path out = Release(name);
    // Packing again under the same name starts from an empty folder, so no file of the earlier
    // release survives in it.
    fs::remove_all(out);
    std::vector<std::string> arguments = {Bin("launcher-pack").string(),
                                          "--description",
                                          description.string(),
                                          "--content",
                                          content.string(),
                                          "--out",
                                          out.string(),
                                          "--settings",
                                          (root / "pack-settings.json").string()};
    // The dev server is the CDN unless the extra arguments name another.
    if (std::find(extraArguments.begin(), extraArguments.end(), "--cdn") == extraArguments.end())
        arguments.insert(arguments.end(), {"--cdn", origin});
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    return RunToEnd(arguments, root / ("pack-" + name + ".err")) == 0;
}

fs::path DemoWorld::EditDescription(const std::string& demoDescription, const std::string& name,
                                    const std::string& topFieldsJson, const std::string& extraPacksJson) {
    nlohmann::json description = nlohmann::json::parse(ReadText(content / demoDescription));
    nlohmann::json topFields = nlohmann::json::parse(topFieldsJson);
    nlohmann::json extraPacks = nlohmann::json::parse(extraPacksJson);
    // Top fields replace whole values and are not merged. If they contain "Packs", that list takes
    // the place of the original one, and the extra packs are then appended to the new list.
    for (auto& [key, value] : topFields.items()) description[key] = value;
    for (auto& pack : extraPacks) description["Packs"].push_back(pack);
    fs::path path = root / (name + ".json");
    WriteText(path, description.dump(2));
    return path;
}

// Only the package is replaced. The data directory stays, so the next launch meets the new package
// with the data of earlier launches.
void DemoWorld::InstallPackage(const std::string& release) {
    fs::copy_file(Release(release) / "package.apk", Package(), fs::copy_options::overwrite_existing);
}

void DemoWorld::Serve(const std::string& release) {
    fs::path served = root / "served";
    // Removed as a whole, so files found only in the previously served release are no longer
    // offered.
    fs::remove_all(served / "cdn");
    fs::copy(Release(release) / "cdn", served / "cdn", fs::copy_options::recursive);
    fs::copy_file(Release(release) / "HotUpdateConfig.json", served / "HotUpdateConfig.json",
                  fs::copy_options::overwrite_existing);
    // The server sends the statement beside the configuration when there is one.
    for (const char* name : {"HotUpdateConfig.statement.json", "HotUpdateConfig.statement.sig"}) {
        // A release without a statement must not be served with the previous release's one, so the
        // old file goes even when nothing replaces it.
        fs::remove(served / name);
        if (fs::exists(Release(release) / name)) fs::copy_file(Release(release) / name, served / name);
    }
}

// Call once per launch: each call advances the counter that names the log file, and LastLog reads
// the log of the latest number. The prefix comes before the launcher's path, so it can run the
// launcher through another command.
std::vector<std::string> DemoWorld::LaunchArguments(double timeLimitSeconds, const std::vector<std::string>& answers) {
    ++launches;
    std::vector<std::string> arguments = launchPrefix;
    arguments.insert(arguments.end(), {Bin("launcher").string(), "--data-dir", Data().string(), "--package",
                                       Package().string(), "--settings", (root / "settings.json").string(), "--log",
                                       (root / ("launch-" + std::to_string(launches) + ".log")).string(), "--report",
                                       ReportPath().string(), "--max-seconds", std::to_string(timeLimitSeconds)});
    if (answers.empty()) arguments.push_back("--auto");
    for (const std::string& answer : answers) arguments.insert(arguments.end(), {"--answer", answer});
    return arguments;
}

std::string DemoWorld::LastLog() const { return ReadText(root / ("launch-" + std::to_string(launches) + ".log")); }

LaunchResult DemoWorld::Launch(double timeLimitSeconds) { return LaunchAnswering({}, timeLimitSeconds); }

LaunchResult DemoWorld::LaunchAnswering(const std::vector<std::string>& answers, double timeLimitSeconds) {
    ChildProcess child({.arguments = LaunchArguments(timeLimitSeconds, answers),
                        .environment = environment,
                        .error = TestSupport::Stream::AppendTo(root / "launcher.err")});
    LaunchResult result;
    // The launcher gets the limit itself and 30 seconds on top to finish, so with a limit of 90
    // the wait lasts up to 120 seconds.
    result.exitCode = child.Wait(timeLimitSeconds + 30);
    result.output = child.Output();
    result.log = LastLog();
    std::string report = ReadText(ReportPath());
    // Exceptions are off: a report cut short becomes a discarded value, and the test can still
    // examine the exit code and log.
    if (!report.empty()) result.report = nlohmann::json::parse(report, nullptr, false);
    return result;
}

// Returns while the launcher is still running, so the caller can interrupt it. The caller owns the
// process and should end it before the world is destroyed, since its files lie under the root.
std::unique_ptr<ChildProcess> DemoWorld::StartLaunch(double timeLimitSeconds) {
    return std::make_unique<ChildProcess>(
        ChildProcess::Options{.arguments = LaunchArguments(timeLimitSeconds),
                              .environment = environment,
                              .error = TestSupport::Stream::AppendTo(root / "launcher.err")});
}

}  // namespace E2e
