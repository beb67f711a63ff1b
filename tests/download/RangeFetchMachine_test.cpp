/*
 * Runs range jobs against a local development server that holds one random file, and checks what
 * reaches the disk or memory, which Range headers were sent and how a refusal is reported. The
 * fixture writes the remote file, then Start builds a job whose handlers fill a shared
 * RangeOutcome, and RunUntilDone turns engine frames until a handler has run. WithHoles gives the
 * bytes the target file must hold at the end. Server faults are set before Start, or before the
 * resume, so that the requests they are meant for meet them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DownloadTestSupport.h"

namespace {

using namespace DownloadTest;

using Framework::Inner::ByteRange;
using Framework::Inner::Download;
using Framework::Inner::DownloadMachine;
using Framework::Inner::RangeFetchArgs;

// 1048897 bytes, so the last valid offset is 1048896.
constexpr size_t RemoteSize = 1024 * 1024 + 321;

// How a range job ended, filled in by its handlers.
struct RangeOutcome {
    int successes = 0;
    int failures = 0;
    RangeFetchArgs::Fetched fetched;
    Platform::Failure failure;
    // Counts rather than a flag: a handler that ran twice by then shows as 2 where a test expects
    // 1.
    bool Done() const { return successes + failures > 0; }
};

class RangeFetchTest : public DownloadFixture {
protected:
    // The base SetUp has to come first, because it creates the cdn folder that pack.zip is written
    // into. The fixed seed gives the same bytes on each run.
    void SetUp() override {
        DownloadFixture::SetUp();
        remote = RandomBytes(RemoteSize, 28);
        WriteFile(cdn() / "pack.zip", remote);
    }

    // Starts a range job for the ranges; into `file` when given (made with
    // the remote file's size, all zeros), else into memory.
    std::shared_ptr<DownloadMachine> Start(std::vector<ByteRange> ranges, std::optional<fs::path> file,
                                           std::shared_ptr<RangeOutcome> outcome) {
        RangeFetchArgs args(Url("pack.zip"), 1, RemoteSize);
        args.Ranges = std::move(ranges);
        if (file) {
            // Written at full length before the job starts, so a byte outside the ranges stays
            // zero and the whole file can be compared with WithHoles.
            WriteFile(*file, std::vector<uint8_t>(RemoteSize, 0));
            args.FilePath = file->string();
        }
        // The handlers hold the outcome by shared pointer, so it stays valid for as long as the
        // job keeps them.
        args.SuccessHandler = [outcome](RangeFetchArgs::Fetched fetched) {
            outcome->successes += 1;
            outcome->fetched = std::move(fetched);
        };
        args.FailHandler = [outcome](const Platform::Failure& failure) {
            outcome->failures += 1;
            outcome->failure = failure;
        };
        return Download::Instance()->FetchRanges(std::move(args));
    }

    // Hides the base overload for ZipOutcome. It gives up after FrameBound frames, so a job that
    // never reports fails the caller's assertion instead of hanging the test.
    bool RunUntilDone(const RangeOutcome& outcome) {
        return engine->RunUntil([&] { return outcome.Done(); }, FrameBound);
    }

    // The remote bytes of the ranges where they lie, zeros elsewhere.
    std::vector<uint8_t> WithHoles(const std::vector<ByteRange>& ranges) const {
        std::vector<uint8_t> expected(RemoteSize, 0);
        // The last offset is inclusive, hence the + 1: {100, 4099} copies 4000 bytes.
        for (const ByteRange& range : ranges)
            std::copy(remote.begin() + static_cast<long>(range.first),
                      remote.begin() + static_cast<long>(range.last) + 1,
                      expected.begin() + static_cast<long>(range.first));
        return expected;
    }

    std::vector<uint8_t> remote;
};

// 4000 bytes, 400001 bytes and the final 10 bytes of the file. The gaps between them show stray
// writes, and the last range ends on the last byte.
const std::vector<ByteRange> Ranges = {{100, 4099}, {300000, 700000}, {RemoteSize - 10, RemoteSize - 1}};

// Three ranges become three GET requests in the order given, with both offsets inclusive in the
// header.
TEST_F(RangeFetchTest, WritesEachRangeWhereItLiesInTheFile) {
    auto outcome = std::make_shared<RangeOutcome>();
    const fs::path file = temp() / "pack.entries";
    Start(Ranges, file, outcome);
    ASSERT_TRUE(RunUntilDone(*outcome));
    EXPECT_EQ(outcome->successes, 1);
    EXPECT_TRUE(ReadBytes(file) == WithHoles(Ranges));
    std::vector<std::string> asked;
    for (const auto& request : Requests("GET")) asked.push_back(request.range);
    EXPECT_EQ(asked, (std::vector<std::string>{"bytes=100-4099", "bytes=300000-700000",
                                               "bytes=" + std::to_string(RemoteSize - 10) + "-" +
                                                   std::to_string(RemoteSize - 1)}));
    EXPECT_TRUE(Download::Instance()->LoadingMachines().empty());
}

TEST_F(RangeFetchTest, WithoutAFileTheRangesComeInMemoryInTheirOrder) {
    auto outcome = std::make_shared<RangeOutcome>();
    Start(Ranges, std::nullopt, outcome);
    ASSERT_TRUE(RunUntilDone(*outcome));
    ASSERT_EQ(outcome->successes, 1);
    // Asserted before the loop, which indexes the fetched parts by range number.
    ASSERT_EQ(outcome->fetched.bytes.size(), Ranges.size());
    for (std::size_t i = 0; i < Ranges.size(); ++i) {
        std::vector<uint8_t> slice(remote.begin() + static_cast<long>(Ranges[i].first),
                                   remote.begin() + static_cast<long>(Ranges[i].last) + 1);
        EXPECT_TRUE(outcome->fetched.bytes[i] == slice) << i;
    }
}

// Both cases use the same path. Start writes the zeros anew for each, so the second case does not
// depend on what the first left.
TEST_F(RangeFetchTest, AnAnswerThatIsNotTheRangeAskedFailsTheJob) {
    struct Case {
        const char* name;
        CdnService::Faults faults;
        std::string failure;
    } cases[] = {
        {"the whole file", {.ignoreRange = true}, "the server answered a Range request with status 200"},
        {"another range",
         {.rangeStartShift = 1000},
         "the answer's Content-Range is not the range asked of an archive of " + std::to_string(RemoteSize) + " bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->Cdn().SetFaults(c.faults);
        auto outcome = std::make_shared<RangeOutcome>();
        const fs::path file = temp() / "pack.entries";
        Start(Ranges, file, outcome);
        ASSERT_TRUE(RunUntilDone(*outcome));
        EXPECT_EQ(outcome->failures, 1);
        EXPECT_EQ(outcome->failure.text, c.failure);
        // The refusal is the job's own verdict on an answer that did arrive, so it carries no
        // system error number.
        EXPECT_EQ(outcome->failure.systemError, 0);
        // Not a byte of a refused answer reached the file.
        EXPECT_TRUE(ReadBytes(file) == std::vector<uint8_t>(RemoteSize, 0));
    }
}

TEST_F(RangeFetchTest, APauseStopsTheFetchAndTheResumeFetchesOnlyWhatIsLeft) {
    CdnService::Faults slow;
    // At 256 KiB a second the 400001 bytes of the second range take about 1.5 seconds, which
    // leaves time to pause inside it.
    slow.bytesPerSecond = 256 * 1024;
    server->Cdn().SetFaults(slow);
    auto outcome = std::make_shared<RangeOutcome>();
    const fs::path file = temp() / "pack.entries";
    auto machine = Start(Ranges, file, outcome);
    // The first range is written, the second under way.
    ASSERT_TRUE(engine->RunUntil([&] { return machine->EverDownloadDataLength() > 4000 + 20000; }, FrameBound));
    engine->SendAppEvent(Platform::AppEvent::Background);
    engine->RunFrames(3);
    // Two requests so far: the finished first range and the second one that the pause cuts off.
    const std::size_t sentBeforeResume = Requests("GET").size();
    EXPECT_EQ(sentBeforeResume, 2u);
    // The paused job sends nothing, reports nothing and stays in the list.
    engine->RunFrames(200);
    EXPECT_FALSE(outcome->Done());
    EXPECT_EQ(Requests("GET").size(), sentBeforeResume);
    ASSERT_EQ(Download::Instance()->LoadingMachines().size(), 1u);

    // The limit is lifted before the foreground event, so the resumed requests run at full speed.
    server->Cdn().SetFaults({});
    engine->SendAppEvent(Platform::AppEvent::Foreground);
    ASSERT_TRUE(RunUntilDone(*outcome));
    EXPECT_EQ(outcome->successes, 1);
    EXPECT_TRUE(ReadBytes(file) == WithHoles(Ranges));
    // The written range is not asked again: the resume starts with the one
    // the pause cut off.
    std::vector<std::string> asked;
    for (const auto& request : Requests("GET")) asked.push_back(request.range);
    // Two requests before the pause, then the second range again from its own start, not from
    // where it broke off, and then the third.
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_EQ(asked[0], "bytes=100-4099");
    EXPECT_EQ(asked[1], "bytes=300000-700000");
    EXPECT_EQ(asked[2], "bytes=300000-700000");
    EXPECT_TRUE(Download::Instance()->LoadingMachines().empty());
}

}  // namespace
