/*
 * Runs the launcher against archives that come through a caching nginx edge. Start brings up the
 * dev server, the static origin and the edge in that order, and must succeed before Serve,
 * RestartEdge or EdgeLines, which use the edge it makes. Serve puts a release at the origin and
 * points the served configuration at the edge, NewDevice resets the client, and Launch runs the
 * launcher and collects its exit code, output and log.
 */
#include "CdnWorld.h"

#include <chrono>
#include <fstream>
#include <sstream>

namespace Cdn {

namespace {

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that contains from is not
    // replaced again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

CdnWorld::CdnWorld() {
    // The demo world's folder: the parent of its releases folder.
    root = demo.Release("any").parent_path().parent_path();
}

CdnWorld::~CdnWorld() {
    // The edge goes before the origin it fetches from; demo, whose folder holds both work folders,
    // is destroyed after them.
    edge.reset();
    staticOrigin.reset();
}

bool CdnWorld::Start(OriginKind origin, ProxyOptions options, const std::vector<std::string>& devServerFaults) {
    if (!demo.StartServer(devServerFaults)) return false;
    // Started even when the edge uses the dev server, so RestartEdge can switch to it later.
    staticOrigin = std::make_unique<TestSupport::Nginx>(root / "served" / "cdn", root / "origin-nginx");
    if (!staticOrigin->IsRunning()) return false;
    edge = std::make_unique<CachingProxy>(OriginAddress(origin), root / "edge", options);
    return edge->IsRunning();
}

bool CdnWorld::RestartEdge(OriginKind origin, ProxyOptions options) {
    return edge->Restart(OriginAddress(origin), options);
}

bool CdnWorld::RestartDevServer(const std::vector<std::string>& faults) { return demo.StartServer(faults); }

std::string CdnWorld::OriginAddress(OriginKind origin) const {
    return origin == OriginKind::DevServer ? demo.Origin() : staticOrigin->Origin();
}

void CdnWorld::Serve(const std::string& release) {
    demo.Serve(release);
    // Each release reaches the origin an hour after the one before, so a
    // static origin's validators (Last-Modified, and the ETag made from it)
    // tell the objects apart even when their lengths agree.
    ++releasesServed;
    // Read once, so all files of a release share one time: the third release is stamped now plus 3
    // hours.
    auto uploaded = fs::file_time_type::clock::now() + std::chrono::hours(releasesServed);
    for (const auto& entry : fs::directory_iterator(root / "served" / "cdn"))
        fs::last_write_time(entry.path(), uploaded);
    fs::path served = root / "served" / "HotUpdateConfig.json";
    // The edge keeps its port over a restart, so these addresses stay valid after RestartEdge.
    std::string text = ReplaceAll(E2e::ReadText(served), demo.Origin(), edge->Origin());
    std::ofstream(served, std::ios::binary | std::ios::trunc) << text;
}

std::string CdnWorld::ServedConfigText() const { return E2e::ReadText(root / "served" / "HotUpdateConfig.json"); }

void CdnWorld::NewDevice(const std::string& packageRelease) {
    // Partial downloads in Temp go too, but the edge's cache stays, so a new device can meet a
    // warm edge.
    fs::remove_all(demo.Data());
    demo.InstallPackage(packageRelease);
}

E2e::LaunchResult CdnWorld::Launch(const std::vector<std::string>& answers, bool autoConfirm, double seconds) {
    ++launches;
    // Numbered, so a launch does not share its log with an earlier one of this world.
    fs::path log = root / ("cdn-launch-" + std::to_string(launches) + ".log");
    std::vector<std::string> arguments = {fs::path(LAUNCHER_BIN_DIR).append("launcher").string(),
                                          "--data-dir",
                                          demo.Data().string(),
                                          "--package",
                                          demo.Package().string(),
                                          "--settings",
                                          (root / "settings.json").string(),
                                          "--log",
                                          log.string(),
                                          "--max-seconds",
                                          std::to_string(seconds)};
    for (const std::string& answer : answers) {
        arguments.push_back("--answer");
        arguments.push_back(answer);
    }
    if (autoConfirm) arguments.push_back("--auto");
    TestSupport::ChildProcess child(
        {.arguments = arguments, .error = TestSupport::Stream::AppendTo(root / "cdn-launcher.err")});
    E2e::LaunchResult result;
    // The launcher has its own limit of seconds; the 30 more let it end by itself first, so the
    // default 60 waits up to 90.
    result.exitCode = child.Wait(seconds + 30);
    result.output = child.Output();
    result.log = E2e::ReadText(log);
    return result;
}

std::vector<std::string> CdnWorld::EdgeLines(const std::string& archive) const {
    std::vector<std::string> lines;
    // The slash and the space bound the name: Voices_1.zip matches /Voices_1.zip but not
    // /OldVoices_1.zip.
    for (const std::string& line : edge->AccessLog())
        if (line.find("/" + archive + " ") != std::string::npos) lines.push_back(line);
    return lines;
}

std::string ArchiveBytes(E2e::DemoWorld& demo, const std::string& release, const std::string& archive) {
    return E2e::ReadText(demo.Release(release) / "cdn" / archive);
}

}  // namespace Cdn
