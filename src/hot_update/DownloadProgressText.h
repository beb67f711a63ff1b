#pragma once

#include <cstdint>
#include <string>

namespace Framework::Inner {

class DownloadMachine;

// The loading screen while one pack downloads, the same on both roads (the
// whole archive and entry by entry): the text "正在下载NAME...  GOTM/NEEDM...
// SPEEDM/s" rebuilt every half second of engine time, and the bar every
// frame. The speed is what arrived in the last half second, doubled; a new
// transfer (after a resume) counts from 0 again, and then all of its bytes
// arrived within that half second.
//
// Main thread; one object per download attempt.
class DownloadProgressText {
public:
    explicit DownloadProgressText(std::string assetName) : assetName(std::move(assetName)) {}

    // The text before any byte has arrived, for a download of that many bytes.
    void ShowStart(int64_t bytes) const;
    // One frame of the job's download (none yet: nothing arrived).
    void ShowFrame(const DownloadMachine* machine);

private:
    std::string assetName;
    float counter = 0;
    uint64_t downloadedLengthCache = 0;
};

}  // namespace Framework::Inner
