/*
 * Checks archive jobs from the request to the handler against a local development server. A job
 * asks for the length with HEAD, fetches what is absent with GET, streams it into a continue-check
 * file and then hands over the bytes or the path. The tests serve random bytes, set server faults,
 * turn engine frames until a handler has reported, and compare the outcome, the file and the
 * recorded requests. Pause, resume and quit are sent as engine events. Faults must be in place
 * before the request that should meet them, and a changed low-speed default must be put back
 * before an assertion can leave the test.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "DownloadTestSupport.h"

namespace {

using namespace DownloadTest;

// Declared here because a test above its definition uses it.
bool FileIsFree(const fs::path& path);
using Framework::Inner::Download;
using Framework::Inner::DownloadMachine;
using Framework::Inner::ZipDownloadArgs;
using Framework::Inner::ZipDownloadMachine;

// 1048699 bytes.
constexpr size_t RemoteSize = 1024 * 1024 + 123;
// Shorter than the remote file, so a resume from here still has 948699 bytes to fetch.
constexpr size_t Partial = 100000;

// One archive job from a given start state against a given server behaviour.
struct ZipCase {
    // Also becomes the test's name, so it must be unique and hold just letters, digits and
    // underscores.
    const char* name;
    // Length of the continue-check file before the job; -1: no file. Bytes
    // past the remote length are extra junk.
    int64_t existing;
    CdnService::Faults faults;
    // When true, the error and deleteFile fields below are not compared.
    bool succeeds;
    // Failure text, or empty to accept the engine's own error text.
    std::string error;
    // The flag handed to the fail handler, a message to the caller. The job does not remove the
    // file itself: the cases with true here still expect a file afterwards.
    bool deleteFile;
    // Range headers of the GET requests sent; nullopt: no GET at all.
    std::optional<std::string> getRange;
    // What the continue-check file holds afterwards (length of a prefix of
    // the remote file; -1: no file; -2: unchanged).
    int64_t fileAfter;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of ZipCase.
// Failures then show the case name instead of a byte dump.
void PrintTo(const ZipCase& c, std::ostream* out) { *out << c.name; }

using Faults = CdnService::Faults;
Faults NoFaults() { return {}; }
// Breaks one answer; a GET after that one is served in full.
Faults BreakAfter(int64_t bytes) { return {.breakAfterBytes = bytes, .breakCount = 1}; }

const std::string WrongSize = "下载的资源大小不正确！";
const std::string NoLength = ZipDownloadMachine::NoContentLengthError;
// Signed copies of the sizes, so that they mix in the table with -1 and -2 without sign
// conversions.
constexpr int64_t T = RemoteSize;
constexpr int64_t K = Partial;

// The entries follow the field order of ZipCase. An empty getRange stands for a GET without a
// Range header, while nullopt stands for no GET at all; an empty file on disk differs from no
// file, as it leads to "bytes=0-".
std::vector<ZipCase> Cases() {
    // In the resume cases, the server's byte count applies to the answer and not to the file: a
    // break after 300000 bytes on top of 100000 leaves 400000 on disk. A HEAD length 10 bytes too
    // large ends with all 1048699 real bytes saved and still fails, because the announced total
    // was never reached.
    return {
        {"NoFileFetchesWholeFileWithoutRange", -1, NoFaults(), true, "", false, "", T},
        {"PartialFileFetchesTheTail", K, NoFaults(), true, "", false, "bytes=100000-", T},
        {"EmptyFileStillSendsRangeFromZero", 0, NoFaults(), true, "", false, "bytes=0-", T},
        {"CompleteFileSendsNoGet", T, NoFaults(), true, "", false, std::nullopt, T},
        {"IgnoredRangeFailsAndKeepsThePrefix", K, Faults{.ignoreRange = true}, false, WrongSize, true, "bytes=100000-",
         K},
        {"HeadNotFoundFailsWithoutTouchingTheFile", -1, Faults{.headStatus = 404}, false, "", false, std::nullopt, -1},
        {"HeadWithoutLengthFailsKeepingTheFile", K, Faults{.headContentLength = ""}, false, NoLength, false,
         std::nullopt, K},
        {"HeadLengthNotANumberFails", -1, Faults{.headContentLength = "12abc"}, false, NoLength, false, std::nullopt,
         -1},
        {"FileLongerThanRemoteFailsAsUnusable", T + 5, NoFaults(), false, WrongSize, true, std::nullopt, -2},
        {"ErrorBodyOfRangedGetNeverReachesTheFile", K, Faults{.getStatus = 500}, false, "", false, "bytes=100000-", K},
        {"ErrorBodyOfFirstGetNeverReachesTheFile", -1, Faults{.getStatus = 503}, false, "", false, "", 0},
        {"HeadLengthTooLargeFailsAsWrongSize", -1, Faults{.headContentLength = std::to_string(T + 10)}, false,
         WrongSize, true, "", T},
        // Under streaming: what arrived before a break is on disk.
        {"BreakOffKeepsWhatStreamed", -1, BreakAfter(300000), false, "", false, "", 300000},
        {"BreakOffOfAResumeKeepsWhatStreamed", K, BreakAfter(300000), false, "", false, "bytes=100000-", K + 300000},
        {"RangeFromTheWrongStartNeverReachesTheFile", K, Faults{.rangeStartShift = 1000}, false, WrongSize, true,
         "bytes=100000-", K},
        {"EndlessBodyIsCutAtTheTotal", -1, Faults{.endlessBody = true}, false, WrongSize, true, "", T},
        {"EndlessBodyOfAResumeIsCutAtTheTotal", K, Faults{.endlessBody = true}, false, WrongSize, true, "bytes=100000-",
         T},
        {"HeadLengthTooSmallCutsTheBodyThere", -1, Faults{.headContentLength = std::to_string(K)}, false, WrongSize,
         true, "", K},
    };
}

class ZipCaseTest : public DownloadFixture, public ::testing::WithParamInterface<ZipCase> {};

// One job per case, checked from four sides: the handler's report, the manager's list, the
// requests the server saw and the file left on disk.
TEST_P(ZipCaseTest, EndsAsExpectedAndKeepsOnlyAPrefix) {
    const ZipCase& c = GetParam();
    std::vector<uint8_t> remote = RandomBytes(RemoteSize, 11);
    WriteFile(cdn() / "pack.zip", remote);
    fs::path path = temp() / "pack.zip.temp";
    std::vector<uint8_t> before;
    // -1 skips the write, so no file exists; 0 does write one, of no bytes.
    if (c.existing >= 0) {
        // Capped at the remote length because Prefix does not check its count. For T + 5 this
        // takes all 1048699 remote bytes, and the 5 bytes of junk are appended below.
        before = Prefix(remote, std::min<size_t>(static_cast<size_t>(c.existing), remote.size()));
        if (c.existing > T) {
            std::vector<uint8_t> junk = RandomBytes(static_cast<size_t>(c.existing - T), 3);
            before.insert(before.end(), junk.begin(), junk.end());
        }
        WriteFile(path, before);
    }
    server->Cdn().SetFaults(c.faults);

    auto outcome = std::make_shared<ZipOutcome>();
    auto machine = StartZip(Url("pack.zip"), path, outcome);
    ASSERT_TRUE(RunUntilDone(*outcome));
    engine->RunFrames(5);  // nothing more arrives

    if (c.succeeds) {
        EXPECT_EQ(outcome->successes, 1);
        EXPECT_EQ(outcome->failures, 0);
        EXPECT_TRUE(outcome->data == remote);
    } else {
        EXPECT_EQ(outcome->successes, 0);
        ASSERT_EQ(outcome->failures, 1);
        // An empty expected text still demands that some text was reported.
        if (!c.error.empty()) {
            EXPECT_EQ(outcome->error, c.error);
        } else {
            EXPECT_FALSE(outcome->error.empty());
        }
        EXPECT_EQ(outcome->deleteFile, c.deleteFile);
    }
    EXPECT_TRUE(Download::Instance()->LoadingMachines().empty());

    auto heads = Requests("HEAD");
    auto gets = Requests("GET");
    // The length is asked for exactly once in each case, also where the job fails or the file is
    // already complete.
    EXPECT_EQ(heads.size(), 1u);
    // Tests whether the optional is set, not whether its text is empty: "" still requires one GET.
    if (c.getRange) {
        ASSERT_EQ(gets.size(), 1u);
        EXPECT_EQ(gets[0].range, *c.getRange);
    } else {
        EXPECT_TRUE(gets.empty());
    }

    // A length of 0 falls to the last branch, which expects an empty file, whereas -1 expects
    // none.
    if (c.fileAfter == -1) {
        EXPECT_FALSE(fs::exists(path));
    } else if (c.fileAfter == -2) {
        EXPECT_TRUE(ReadBytes(path) == before);
    } else {
        EXPECT_TRUE(ReadBytes(path) == Prefix(remote, static_cast<size_t>(c.fileAfter)))
            << "file holds " << fs::file_size(path) << " bytes";
    }
}

// The outer param is GoogleTest's info record and the inner one the ZipCase, whose name labels the
// test.
INSTANTIATE_TEST_SUITE_P(Cases, ZipCaseTest, ::testing::ValuesIn(Cases()),
                         [](const auto& param) { return std::string(param.param.name); });

// A transfer that trickles ends as a connection error once the low-speed
// limit sees too few bytes over its window, keeping what arrived.
TEST_F(DownloadFixture, ATrickleBelowTheLowSpeedLimitFailsAndKeepsWhatArrived) {
    // The floor is 100 KiB a second over 2 seconds and the server sends 10, so the job should fail
    // long before the 40 seconds the whole file would take. This sets the default for requests
    // made later too, which is why it is restored below.
    Platform::WebRequest::SetDefaultLowSpeedLimit(100 * 1024, 2);
    std::vector<uint8_t> remote = RandomBytes(400 * 1024, 31);
    WriteFile(cdn() / "pack.zip", remote);
    fs::path path = temp() / "pack.zip.temp";
    CdnService::Faults trickle;
    trickle.bytesPerSecond = 10 * 1024;
    server->Cdn().SetFaults(trickle);

    auto outcome = std::make_shared<ZipOutcome>();
    StartZip(Url("pack.zip"), path, outcome);
    // Kept in a variable and asserted after the restore. A failed ASSERT leaves the function at
    // once and would carry the low limit into the tests that follow.
    bool done = RunUntilDone(*outcome);
    Platform::WebRequest::SetDefaultLowSpeedLimit(Platform::WebRequest::DefaultLowSpeedBytes,
                                                  Platform::WebRequest::DefaultLowSpeedSeconds);
    ASSERT_TRUE(done);
    EXPECT_EQ(outcome->successes, 0);
    ASSERT_EQ(outcome->failures, 1);
    EXPECT_FALSE(outcome->deleteFile);
    EXPECT_NE(outcome->error.find("too slow"), std::string::npos) << outcome->error;
    ASSERT_TRUE(fs::exists(path));
    // Less than the whole file, yet a true prefix of it, so a later job could go on from there.
    EXPECT_LT(fs::file_size(path), remote.size());
    EXPECT_TRUE(HoldsPrefixOf(path, remote));
}

// A job whose silence before asking afresh and whose stall limit are
// short, so that a test sees them within seconds.
struct SilentCase {
    const char* name;
    // Every GET answer sends this many body bytes, then nothing.
    int64_t stallAfterBytes;
    // The low-speed floor of the requests (bytes a second, over seconds).
    int64_t lowSpeedBytes;
    int lowSpeedSeconds;
    // When true, the error text below is not compared.
    bool succeeds;
    // The failure text.
    std::string error;
};

void PrintTo(const SilentCase& c, std::ostream* out) { *out << c.name; }

class SilentTransferTest : public DownloadFixture, public ::testing::WithParamInterface<SilentCase> {};

// A transfer that goes silent (a cut link leaves the server's connection
// silent long after the link is back) is asked for afresh from the partial
// file's end; the stall limit and the low-speed floor still hold for the
// requests together, so a server that only ever sends a little is given up
// as before.
TEST_P(SilentTransferTest, IsAskedAfreshFromThePartialFileWithinTheLimits) {
    // The job starts without a partial file, so the end of the file after each silence depends
    // solely on how much each answer delivers.
    const SilentCase& c = GetParam();
    Platform::WebRequest::SetDefaultLowSpeedLimit(c.lowSpeedBytes, c.lowSpeedSeconds);
    std::vector<uint8_t> remote = RandomBytes(RemoteSize, 51);
    WriteFile(cdn() / "pack.zip", remote);
    fs::path path = temp() / "pack.zip.temp";
    server->Cdn().SetFaults(Faults{.stallAfterBytes = c.stallAfterBytes});

    ZipDownloadArgs args(Url("pack.zip"), 1, path.string());
    // A wide margin between the two: on a loaded machine (sanitizers, one
    // CPU) a frame may come late, and the first request must be asked
    // afresh before its own stall limit ends it.
    args.SilenceBeforeAfreshSeconds = 1;
    args.StallSeconds = 6;
    auto outcome = std::make_shared<ZipOutcome>();
    args.SuccessHandler = [outcome](std::vector<uint8_t> data) {
        outcome->successes += 1;
        outcome->data = std::move(data);
    };
    args.FailHandler = [outcome](const std::string& error, bool deleteFile) {
        outcome->failures += 1;
        outcome->error = error;
        outcome->deleteFile = deleteFile;
    };
    // The machine is kept because its byte count is read after the job has ended.
    auto machine = Download::Instance()->DownloadZipFile(std::move(args));
    bool done = RunUntilDone(*outcome);
    Platform::WebRequest::SetDefaultLowSpeedLimit(Platform::WebRequest::DefaultLowSpeedBytes,
                                                  Platform::WebRequest::DefaultLowSpeedSeconds);
    ASSERT_TRUE(done);
    engine->RunFrames(5);

    // One HEAD; each GET after the first asks from where the file ended.
    EXPECT_EQ(Requests("HEAD").size(), 1u);
    auto gets = Requests("GET");
    // At least one fresh request must have been sent, or the loop below would check nothing.
    ASSERT_GE(gets.size(), 2u);
    EXPECT_EQ(gets[0].range, "");
    for (size_t each = 1; each < gets.size(); ++each) {
        // With 300000 bytes per answer the later requests start at 300000, 600000 and 900000. With
        // 0 bytes the start stays 0, and no Range header is expected.
        const int64_t from = std::min<int64_t>(static_cast<int64_t>(each) * c.stallAfterBytes, T);
        EXPECT_EQ(gets[each].range, from > 0 ? "bytes=" + std::to_string(from) + "-" : "") << "GET " << each;
    }
    EXPECT_TRUE(HoldsPrefixOf(path, remote));
    // Not a byte came twice.
    EXPECT_EQ(machine->ReceivedBytes(), fs::file_size(path));
    EXPECT_TRUE(log.Contains(Platform::LogLevel::Info, "秒没有收到数据，从断点"));
    if (c.succeeds) {
        EXPECT_EQ(outcome->successes, 1) << outcome->error;
        EXPECT_TRUE(outcome->data == remote);
        // Division rounded up: (1048699 + 299999) / 300000 gives 4. The case with 0 bytes per
        // answer is not a success and so never divides here.
        EXPECT_EQ(gets.size(), static_cast<size_t>((T + c.stallAfterBytes - 1) / c.stallAfterBytes));
    } else {
        ASSERT_EQ(outcome->failures, 1);
        EXPECT_EQ(outcome->error, c.error);
        // What arrived stays usable for a later job, even after giving up.
        EXPECT_FALSE(outcome->deleteFile);
    }
}

// The 6 in the expected stall text must match StallSeconds in the test body. In the last case 1000
// bytes per request, with a second of silence before the next, stays far below 100 KiB a second.
INSTANTIATE_TEST_SUITE_P(
    Silences, SilentTransferTest,
    ::testing::Values(
        // Each answer stops after 300000 bytes: four requests fetch the file.
        SilentCase{"EachSilenceAsksForTheRest", 300000, Platform::WebRequest::DefaultLowSpeedBytes,
                   Platform::WebRequest::DefaultLowSpeedSeconds, true, ""},
        // Nothing ever comes: the fresh requests end at the stall limit.
        SilentCase{"NothingEverComesEndsAtTheStallLimit", 0, Platform::WebRequest::DefaultLowSpeedBytes,
                   Platform::WebRequest::DefaultLowSpeedSeconds, false, Platform::WebRequest::StallError(6)},
        // A few bytes per request: the floor holds across them.
        SilentCase{"AFewBytesEachTimeEndAtTheLowSpeedFloor", 1000, 100 * 1024, 3, false,
                   Platform::WebRequest::TooSlowError(100 * 1024, 3)}),
    [](const auto& param) { return std::string(param.param.name); });

// With a remote source, a partial file resumes only while the server's
// validator is the one recorded beside it; a changed remote file starts the
// download from 0 instead of joining two files.
TEST_F(DownloadFixture, APartialFileResumesOnlyAgainstTheSameRemoteFile) {
    std::vector<uint8_t> first = RandomBytes(RemoteSize, 41);
    WriteFile(cdn() / "pack.zip", first);
    fs::path path = temp() / "pack.zip.temp";
    // Runs one new job to its end on the same path and under the same source name, so what passes
    // from one call to the next is what lies on disk and what the server holds.
    auto run = [&](CdnService::Faults faults) {
        server->Cdn().SetFaults(faults);
        ZipDownloadArgs args(Url("pack.zip"), 1, path.string());
        args.RemoteSource = "pack version 7";
        auto outcome = std::make_shared<ZipOutcome>();
        args.SuccessHandler = [outcome](std::vector<uint8_t> data) {
            outcome->successes += 1;
            outcome->data = std::move(data);
        };
        args.FailHandler = [outcome](const std::string& error, bool) {
            outcome->failures += 1;
            outcome->error = error;
        };
        Download::Instance()->DownloadZipFile(std::move(args));
        // EXPECT and not ASSERT, because the lambda returns a value and ASSERT works only in
        // functions returning void.
        EXPECT_TRUE(RunUntilDone(*outcome));
        return outcome;
    };

    // Broken off: the prefix and its record stay.
    EXPECT_EQ(run(BreakAfter(300000))->failures, 1);
    // The first answer was cut at 300000 bytes, and they stay on disk.
    EXPECT_EQ(fs::file_size(path), 300000u);
    EXPECT_TRUE(fs::exists(path.string() + ".source"));
    // The same file again: resumed.
    EXPECT_EQ(run(BreakAfter(200000))->failures, 1);
    EXPECT_EQ(Requests("GET").back().range, "bytes=300000-");
    // 300000 bytes from the first job and 200000 from the second, joined without a gap.
    EXPECT_TRUE(ReadBytes(path) == Prefix(first, 500000));

    // The remote file is replaced: its ETag changes, the prefix is dropped.
    std::vector<uint8_t> second = RandomBytes(RemoteSize + 7, 42);
    WriteFile(cdn() / "pack.zip", second);
    auto replaced = run(NoFaults());
    ASSERT_EQ(replaced->successes, 1) << replaced->error;
    // No Range header: the job dropped the 500000 old bytes before asking.
    EXPECT_EQ(Requests("GET").back().range, "");
    EXPECT_TRUE(replaced->data == second);
    EXPECT_TRUE(log.Contains(Platform::LogLevel::Warning, "[DownloadMachine]: 断点续传文件不是pack version 7的数据"));
}

// A partial file without a record is not trusted when a remote source is
// given.
TEST_F(DownloadFixture, APartialFileWithoutARecordStartsFromZero) {
    std::vector<uint8_t> remote = RandomBytes(RemoteSize, 43);
    WriteFile(cdn() / "pack.zip", remote);
    fs::path path = temp() / "pack.zip.temp";
    // These bytes come from another seed than the remote file, so a resume on top of them would
    // show in the received data.
    WriteFile(path, RandomBytes(Partial, 44));
    ZipDownloadArgs args(Url("pack.zip"), 1, path.string());
    args.RemoteSource = "pack";
    std::vector<uint8_t> received;
    bool done = false;
    args.SuccessHandler = [&](std::vector<uint8_t> data) {
        received = std::move(data);
        done = true;
    };
    // A failure ends the wait as well; the comparison below then fails right away instead of after
    // the frame bound.
    args.FailHandler = [&](const std::string&, bool) { done = true; };
    Download::Instance()->DownloadZipFile(std::move(args));
    ASSERT_TRUE(engine->RunUntil([&] { return done; }, FrameBound));
    EXPECT_TRUE(received == remote);
    EXPECT_EQ(Requests("GET").back().range, "");
}

// The completed-file form hands over the path and never reads the file.
TEST_F(DownloadFixture, TheCompletedFileFormHandsOverThePath) {
    std::vector<uint8_t> remote = RandomBytes(RemoteSize, 32);
    WriteFile(cdn() / "pack.zip", remote);
    fs::path path = temp() / "pack.zip.temp";
    ZipDownloadArgs args(Url("pack.zip"), 1, path.string());
    std::string handed;
    bool bytesCalled = false;
    args.CompletedFileHandler = [&](const std::string& file) { handed = file; };
    // Set along with the path handler to show that it stays silent when both are given.
    args.SuccessHandler = [&](std::vector<uint8_t>) { bytesCalled = true; };
    Download::Instance()->DownloadZipFile(std::move(args));
    // There is no fail handler, so a failed job would show here as running out of frames.
    ASSERT_TRUE(engine->RunUntil([&] { return !handed.empty(); }, FrameBound));
    EXPECT_EQ(handed, path.string());
    EXPECT_FALSE(bytesCalled);
    EXPECT_TRUE(ReadBytes(path) == remote);
    // The job has let go of the file by now, so the receiver of the path can open and lock it.
    EXPECT_TRUE(FileIsFree(path));
}

// Starts from 100000 bytes on disk and expects both counters to speak of the remaining 948699, not
// of the whole file.
TEST_F(DownloadFixture, ResumeCountsOnlyTheBodyAndLogsEachStep) {
    std::vector<uint8_t> remote = RandomBytes(RemoteSize, 12);
    WriteFile(cdn() / "pack.zip", remote);
    fs::path path = temp() / "pack.zip.temp";
    WriteFile(path, Prefix(remote, Partial));
    std::string url = Url("pack.zip");

    auto outcome = std::make_shared<ZipOutcome>();
    auto machine = StartZip(url, path, outcome);
    ASSERT_TRUE(RunUntilDone(*outcome));
    ASSERT_EQ(outcome->successes, 1);
    EXPECT_EQ(machine->GetNeedDownloadDataLength(), T - K);
    EXPECT_EQ(machine->EverDownloadDataLength(), static_cast<uint64_t>(T - K));

    std::vector<std::string> info = log.Texts(Platform::LogLevel::Info);
    // Compared in full and in order, down to the closing brace in the second line, so a change to
    // the job's log texts must be made here too.
    std::vector<std::string> expected = {
        "[下载]: 开始下载：" + url,
        "[DownloadMachine]：需要下载的文件数据长度：" + std::to_string(T) + "}",
        "[DownloadMachine]:开启断点续传，已下载的数据长度：" + std::to_string(K) + ", 任需下载的数据长度：" +
            std::to_string(T - K),
    };
    // Other parts may log at Info level as well, so lines are picked by their tag. Calling rfind
    // with position 0 looks for the tag at the start of the line alone.
    std::vector<std::string> ours;
    for (auto& line : info)
        if (line.rfind("[下载]", 0) == 0 || line.rfind("[DownloadMachine]", 0) == 0) ours.push_back(line);
    EXPECT_EQ(ours, expected);
}

TEST_F(DownloadFixture, FirstDownloadLogsThatNoPartialDataExists) {
    // The 1000 bytes served here are the length named in the log line below.
    WriteFile(cdn() / "pack.zip", RandomBytes(1000, 1));
    auto outcome = std::make_shared<ZipOutcome>();
    StartZip(Url("pack.zip"), temp() / "pack.zip.temp", outcome);
    ASSERT_TRUE(RunUntilDone(*outcome));
    EXPECT_EQ(outcome->successes, 1);
    EXPECT_TRUE(log.Contains("[DownloadMachine]:未检测到断点续传的数据！需要下载的数据长度：1000"));
}

TEST_F(DownloadFixture, BreakOffSavesTheBytesAndANewJobResumes) {
    std::vector<uint8_t> remote = RandomBytes(RemoteSize, 13);
    WriteFile(cdn() / "pack.zip", remote);
    fs::path path = temp() / "pack.zip.temp";
    CdnService::Faults faults;
    faults.breakAfterBytes = 300000;
    // One break, so the second job's answer comes through whole.
    faults.breakCount = 1;
    server->Cdn().SetFaults(faults);

    auto first = std::make_shared<ZipOutcome>();
    StartZip(Url("pack.zip"), path, first);
    ASSERT_TRUE(RunUntilDone(*first));
    ASSERT_EQ(first->failures, 1);
    EXPECT_FALSE(first->deleteFile);
    EXPECT_FALSE(first->error.empty());
    EXPECT_TRUE(ReadBytes(path) == Prefix(remote, 300000));
    // Both numbers are the same because this job began without a file: what it saved is all there
    // is.
    EXPECT_TRUE(log.Contains("[DownloadMachine]: 记录断点续传的文件数据：300000, 已下载总长度：300000"));
    EXPECT_EQ(Requests("GET").size(), 1u);  // budget of 1: no retry inside the job

    auto second = std::make_shared<ZipOutcome>();
    StartZip(Url("pack.zip"), path, second);
    ASSERT_TRUE(RunUntilDone(*second));
    ASSERT_EQ(second->successes, 1);
    EXPECT_TRUE(second->data == remote);
    // The new job takes its start from the length of the file on disk.
    EXPECT_EQ(Requests("GET").back().range, "bytes=300000-");
}

TEST_F(DownloadFixture, JobBuiltWithThreeAttemptsRetriesFromTheLongerFile) {
    std::vector<uint8_t> remote = RandomBytes(RemoteSize, 14);
    WriteFile(cdn() / "pack.zip", remote);
    fs::path path = temp() / "pack.zip.temp";
    CdnService::Faults faults;
    faults.breakAfterBytes = 200000;
    // The first two answers break after 200000 bytes each, which leaves 648699 bytes for the third
    // and last attempt.
    faults.breakCount = 2;
    server->Cdn().SetFaults(faults);

    // The second argument is the number of attempts.
    ZipDownloadArgs args(Url("pack.zip"), 3, path.string());
    auto outcome = std::make_shared<ZipOutcome>();
    args.SuccessHandler = [outcome](std::vector<uint8_t> data) {
        outcome->successes += 1;
        outcome->data = std::move(data);
    };
    args.FailHandler = [outcome](const std::string& error, bool) {
        outcome->failures += 1;
        outcome->error = error;
    };
    auto machine = std::make_shared<ZipDownloadMachine>(std::move(args));
    // Outside the manager nobody runs the job's routine, so a component of the test's own has to
    // host it.
    auto& host = engine->CreateObject("host").AddComponent<Host>();
    host.StartRoutine(machine->Start());
    ASSERT_TRUE(RunUntilDone(*outcome));
    ASSERT_EQ(outcome->successes, 1);
    EXPECT_TRUE(outcome->data == remote);
    auto gets = Requests("GET");
    ASSERT_EQ(gets.size(), 3u);
    // The start moves on by what each attempt saved: nothing, 200000, 400000.
    EXPECT_EQ(gets[0].range, "");
    EXPECT_EQ(gets[1].range, "bytes=200000-");
    EXPECT_EQ(gets[2].range, "bytes=400000-");
    // Each attempt asks for the length again before its GET.
    EXPECT_EQ(Requests("HEAD").size(), 3u);
}

TEST_F(DownloadFixture, JobBuiltWithThreeAttemptsReportsAfterTheThird) {
    WriteFile(cdn() / "pack.zip", RandomBytes(5000, 15));
    server->Cdn().SetFaults(Faults{.getStatus = 500});
    ZipDownloadArgs args(Url("pack.zip"), 3, (temp() / "pack.zip.temp").string());
    auto outcome = std::make_shared<ZipOutcome>();
    args.FailHandler = [outcome](const std::string& error, bool deleteFile) {
        outcome->failures += 1;
        outcome->error = error;
        outcome->deleteFile = deleteFile;
    };
    auto machine = std::make_shared<ZipDownloadMachine>(std::move(args));
    auto& host = engine->CreateObject("host").AddComponent<Host>();
    host.StartRoutine(machine->Start());
    ASSERT_TRUE(RunUntilDone(*outcome));
    // Extra frames, so that a fourth attempt or a second report would have a chance to show.
    engine->RunFrames(5);
    // Three failed attempts lead to a single report, after the last one.
    EXPECT_EQ(outcome->failures, 1);
    EXPECT_FALSE(outcome->deleteFile);
    EXPECT_EQ(Requests("GET").size(), 3u);
    // The file was created, but none of the three error bodies was written to it.
    EXPECT_EQ(fs::file_size(temp() / "pack.zip.temp"), 0u);
}

// Whether another opener could take the file now (it is closed by the job).
bool FileIsFree(const fs::path& path) {
    // A file that is absent or cannot be opened counts as not free.
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    // A flock lock belongs to one opening of the file, so this conflicts with a lock held through
    // another descriptor even in the same process. LOCK_NB makes it fail at once instead of
    // waiting.
    bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    // Closing the descriptor has already dropped the lock, so asking leaves the file as it was.
    return free;
}

TEST_F(DownloadFixture, PauseSavesWhatArrivedAndResumeContinuesWithAFreshRequest) {
    std::vector<uint8_t> remote = RandomBytes(RemoteSize, 16);
    WriteFile(cdn() / "pack.zip", remote);
    fs::path path = temp() / "pack.zip.temp";
    CdnService::Faults slow;
    // Slow enough that the file takes about 4 seconds, so the pause falls in the middle of the
    // transfer.
    slow.bytesPerSecond = 256 * 1024;
    server->Cdn().SetFaults(slow);

    auto outcome = std::make_shared<ZipOutcome>();
    auto machine = StartZip(Url("pack.zip"), path, outcome);
    ASSERT_TRUE(engine->RunUntil([&] { return machine->EverDownloadDataLength() > 50000; }, FrameBound));
    engine->SendAppEvent(Platform::AppEvent::Background);
    engine->RunFrames(3);
    ASSERT_TRUE(fs::exists(path));
    // Read from the disk because more than the 50000 bytes waited for may have arrived by the time
    // the pause takes effect.
    size_t saved = fs::file_size(path);
    EXPECT_GT(saved, 50000u);
    EXPECT_TRUE(ReadBytes(path) == Prefix(remote, saved));
    // A paused job holds no lock on its file.
    EXPECT_TRUE(FileIsFree(path));
    EXPECT_TRUE(log.Contains("[DownloadMachine]: 记录断点续传的文件数据：" + std::to_string(saved) +
                             ", 已下载总长度：" + std::to_string(saved)));
    // The paused job stays in the list and reports nothing.
    engine->RunFrames(200);
    EXPECT_FALSE(outcome->Done());
    // Nothing is written while paused, so the length is the same 200 frames later.
    EXPECT_EQ(fs::file_size(path), saved);
    ASSERT_EQ(Download::Instance()->LoadingMachines().size(), 1u);

    server->Cdn().SetFaults(NoFaults());
    engine->SendAppEvent(Platform::AppEvent::Foreground);
    ASSERT_TRUE(RunUntilDone(*outcome));
    engine->RunFrames(50);
    EXPECT_EQ(outcome->successes, 1);
    EXPECT_EQ(outcome->failures, 0);
    EXPECT_TRUE(outcome->data == remote);
    // The resume asks for the length again before it fetches the rest.
    EXPECT_EQ(Requests("HEAD").size(), 2u);
    EXPECT_EQ(Requests("GET").back().range, "bytes=" + std::to_string(saved) + "-");
    // The counter starts anew with the resume: it holds the bytes fetched since then, not those
    // saved before the pause.
    EXPECT_EQ(machine->EverDownloadDataLength(), RemoteSize - saved);
    EXPECT_EQ(machine->GetNeedDownloadDataLength(), static_cast<int64_t>(RemoteSize - saved));
    EXPECT_TRUE(ReadBytes(path) == remote);
    EXPECT_TRUE(Download::Instance()->LoadingMachines().empty());
}

TEST_F(DownloadFixture, AStalledTransferPausedAndResumedKeepsWhatArrived) {
    std::vector<uint8_t> remote = RandomBytes(RemoteSize, 24);
    WriteFile(cdn() / "pack.zip", remote);
    fs::path path = temp() / "pack.zip.temp";
    CdnService::Faults stall;
    // The answer stops after 300000 bytes with its connection still open, unlike a break, which
    // ends the request.
    stall.stallAfterBytes = 300000;
    server->Cdn().SetFaults(stall);

    auto outcome = std::make_shared<ZipOutcome>();
    auto machine = StartZip(Url("pack.zip"), path, outcome);
    // Equality is enough to wait for, since the answer delivers nothing past this point.
    ASSERT_TRUE(engine->RunUntil([&] { return machine->EverDownloadDataLength() == 300000; }, FrameBound));
    engine->SendAppEvent(Platform::AppEvent::Background);
    engine->RunFrames(3);
    EXPECT_EQ(fs::file_size(path), 300000u);
    EXPECT_FALSE(outcome->Done());

    server->Cdn().SetFaults(NoFaults());
    engine->SendAppEvent(Platform::AppEvent::Foreground);
    ASSERT_TRUE(RunUntilDone(*outcome));
    engine->RunFrames(20);
    EXPECT_EQ(outcome->successes, 1);
    // The request abandoned by the pause must not report a failure of its own later on.
    EXPECT_EQ(outcome->failures, 0);
    EXPECT_TRUE(outcome->data == remote);
    EXPECT_EQ(Requests("GET").back().range, "bytes=300000-");
}

TEST_F(DownloadFixture, PauseDuringTheLengthQueryIsSupersededByTheResume) {
    std::vector<uint8_t> remote = RandomBytes(20000, 17);
    WriteFile(cdn() / "pack.zip", remote);
    fs::path path = temp() / "pack.zip.temp";
    auto outcome = std::make_shared<ZipOutcome>();
    StartZip(Url("pack.zip"), path, outcome);
    // The HEAD request is in flight: pause and resume in the next frame.
    engine->SendAppEvent(Platform::AppEvent::Background);
    // No frame runs between the two events, so the resume arrives before the job had a turn to act
    // on the pause.
    engine->SendAppEvent(Platform::AppEvent::Foreground);
    ASSERT_TRUE(RunUntilDone(*outcome));
    // Leaves time for an answer to the first length query to turn up; it must not lead to a second
    // report.
    engine->RunFrames(100);
    EXPECT_EQ(outcome->successes, 1);
    EXPECT_EQ(outcome->failures, 0);
    EXPECT_TRUE(outcome->data == remote);
    // The first query is given up and the resume sends its own.
    EXPECT_EQ(Requests("HEAD").size(), 2u);
}

TEST_F(DownloadFixture, ResumeWithoutPauseChangesNothing) {
    std::vector<uint8_t> remote = RandomBytes(RemoteSize, 18);
    WriteFile(cdn() / "pack.zip", remote);
    CdnService::Faults slow;
    // At this rate the file lasts about half a second, so the event meets a transfer still under
    // way.
    slow.bytesPerSecond = 2 * 1024 * 1024;
    server->Cdn().SetFaults(slow);
    auto outcome = std::make_shared<ZipOutcome>();
    auto machine = StartZip(Url("pack.zip"), temp() / "pack.zip.temp", outcome);
    ASSERT_TRUE(engine->RunUntil([&] { return machine->EverDownloadDataLength() > 0; }, FrameBound));
    engine->SendAppEvent(Platform::AppEvent::Foreground);
    ASSERT_TRUE(RunUntilDone(*outcome));
    engine->RunFrames(20);
    EXPECT_EQ(outcome->successes, 1);
    EXPECT_TRUE(outcome->data == remote);
    // One HEAD and one GET: the event did not restart the job.
    EXPECT_EQ(Requests("HEAD").size(), 1u);
    EXPECT_EQ(Requests("GET").size(), 1u);
}

TEST_F(DownloadFixture, QuitSavesWhatArrivedAndTheNextLaunchResumes) {
    std::vector<uint8_t> remote = RandomBytes(RemoteSize, 19);
    WriteFile(cdn() / "pack.zip", remote);
    fs::path path = temp() / "pack.zip.temp";
    CdnService::Faults slow;
    slow.bytesPerSecond = 256 * 1024;
    server->Cdn().SetFaults(slow);
    {
        auto outcome = std::make_shared<ZipOutcome>();
        auto machine = StartZip(Url("pack.zip"), path, outcome);
        ASSERT_TRUE(engine->RunUntil([&] { return machine->EverDownloadDataLength() > 30000; }, FrameBound));
        // Quit saves like a pause does, and the handlers stay silent, as the check below shows.
        engine->SendAppEvent(Platform::AppEvent::Quit);
        engine->RunFrames(3);
        EXPECT_FALSE(outcome->Done());
    }
    // Whatever arrived up to the quit, which may be more than the 30000 bytes waited for.
    size_t saved = fs::file_size(path);
    EXPECT_GT(saved, 30000u);
    EXPECT_TRUE(ReadBytes(path) == Prefix(remote, saved));

    // The next launch: a new engine and a new job for the same path.
    engine.reset();
    // The old engine is destroyed first. Assigning the new one alone would build it while the old
    // one still existed. The server runs on through both launches.
    engine = std::make_unique<Platform::Engine>();
    engine->SetTargetFrameRate(1000);
    server->Cdn().SetFaults(NoFaults());
    auto outcome = std::make_shared<ZipOutcome>();
    StartZip(Url("pack.zip"), path, outcome);
    ASSERT_TRUE(RunUntilDone(*outcome));
    EXPECT_EQ(outcome->successes, 1);
    EXPECT_TRUE(outcome->data == remote);
    // The new job knows nothing of the old one but the file, and its length alone sets the start.
    EXPECT_EQ(Requests("GET").back().range, "bytes=" + std::to_string(saved) + "-");
}

TEST_F(DownloadFixture, TheJobLeavesTheListBeforeItsHandlerRuns) {
    WriteFile(cdn() / "pack.zip", RandomBytes(4000, 20));
    // Declared before the call so that the handler can compare it with the listed machines. It is
    // captured by reference because it gets its value when the call returns.
    std::shared_ptr<DownloadMachine> machine;
    bool wasListed = false;
    bool called = false;
    machine = Download::Instance()->DownloadZipFile(
        Url("pack.zip"), (temp() / "pack.zip.temp").string(),
        [&](std::vector<uint8_t>) {
            called = true;
            for (auto& listed : Download::Instance()->LoadingMachines()) wasListed = wasListed || listed == machine;
        },
        nullptr);
    // Shows that the job was in the list to begin with, without which the check in the handler
    // would prove nothing.
    ASSERT_EQ(Download::Instance()->LoadingMachines().size(), 1u);
    ASSERT_TRUE(engine->RunUntil([&] { return called; }, FrameBound));
    EXPECT_FALSE(wasListed);
}

// One job succeeds and one asks for a file the server does not have, so both the success and the
// failure path run without a handler.
TEST_F(DownloadFixture, MissingHandlersAreSkipped) {
    WriteFile(cdn() / "pack.zip", RandomBytes(4000, 21));
    auto machine =
        Download::Instance()->DownloadZipFile(Url("pack.zip"), (temp() / "a.temp").string(), nullptr, nullptr);
    auto missing =
        Download::Instance()->DownloadZipFile(Url("none.zip"), (temp() / "b.temp").string(), nullptr, nullptr);
    // With no handlers to report, the emptied list is the sign that both jobs have ended.
    ASSERT_TRUE(engine->RunUntil([&] { return Download::Instance()->LoadingMachines().empty(); }, FrameBound));
    EXPECT_EQ(fs::file_size(temp() / "a.temp"), 4000u);
}

// The job reports the failure without creating the folder.
TEST_F(DownloadFixture, AFolderThatDoesNotExistIsAFailureToResumeLater) {
    WriteFile(cdn() / "pack.zip", RandomBytes(4000, 22));
    auto outcome = std::make_shared<ZipOutcome>();
    StartZip(Url("pack.zip"), temp() / "missing" / "pack.zip.temp", outcome);
    ASSERT_TRUE(RunUntilDone(*outcome));
    EXPECT_EQ(outcome->failures, 1);
    EXPECT_FALSE(outcome->deleteFile);
    EXPECT_FALSE(fs::exists(temp() / "missing"));
    // It gives up before asking for the body, so nothing is fetched that could not be stored.
    EXPECT_TRUE(Requests("GET").empty());
}

TEST_F(DownloadFixture, ASecondJobOnAPathInUseIsRefused) {
    WriteFile(cdn() / "pack.zip", RandomBytes(RemoteSize, 23));
    CdnService::Faults slow;
    // Keeps the first job busy for about 2 seconds, long enough for the second one to be refused
    // meanwhile.
    slow.bytesPerSecond = 512 * 1024;
    server->Cdn().SetFaults(slow);
    fs::path path = temp() / "pack.zip.temp";
    auto first = std::make_shared<ZipOutcome>();
    auto second = std::make_shared<ZipOutcome>();
    auto machine = StartZip(Url("pack.zip"), path, first);
    // Once bytes have arrived, the first job has its file open, so the second is sure to find it
    // in use.
    ASSERT_TRUE(engine->RunUntil([&] { return machine->EverDownloadDataLength() > 0; }, FrameBound));
    StartZip(Url("pack.zip"), path, second);
    ASSERT_TRUE(RunUntilDone(*second));
    EXPECT_EQ(second->failures, 1);
    // True would tell the caller to delete the file that the first job is still writing.
    EXPECT_FALSE(second->deleteFile);
    server->Cdn().SetFaults(NoFaults());
    ASSERT_TRUE(RunUntilDone(*first));
    EXPECT_EQ(first->successes, 1);
    // The refused job left the file alone: it ends at exactly the remote length.
    EXPECT_EQ(fs::file_size(path), RemoteSize);
}

}  // namespace
