/*
 * Runs file, bundle and archive jobs end to end through the engine's frame loop, against the
 * development CDN, local files and nginx. A test publishes its content, starts jobs through the
 * manager's singleton or hosts a directly built job on a component, then runs frames until the
 * shared outcome filled in by the handlers is complete. What the handlers recorded is then
 * compared with the published bytes, and often with the server's request log and the manager's job
 * list. Jobs made by the manager have a budget of one attempt, so a test of retries has to build
 * its own job.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DownloadTestSupport.h"
#include "platform/engine/assets/AssetBundle.h"

namespace {

using namespace DownloadTest;
using Framework::Inner::AssetBundleDownloadArgs;
using Framework::Inner::AssetBundleDownloadMachine;
using Framework::Inner::Download;
using Framework::Inner::DownloadMachine;
using Framework::Inner::FileDownloadArgs;
using Framework::Inner::FileDownloadMachine;
using Framework::Inner::ZipDownloadArgs;
using Framework::Inner::ZipDownloadMachine;

// What a file or bundle job reported.
struct RequestOutcome {
    // Counters instead of flags, so that a job reporting twice shows up as 2 and fails a check for
    // 1.
    int successes = 0;
    int failures = 0;
    long status = 0;
    std::string error;
    std::vector<uint8_t> body;
    // Filled only when the response yields a bundle; after a failed job it stays empty.
    std::vector<std::string> objectNames;
    bool Done() const { return successes + failures > 0; }
};

// Builds either handler of a file job: the flag captured here decides which counter goes up, and
// the rest is recorded the same way. The lambda holds the outcome by shared pointer, so it stays
// valid even if the test ends while the job is pending.
Download::FileHandler FileRecorder(std::shared_ptr<RequestOutcome> outcome, bool success) {
    return [outcome, success](Platform::WebRequest& request) {
        (success ? outcome->successes : outcome->failures) += 1;
        outcome->status = request.StatusCode();
        outcome->error = request.Error();
        outcome->body = request.TakeBody();
    };
}

// The bundle counterpart of FileRecorder; the status comes from the web request inside the bundle
// request, while the error text comes from the bundle request itself and so also covers a body
// that is no bundle.
Download::BundleHandler BundleRecorder(std::shared_ptr<RequestOutcome> outcome, bool success) {
    return [outcome, success](Platform::AssetBundleRequest& request) {
        (success ? outcome->successes : outcome->failures) += 1;
        outcome->status = request.Web().StatusCode();
        outcome->error = request.error();
        if (auto bundle = request.GetContent()) outcome->objectNames = bundle->GetAllAssetNames();
    };
}

// Counts the lines that begin with the prefix. rfind with position 0 can match only at the start,
// so a line that merely contains the text further on is not counted.
int CountLines(const Platform::LogCapture& log, const std::string& prefix) {
    int count = 0;
    for (auto& line : log.Texts())
        if (line.rfind(prefix, 0) == 0) ++count;
    return count;
}

// A bundle holding one object named GameStart, so a job that loads it must list exactly that one
// name.
std::string TestBundle() {
    Platform::ObjectTemplate start;
    start.name = "GameStart";
    start.components.push_back({"GameStart", {}});
    return Platform::AssetBundle::Serialize({start});
}

TEST_F(DownloadFixture, TwoRequestsInOneFrameRunSideBySideInCallOrder) {
    std::vector<uint8_t> a = RandomBytes(300000, 1);
    std::vector<uint8_t> b = RandomBytes(200000, 2);
    WriteFile(cdn() / "a.bin", a);
    WriteFile(cdn() / "b.bin", b);
    auto first = std::make_shared<RequestOutcome>();
    auto second = std::make_shared<RequestOutcome>();
    Download::Instance()->DownloadFile(Url("a.bin"), FileRecorder(first, true), FileRecorder(first, false));
    Download::Instance()->DownloadFile(Url("b.bin"), FileRecorder(second, true), FileRecorder(second, false));

    // Taken before any frame runs, so both jobs are still listed and their order is the order of
    // the calls.
    auto listed = Download::Instance()->LoadingMachines();
    ASSERT_EQ(listed.size(), 2u);
    auto* one = dynamic_cast<FileDownloadMachine*>(listed[0].get());
    auto* two = dynamic_cast<FileDownloadMachine*>(listed[1].get());
    // ASSERT, because the next lines dereference both pointers; a job of another type would have
    // given null.
    ASSERT_TRUE(one && two);
    EXPECT_EQ(one->Args().Url, Url("a.bin"));
    EXPECT_EQ(two->Args().Url, Url("b.bin"));
    // Both requests went out before the calls returned.
    EXPECT_EQ(CountLines(log, "[下载]: 开始下载："), 2);

    // The bound turns a job that never reports into a failed assertion instead of an endless wait.
    ASSERT_TRUE(engine->RunUntil([&] { return first->Done() && second->Done(); }, FrameBound));
    EXPECT_EQ(first->successes, 1);
    EXPECT_EQ(second->successes, 1);
    EXPECT_TRUE(first->body == a);
    EXPECT_TRUE(second->body == b);
    EXPECT_TRUE(Download::Instance()->LoadingMachines().empty());
}

TEST_F(DownloadFixture, ADownloadBeforeInitGetsOneAttemptAndInitialises) {
    Download* manager = Download::Instance();
    // Holds only while nothing has initialised the manager before this test, so its state must not
    // survive from one test's engine to the next.
    EXPECT_FALSE(manager->IsInitOver());
    auto outcome = std::make_shared<RequestOutcome>();
    manager->DownloadFile(Url("missing.bin"), FileRecorder(outcome, true), FileRecorder(outcome, false));
    EXPECT_TRUE(manager->IsInitOver());
    auto listed = manager->LoadingMachines();
    ASSERT_EQ(listed.size(), 1u);
    // The cast to a reference throws on a job of another type, so no null check is needed.
    EXPECT_EQ(dynamic_cast<FileDownloadMachine&>(*listed[0]).Args().MaxReqestTime, 1);

    // A 404 is reported at once, with the engine's error text.
    ASSERT_TRUE(engine->RunUntil([&] { return outcome->Done(); }, FrameBound));
    // RunUntil stops at the first report. The extra frames give a second report or an unwanted
    // retry time to appear before the counts of 1 are checked.
    engine->RunFrames(5);
    EXPECT_EQ(outcome->failures, 1);
    EXPECT_EQ(outcome->successes, 0);
    EXPECT_EQ(outcome->status, 404);
    EXPECT_NE(outcome->error.find("404"), std::string::npos);
    EXPECT_EQ(Requests("GET").size(), 1u);
    EXPECT_TRUE(manager->LoadingMachines().empty());
}

// Init is called with both flag values in turn; neither the flag nor the repetition may raise the
// number of attempts.
TEST_F(DownloadFixture, InitAnyNumberOfTimesLeavesABudgetOfOne) {
    Download* manager = Download::Instance();
    manager->Init(false);
    manager->Init(true);
    manager->Init(false);
    manager->Init(true);
    EXPECT_TRUE(manager->IsInitOver());
    WriteFile(cdn() / "p.zip", RandomBytes(100, 3));
    // Only the job's arguments matter here, so both handlers are null and no frame is run; the job
    // is still pending when the test ends.
    auto machine = manager->DownloadZipFile(Url("p.zip"), (temp() / "p.temp").string(), nullptr, nullptr);
    EXPECT_EQ(dynamic_cast<ZipDownloadMachine&>(*machine).Args().MaxReqestTime, 1);
    EXPECT_EQ(dynamic_cast<ZipDownloadMachine&>(*machine).Args().ContinueCheckFilePath, (temp() / "p.temp").string());
}

// The three jobs are built but never started, so no request exists behind them and each getter has
// to cope with that. The address is never contacted.
TEST_F(DownloadFixture, ProgressIsZeroBeforeAnyRequest) {
    ZipDownloadMachine zip(ZipDownloadArgs("http://127.0.0.1:1/x", 1, (temp() / "x").string()));
    FileDownloadMachine file(FileDownloadArgs("http://127.0.0.1:1/x", 1));
    AssetBundleDownloadMachine bundle(AssetBundleDownloadArgs("http://127.0.0.1:1/x", 1));
    for (DownloadMachine* machine : std::vector<DownloadMachine*>{&zip, &file, &bundle}) {
        EXPECT_EQ(machine->GetDownloadProgress(), 0.0f);
        EXPECT_EQ(machine->EverDownloadDataLength(), 0u);
        EXPECT_EQ(machine->GetPreFrameDownloadDataLength(), 0u);
        EXPECT_EQ(machine->GetNeedDownloadDataLength(), 0);
    }
}

TEST_F(DownloadFixture, RemovingAJobThatIsNotListedChangesNothing) {
    WriteFile(cdn() / "a.bin", RandomBytes(1000, 4));
    Download* manager = Download::Instance();
    manager->DownloadFile(Url("a.bin"), nullptr, nullptr);
    auto before = manager->LoadingMachines();
    // Has the same address as the listed job but is another object, so a removal that matched by
    // address would wrongly drop the listed one.
    FileDownloadMachine stranger(FileDownloadArgs(Url("a.bin"), 1));
    manager->OnSingleMachineLoadOver(&stranger);
    // A null job must be tolerated and must remove nothing.
    manager->OnSingleMachineLoadOver(nullptr);
    // Compares the listed pointers themselves, so the same jobs must remain in the same order.
    EXPECT_EQ(manager->LoadingMachines(), before);
    ASSERT_TRUE(engine->RunUntil([&] { return manager->LoadingMachines().empty(); }, FrameBound));
}

TEST_F(DownloadFixture, PauseAndResumeDoNotDisturbFileAndBundleJobs) {
    std::vector<uint8_t> data = RandomBytes(400000, 5);
    WriteFile(cdn() / "code.dll", data);
    std::string bundleText = TestBundle();
    WriteFile(cdn() / "entry.unity3d", std::vector<uint8_t>(bundleText.begin(), bundleText.end()));
    CdnService::Faults slow;
    // Slows the transfer so that the events land in the middle of it: 400000 bytes at 524288 per
    // second take about 0.76 seconds, or some 760 frames, while the events are sent after about 20
    // and 40 frames.
    slow.bytesPerSecond = 512 * 1024;
    server->Cdn().SetFaults(slow);

    auto file = std::make_shared<RequestOutcome>();
    auto bundle = std::make_shared<RequestOutcome>();
    Download::Instance()->DownloadFile(Url("code.dll"), FileRecorder(file, true), FileRecorder(file, false));
    Download::Instance()->DownloadAssetBundle(Url("entry.unity3d"), BundleRecorder(bundle, true),
                                              BundleRecorder(bundle, false));
    engine->RunFrames(20);
    engine->SendAppEvent(Platform::AppEvent::Background);
    engine->RunFrames(20);
    engine->SendAppEvent(Platform::AppEvent::Foreground);
    // Even a quit event must leave these two kinds of job running, since both are expected to
    // finish below.
    engine->SendAppEvent(Platform::AppEvent::Quit);
    ASSERT_TRUE(engine->RunUntil([&] { return file->Done() && bundle->Done(); }, FrameBound));
    EXPECT_EQ(file->successes, 1);
    EXPECT_TRUE(file->body == data);
    EXPECT_EQ(bundle->successes, 1);
    EXPECT_EQ(bundle->objectNames, std::vector<std::string>{"GameStart"});
    // One GET for each job: neither was started again by the events.
    EXPECT_EQ(Requests("GET").size(), 2u);
}

TEST_F(DownloadFixture, ManagerJobsFailAtOnceWhileAJobBuiltWithThreeTriesThrice) {
    WriteFile(cdn() / "a.bin", RandomBytes(1000, 6));
    server->Cdn().SetFaults([] {
        CdnService::Faults f;
        f.getStatus = 500;
        return f;
    }());

    auto managed = std::make_shared<RequestOutcome>();
    Download::Instance()->DownloadFile(Url("a.bin"), FileRecorder(managed, true), FileRecorder(managed, false));
    ASSERT_TRUE(engine->RunUntil([&] { return managed->Done(); }, FrameBound));
    EXPECT_EQ(managed->failures, 1);
    // The managed job has used its single attempt; this count is the base for the total at the end
    // of the test.
    EXPECT_EQ(Requests("GET").size(), 1u);

    auto direct = std::make_shared<RequestOutcome>();
    FileDownloadArgs args(Url("a.bin"), 3);
    args.SuccessHandler = FileRecorder(direct, true);
    args.FailHandler = FileRecorder(direct, false);
    auto machine = std::make_shared<FileDownloadMachine>(std::move(args));
    // A job built outside the manager has nothing to drive its routine, so a component of this
    // engine hosts it.
    auto& host = engine->CreateObject("host").AddComponent<Host>();
    host.StartRoutine(machine->Start());
    // Never in the manager's list.
    EXPECT_TRUE(Download::Instance()->LoadingMachines().empty());
    ASSERT_TRUE(engine->RunUntil([&] { return direct->Done(); }, FrameBound));
    engine->RunFrames(5);
    // Three failed attempts still give one report, made after the last of them.
    EXPECT_EQ(direct->failures, 1);
    EXPECT_EQ(direct->status, 500);
    // The request log is not cleared between the two jobs: 1 GET from the managed job plus 3 from
    // the direct one.
    EXPECT_EQ(Requests("GET").size(), 4u);
}

// A 404 uses up the budget like any other failure: with two attempts there are two GETs and two
// start lines in the log, but only one call of the failure handler.
TEST_F(DownloadFixture, BundleJobBuiltWithTwoTriesRetriesAMissingBundle) {
    auto direct = std::make_shared<RequestOutcome>();
    AssetBundleDownloadArgs args(Url("missing.unity3d"), 2);
    args.SuccessHandler = BundleRecorder(direct, true);
    args.FailHandler = BundleRecorder(direct, false);
    auto machine = std::make_shared<AssetBundleDownloadMachine>(std::move(args));
    auto& host = engine->CreateObject("host").AddComponent<Host>();
    host.StartRoutine(machine->Start());
    ASSERT_TRUE(engine->RunUntil([&] { return direct->Done(); }, FrameBound));
    EXPECT_EQ(direct->failures, 1);
    EXPECT_EQ(direct->status, 404);
    EXPECT_EQ(Requests("GET").size(), 2u);
    EXPECT_EQ(CountLines(log, "[下载]: 开始下载："), 2);
}

TEST_F(DownloadFixture, LocalFileAddressesWorkLikeRemoteOnes) {
    std::vector<uint8_t> data = RandomBytes(70000, 7);
    // Written to the data folder and not to the served folder, so the bytes can only come through
    // the file address.
    WriteFile(folder.Path() / "HotUpdate.dll", data);
    std::string bundleText = TestBundle();
    WriteFile(folder.Path() / "gameentry_assets.unity3d", std::vector<uint8_t>(bundleText.begin(), bundleText.end()));

    auto file = std::make_shared<RequestOutcome>();
    auto bundle = std::make_shared<RequestOutcome>();
    auto missing = std::make_shared<RequestOutcome>();
    Download::Instance()->DownloadFile("file://" + (folder.Path() / "HotUpdate.dll").string(), FileRecorder(file, true),
                                       FileRecorder(file, false));
    Download::Instance()->DownloadAssetBundle("file://" + (folder.Path() / "gameentry_assets.unity3d").string(),
                                              BundleRecorder(bundle, true), BundleRecorder(bundle, false));
    Download::Instance()->DownloadFile("file://" + (folder.Path() / "nothing.dll").string(),
                                       FileRecorder(missing, true), FileRecorder(missing, false));
    ASSERT_TRUE(engine->RunUntil([&] { return file->Done() && bundle->Done() && missing->Done(); }, FrameBound));
    EXPECT_EQ(file->successes, 1);
    EXPECT_TRUE(file->body == data);
    EXPECT_EQ(bundle->successes, 1);
    EXPECT_EQ(bundle->objectNames, std::vector<std::string>{"GameStart"});
    // A missing local file has to end as an ordinary failure with an error text; no status is
    // checked, as no server answered.
    EXPECT_EQ(missing->failures, 1);
    EXPECT_FALSE(missing->error.empty());
}

// The server delivers the 500 bytes normally, so the failure can only come from reading them as a
// bundle, and it must still carry an error text.
TEST_F(DownloadFixture, ABodyThatIsNoBundleIsReportedAsAFailure) {
    WriteFile(cdn() / "entry.unity3d", RandomBytes(500, 8));
    auto bundle = std::make_shared<RequestOutcome>();
    Download::Instance()->DownloadAssetBundle(Url("entry.unity3d"), BundleRecorder(bundle, true),
                                              BundleRecorder(bundle, false));
    ASSERT_TRUE(engine->RunUntil([&] { return bundle->Done(); }, FrameBound));
    EXPECT_EQ(bundle->failures, 1);
    EXPECT_FALSE(bundle->error.empty());
}

// nginx as a real static server.
class NginxDownloadTest : public DownloadFixture {
protected:
    // The base fixture goes first because it creates the engine and the folders. A fatal failure
    // in here makes gtest skip the test body but still call TearDown.
    void SetUp() override {
        DownloadFixture::SetUp();
        fs::create_directories(folder.Path() / "www");
        // Group and others may enter and read the folder, so a server process running under
        // another user can still serve from it.
        fs::permissions(folder.Path() / "www", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                   fs::perms::others_read | fs::perms::others_exec);
        nginx = std::make_unique<Nginx>(folder.Path() / "www", folder.Path() / "nginx");
        ASSERT_TRUE(nginx->IsRunning()) << "nginx did not start";
    }
    // Reverse order of SetUp: nginx ends before the base fixture takes down the engine and the
    // development server.
    void TearDown() override {
        nginx.reset();
        DownloadFixture::TearDown();
    }
    std::string NginxUrl(const std::string& name) const { return nginx->Origin() + "/" + name; }
    // Sets the read permissions explicitly after writing, so whether nginx can read the file does
    // not depend on the umask of the test process.
    void Publish(const std::string& name, const std::vector<uint8_t>& bytes) {
        WriteFile(folder.Path() / "www" / name, bytes);
        fs::permissions(folder.Path() / "www" / name, fs::perms::owner_read | fs::perms::owner_write |
                                                          fs::perms::group_read | fs::perms::others_read);
    }
    std::unique_ptr<Nginx> nginx;
};

TEST_F(NginxDownloadTest, ArchiveDownloadsWholeAndResumesFromAPartialFile) {
    std::vector<uint8_t> remote = RandomBytes(3 * 1024 * 1024 + 7, 9);
    Publish("pack.zip", remote);

    auto whole = std::make_shared<ZipOutcome>();
    StartZip(NginxUrl("pack.zip"), temp() / "whole.temp", whole);
    ASSERT_TRUE(RunUntilDone(*whole));
    ASSERT_EQ(whole->successes, 1);
    EXPECT_TRUE(whole->data == remote);

    fs::path partial = temp() / "partial.temp";
    // Leaves the first 1234567 of 3145735 bytes on disk, so the job has 1911168 left to fetch.
    WriteFile(partial, Prefix(remote, 1234567));
    auto resumed = std::make_shared<ZipOutcome>();
    auto machine = StartZip(NginxUrl("pack.zip"), partial, resumed);
    ASSERT_TRUE(RunUntilDone(*resumed));
    ASSERT_EQ(resumed->successes, 1);
    EXPECT_TRUE(resumed->data == remote);
    // Counts only what this job received, not the prefix that was already on disk.
    EXPECT_EQ(machine->EverDownloadDataLength(), remote.size() - 1234567);
    EXPECT_TRUE(ReadBytes(partial) == remote);
}

TEST_F(NginxDownloadTest, MissingFilesAreReportedAtOnce) {
    auto file = std::make_shared<RequestOutcome>();
    auto bundle = std::make_shared<RequestOutcome>();
    auto zip = std::make_shared<ZipOutcome>();
    Download::Instance()->DownloadFile(NginxUrl("HotUpdate.dll"), FileRecorder(file, true), FileRecorder(file, false));
    Download::Instance()->DownloadAssetBundle(NginxUrl("entry.unity3d"), BundleRecorder(bundle, true),
                                              BundleRecorder(bundle, false));
    StartZip(NginxUrl("pack.zip"), temp() / "pack.temp", zip);
    ASSERT_TRUE(engine->RunUntil([&] { return file->Done() && bundle->Done() && zip->Done(); }, FrameBound));
    EXPECT_EQ(file->failures, 1);
    EXPECT_EQ(file->status, 404);
    EXPECT_NE(file->error.find("404"), std::string::npos);
    EXPECT_EQ(bundle->failures, 1);
    EXPECT_EQ(zip->failures, 1);
    // Nothing on disk is at fault when the remote file is missing, so the caller is not told to
    // delete, and no empty file may be left behind either.
    EXPECT_FALSE(zip->deleteFile);
    EXPECT_NE(zip->error.find("404"), std::string::npos);
    EXPECT_FALSE(fs::exists(temp() / "pack.temp"));
}

TEST_F(NginxDownloadTest, FileJobFetchesTheBody) {
    std::vector<uint8_t> data = RandomBytes(2 * 1024 * 1024, 10);
    Publish("HotUpdate.dll", data);
    auto file = std::make_shared<RequestOutcome>();
    Download::Instance()->DownloadFile(NginxUrl("HotUpdate.dll"), FileRecorder(file, true), FileRecorder(file, false));
    ASSERT_TRUE(engine->RunUntil([&] { return file->Done(); }, FrameBound));
    EXPECT_EQ(file->successes, 1);
    // A whole body fetched over HTTP reports 200, not just the absence of an error.
    EXPECT_EQ(file->status, 200);
    EXPECT_TRUE(file->body == data);
}

}  // namespace
