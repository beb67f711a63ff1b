#pragma once

// The demo's releases delivered through a caching CDN edge. The dev server
// still answers the hot patch request; the archives' addresses in the
// answer point at the edge (CachingProxy), which fetches from an origin:
// nginx serving the release's CDN folder (with ETag and Last-Modified, as a
// static origin sends them), or the dev server's own CDN when a test needs
// its faults.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CachingProxy.h"
#include "e2e/DemoWorld.h"
#include "support/Nginx.h"

namespace Cdn {

namespace fs = std::filesystem;

enum class OriginKind { StaticNginx, DevServer };

class CdnWorld {
public:
    CdnWorld();
    ~CdnWorld();

    E2e::DemoWorld& Demo() { return demo; }
    CachingProxy& Edge() { return *edge; }

    // Starts the dev server (with its faults), the static origin and the
    // edge in front of the chosen origin. False when one did not come up.
    bool Start(OriginKind origin = OriginKind::StaticNginx, ProxyOptions options = {},
               const std::vector<std::string>& devServerFaults = {});
    // The edge again, in front of the chosen origin with other options; its
    // cache is kept.
    bool RestartEdge(OriginKind origin, ProxyOptions options);
    // The dev server again on its port, with other faults.
    bool RestartDevServer(const std::vector<std::string>& faults);

    // The origin holds this release, and the hot patch answer names the
    // edge as the archives' address.
    void Serve(const std::string& release);
    // The hot patch answer now being served.
    std::string ServedConfigText() const;

    // A fresh device: no data folder, the package of this release.
    void NewDevice(const std::string& packageRelease);

    // Runs the launcher until it ends; each answer is given to the next
    // dialog in turn ("--auto" when answers is empty and autoConfirm).
    E2e::LaunchResult Launch(const std::vector<std::string>& answers, bool autoConfirm, double seconds = 60);

    // The request lines of the edge's access log for this archive.
    std::vector<std::string> EdgeLines(const std::string& archive) const;

private:
    std::string OriginAddress(OriginKind origin) const;

    E2e::DemoWorld demo;
    fs::path root;
    std::unique_ptr<TestSupport::Nginx> staticOrigin;
    std::unique_ptr<CachingProxy> edge;
    int launches = 0;
    int releasesServed = 0;
};

// The archive's bytes in a release's CDN folder.
std::string ArchiveBytes(E2e::DemoWorld& demo, const std::string& release, const std::string& archive);

}  // namespace Cdn
