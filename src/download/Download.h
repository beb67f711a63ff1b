#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "download/AssetBundleDownloadMachine.h"
#include "download/DownloadArgs.h"
#include "download/DownloadMachine.h"
#include "download/FileDownloadMachine.h"
#include "download/RangeFetchMachine.h"
#include "download/ZipDownloadMachine.h"
#include "launch/Singleton.h"

namespace Framework::Inner {

// The download manager: the one entry point through which the launcher
// fetches remote or packaged data. Each request starts its job at once (no
// queue), appends it to the list of jobs in progress and runs its routine on
// this component; the job's first request has been sent when the call
// returns. The app's pause, return and quit are forwarded to every job in
// the list. A scene singleton kept for the life of the process.
//
// Jobs started here get DefaultMaxRequestTime attempts (1): a failure is
// reported to the caller at once and the caller runs its own retries.
//
// Main thread only.
class Download : public Singleton<Download> {
public:
    using ZipSuccess = std::function<void(std::vector<uint8_t> data)>;
    using ZipFailure = std::function<void(const std::string& error, bool deleteFile)>;
    using FileHandler = std::function<void(Platform::WebRequest& request)>;
    using BundleHandler = std::function<void(Platform::AssetBundleRequest& request)>;

    // A resumable archive download into continueFilePath. The caller may keep
    // the returned job to read its progress.
    std::shared_ptr<DownloadMachine> DownloadZipFile(std::string url, std::string continueFilePath,
                                                     ZipSuccess successHandler, ZipFailure failRequest);
    // The same with every handler of the argument record (the completed-file
    // and disk-failure forms, the remote source); the manager's attempt
    // budget replaces args.MaxReqestTime.
    std::shared_ptr<DownloadMachine> DownloadZipFile(ZipDownloadArgs args);
    // Ranges of a remote file, into a file with holes or into memory; the
    // manager's attempt budget replaces args.MaxReqestTime.
    std::shared_ptr<DownloadMachine> FetchRanges(RangeFetchArgs args);
    // A whole file into memory.
    void DownloadFile(std::string url, FileHandler successHandler, FileHandler failRequest);
    // An asset bundle.
    void DownloadAssetBundle(std::string url, BundleHandler successHandler, BundleHandler failRequest);

    // Sets the attempt budget to 1 and marks the manager initialised, when
    // isOverWrite is true or it was not initialised yet.
    void Init(bool isOverWrite);
    bool IsInitOver() const { return isInitOver; }

    // Removes the job from the list (its first occurrence; nothing if absent).
    void OnSingleMachineLoadOver(DownloadMachine* machine);

    // The jobs in progress, in start order (a copy).
    std::vector<std::shared_ptr<DownloadMachine>> LoadingMachines() const { return allLoadingMachines; }

    void OnApplicationPause(bool paused) override;
    void OnApplicationQuit() override;

protected:
    void Awake() override;

private:
    int32_t Budget();
    void StartMachine(std::shared_ptr<DownloadMachine> machine);
    static Platform::Routine Resume_IE(std::shared_ptr<DownloadMachine> machine);

    bool isInitOver = false;
    int32_t DefaultMaxRequestTime = 0;
    std::vector<std::shared_ptr<DownloadMachine>> allLoadingMachines;
};

}  // namespace Framework::Inner
