/*
 * Checks the process-wide record of a run: stages with their facts, dialogs with their answers,
 * and lists of files. Tests write through static calls and then take a snapshot with Read, so
 * later writes need a new Read to be seen. A stage is found by name and subject together, and the
 * latest entry of that pair receives the facts. The last test writes from several threads while
 * the main thread reads.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/base/RunRecord.h"

namespace {

using Platform::RunRecord;

struct RunRecordTest : ::testing::Test {
    // The record is static and outlives a test, so it is cleared both before and after.
    void SetUp() override { RunRecord::Reset(); }
    void TearDown() override { RunRecord::Reset(); }
};

TEST_F(RunRecordTest, AStageThatRunsAgainAfterItEndedIsANewEntryButBeginningAnOpenOneChangesNothing) {
    RunRecord::Begin("hot_patch_request");
    RunRecord::Begin("hot_patch_request");  // still open: the same entry
    RunRecord::End("hot_patch_request", "", "failed", "timed out");
    RunRecord::End("hot_patch_request", "", "ok");  // already ended: no change
    RunRecord::Begin("hot_patch_request");
    RunRecord::End("hot_patch_request", "", "ok");
    // Left open on purpose: it must show up in the snapshot without a duration.
    RunRecord::Begin("download", "Music");

    RunRecord::Snapshot record = RunRecord::Read();
    // Four calls to Begin make three entries, as the second found its stage still open.
    ASSERT_EQ(record.stages.size(), 3u);
    EXPECT_EQ(record.stages[0].outcome, "failed");
    EXPECT_EQ(record.stages[0].detail, "timed out");
    EXPECT_TRUE(record.stages[0].duration.has_value());
    EXPECT_EQ(record.stages[1].outcome, "ok");
    // Not strictly less, since two stages may begin within one reading of the clock.
    EXPECT_LE(record.stages[0].start, record.stages[1].start);
    EXPECT_EQ(record.stages[2].subject, "Music");
    EXPECT_FALSE(record.stages[2].duration.has_value());
    EXPECT_LE(record.stages[2].start, record.now);
}

TEST_F(RunRecordTest, FactsGoToTheLatestEntryOfTheirNameAndSubjectAndNeverMakeOne) {
    RunRecord::Begin("download", "Music");
    RunRecord::Begin("download", "Voices");
    // Two rounds add up to 2 attempts, but the same address noted twice is listed once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        RunRecord::Add("download", "Music", "attempts", 1);
        RunRecord::Note("download", "Music", "addresses", "https://cdn/a.zip");
    }
    RunRecord::Note("download", "Music", "addresses", "https://backup/a.zip");
    RunRecord::Set("download", "Music", "bytes", 10);
    // Set replaces where Add sums: the result is 12, not 22.
    RunRecord::Set("download", "Music", "bytes", 12);
    RunRecord::Add("download", "Maps", "attempts", 1);  // no such stage
    // Ending a stage that was never begun must not create it either; the count of two below proves
    // it.
    RunRecord::End("download", "Maps", "ok");

    RunRecord::Snapshot record = RunRecord::Read();
    ASSERT_EQ(record.stages.size(), 2u);
    const RunRecord::Stage& music = record.stages[0];
    EXPECT_EQ(music.numbers.at("attempts"), 2);
    EXPECT_EQ(music.numbers.at("bytes"), 12);
    EXPECT_EQ(music.texts.at("addresses"), (std::vector<std::string>{"https://cdn/a.zip", "https://backup/a.zip"}));
    // Voices was begun last, yet nothing of Music's landed on it: the subject counts, not just the
    // name.
    EXPECT_TRUE(record.stages[1].numbers.empty());
}

TEST_F(RunRecordTest, DialogsKeepTheirAnswersAndFilesTheirLists) {
    int first = RunRecord::DialogShown("更新？", {"确定", "取消"});
    int second = RunRecord::DialogShown("重试？", {"重试"});
    RunRecord::DialogAnswered(first, "确定", "--auto");
    RunRecord::DialogAnswered(99, "x", "y");  // unknown: ignored
    RunRecord::AddFile("screenshots", "/tmp/a.png");
    RunRecord::AddFile("screenshots", "/tmp/b.png");

    RunRecord::Snapshot record = RunRecord::Read();
    ASSERT_EQ(record.dialogs.size(), 2u);
    EXPECT_EQ(record.dialogs[0].answer, "确定");
    EXPECT_EQ(record.dialogs[0].answeredBy, "--auto");
    EXPECT_EQ(record.dialogs[0].buttons, (std::vector<std::string>{"确定", "取消"}));
    // The number DialogShown returns is also the dialog's place in the list. This one was never
    // answered, so its answer stays empty.
    EXPECT_TRUE(record.dialogs[size_t(second)].answer.empty());
    EXPECT_EQ(record.files.at("screenshots"), (std::vector<std::string>{"/tmp/a.png", "/tmp/b.png"}));

    RunRecord::Reset();
    record = RunRecord::Read();
    EXPECT_TRUE(record.stages.empty() && record.dialogs.empty() && record.files.empty());
}

TEST_F(RunRecordTest, WorkersAndTheMainThreadWriteAtOnce) {
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i)
        workers.emplace_back([i] {
            // Each thread has its own subject; with a shared one, a thread's Add or End could land
            // on an entry another thread had opened.
            std::string pack = "pack" + std::to_string(i);
            for (int round = 0; round < 50; ++round) {
                RunRecord::Begin("unpack", pack);
                RunRecord::Add("unpack", pack, "files", 1);
                RunRecord::End("unpack", pack, "ok");
            }
        });
    // The snapshots are thrown away; the point is to read while the workers write.
    for (int round = 0; round < 50; ++round) RunRecord::Read();
    // All writers must be done before the final snapshot, or the counts below could fall short.
    for (std::thread& worker : workers) worker.join();
    RunRecord::Snapshot record = RunRecord::Read();
    // 4 threads with 50 rounds each make 200 entries.
    EXPECT_EQ(record.stages.size(), 200u);
    for (const RunRecord::Stage& stage : record.stages) {
        EXPECT_EQ(stage.outcome, "ok");
        // Every round opens a new entry, so its count starts afresh and never reaches 2.
        EXPECT_EQ(stage.numbers.at("files"), 1);
    }
}

}  // namespace
