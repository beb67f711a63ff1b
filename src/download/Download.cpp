/*
 * Turns each download call into a job object, keeps it in allLoadingMachines and runs its routine
 * on this component. The four public entry points differ only in the arguments they build; all
 * take their attempt budget from Budget and end in StartMachine. The list shares ownership of a
 * job until OnSingleMachineLoadOver removes it, and pause, resume and quit reach the jobs through
 * a copy of that list.
 */
#include "download/Download.h"

#include <algorithm>
#include <utility>

namespace Framework::Inner {

void Download::Awake() { Singleton<Download>::Awake(); }

void Download::Init(bool isOverWrite) {
    // Init(false) after the first call changes nothing, while Init(true) sets the budget again.
    if (isOverWrite || !isInitOver) {
        DefaultMaxRequestTime = 1;
        isInitOver = true;
    }
}

int32_t Download::Budget() {
    // Initialises on first use, so a job started before Init gets 1 attempt and not the field's
    // initial 0.
    if (!isInitOver) Init(false);
    return DefaultMaxRequestTime;
}

void Download::StartMachine(std::shared_ptr<DownloadMachine> machine) {
    // Must come before StartRoutine: a job that ended before its first wait would otherwise find
    // no entry to remove, and would be listed for good afterwards.
    allLoadingMachines.push_back(machine);
    // Runs at once up to the first wait: the job's first request is sent
    // before the caller gets control back.
    StartRoutine(machine->Start());
}

std::shared_ptr<DownloadMachine> Download::DownloadZipFile(std::string url, std::string continueFilePath,
                                                           ZipSuccess successHandler, ZipFailure failRequest) {
    ZipDownloadArgs args(std::move(url), Budget(), std::move(continueFilePath));
    args.SuccessHandler = std::move(successHandler);
    args.FailHandler = std::move(failRequest);
    return DownloadZipFile(std::move(args));
}

std::shared_ptr<DownloadMachine> Download::DownloadZipFile(ZipDownloadArgs args) {
    args.MaxReqestTime = Budget();
    auto machine = std::make_shared<ZipDownloadMachine>(std::move(args));
    StartMachine(machine);
    return machine;
}

std::shared_ptr<DownloadMachine> Download::FetchRanges(RangeFetchArgs args) {
    args.MaxReqestTime = Budget();
    auto machine = std::make_shared<RangeFetchMachine>(std::move(args));
    StartMachine(machine);
    return machine;
}

void Download::DownloadFile(std::string url, FileHandler successHandler, FileHandler failRequest) {
    FileDownloadArgs args(std::move(url), Budget());
    args.SuccessHandler = std::move(successHandler);
    args.FailHandler = std::move(failRequest);
    StartMachine(std::make_shared<FileDownloadMachine>(std::move(args)));
}

void Download::DownloadAssetBundle(std::string url, BundleHandler successHandler, BundleHandler failRequest) {
    AssetBundleDownloadArgs args(std::move(url), Budget());
    args.SuccessHandler = std::move(successHandler);
    args.FailHandler = std::move(failRequest);
    StartMachine(std::make_shared<AssetBundleDownloadMachine>(std::move(args)));
}

void Download::OnSingleMachineLoadOver(DownloadMachine* machine) {
    auto it = std::find_if(allLoadingMachines.begin(), allLoadingMachines.end(),
                           [machine](const std::shared_ptr<DownloadMachine>& entry) { return entry.get() == machine; });
    // This may release the last reference to the job, so the pointer is good after the call only
    // if someone else still holds the job.
    if (it != allLoadingMachines.end()) allLoadingMachines.erase(it);
}

// The pointer is taken by value so that the coroutine keeps the job alive while it resumes, even
// if the job leaves the list meanwhile.
Platform::Routine Download::Resume_IE(std::shared_ptr<DownloadMachine> machine) {
    Platform::Routine resume = machine->OnAppResume();
    co_await resume;
}

void Download::OnApplicationPause(bool paused) {
    // A snapshot: a job may leave the list while the event is handled.
    std::vector<std::shared_ptr<DownloadMachine>> machines = allLoadingMachines;
    for (const auto& machine : machines) {
        if (paused) {
            machine->OnAppPause();
        } else {
            // Each resume is a routine of its own, so one job's wait does not delay the next job.
            StartRoutine(Resume_IE(machine));
        }
    }
}

void Download::OnApplicationQuit() {
    std::vector<std::shared_ptr<DownloadMachine>> machines = allLoadingMachines;
    for (const auto& machine : machines) machine->OnAppPause();
}

}  // namespace Framework::Inner
