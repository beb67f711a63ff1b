// An archive job told what the completed file must be (a signed release's
// size and SHA-256): a file that differs is never handed over.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DownloadTestSupport.h"
#include "download/ZipDownloadMachine.h"
#include "platform/os/crypto/Sha256.h"

namespace {

using namespace DownloadTest;
using Framework::Inner::ZipDownloadArgs;
using Framework::Inner::ZipDownloadMachine;

// The view borrows the vector's bytes without a copy, which holds because the vector outlives the
// call.
std::string DigestOf(const std::vector<uint8_t>& bytes) {
    return *Platform::Sha256::HexOf(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Builds the job arguments by hand, since the base fixture's StartZip has no parameter for the
// expected size and digest.
class ExpectedFileFixture : public DownloadFixture {
protected:
    void StartExpected(const std::string& url, const fs::path& path, std::shared_ptr<ZipOutcome> outcome,
                       ZipDownloadArgs::ExpectedFile expected) {
        ZipDownloadArgs args(url, 1, path.string());
        args.SuccessHandler = [outcome](std::vector<uint8_t> data) {
            outcome->successes += 1;
            outcome->data = std::move(data);
        };
        args.FailHandler = [outcome](const std::string& error, bool deleteFile) {
            outcome->failures += 1;
            outcome->error = error;
            outcome->deleteFile = deleteFile;
        };
        // Has to be set before the arguments are moved into the manager on the next line.
        args.Expected = expected;
        Framework::Inner::Download::Instance()->DownloadZipFile(std::move(args));
    }
};

// A wrong length is refused without a single GET, while a file of the right length has to be
// fetched in full before its digest can tell it apart.
TEST_F(ExpectedFileFixture, OnlyTheStatedFileIsHandedOverWhateverArrivesInItsPlace) {
    const std::vector<uint8_t> stated = RandomBytes(3 * 1024 * 1024 + 17, 21);
    std::vector<uint8_t> sameSize = stated;
    // Flips one bit in the middle. The length stays the same, so the digest alone can reveal the
    // change.
    sameSize[sameSize.size() / 2] ^= 0x40;
    struct Case {
        const char* name;
        std::vector<uint8_t> served;
        bool handedOver;
        bool bodyFetched;
    };
    // The wrong lengths are off by a single byte in either direction, the closest a length check
    // can be tried.
    const Case cases[] = {
        {"the stated file", stated, true, true},
        {"another file of the same size", sameSize, false, true},
        {"a longer file", RandomBytes(stated.size() + 1, 22), false, false},
        {"a shorter file", Prefix(stated, stated.size() - 1), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(cdn() / "pack.zip", c.served);
        fs::path path = temp() / "pack.zip.temp";
        // Each case starts without a partial file; otherwise the complete file left by the first
        // case would be the start of the next.
        fs::remove(path);
        // The server's request record runs on across the cases, so the test compares the growth of
        // the count and not the count itself.
        const size_t getsBefore = Requests("GET").size();
        auto outcome = std::make_shared<ZipOutcome>();
        StartExpected(Url("pack.zip"), path, outcome, {static_cast<int64_t>(stated.size()), DigestOf(stated)});
        ASSERT_TRUE(RunUntilDone(*outcome));
        if (c.handedOver) {
            EXPECT_EQ(outcome->successes, 1);
            EXPECT_TRUE(outcome->data == stated);
        } else {
            EXPECT_EQ(outcome->successes, 0);
            EXPECT_EQ(outcome->error, ZipDownloadMachine::DamagedError);
            EXPECT_TRUE(outcome->deleteFile);
        }
        EXPECT_EQ(Requests("GET").size() - getsBefore, c.bodyFetched ? 1u : 0u);
    }
}

// Three jobs share one path: the first leaves 700000 bytes, the second completes them, and the
// third starts from a prefix with one wrong bit.
TEST_F(ExpectedFileFixture, APrefixLeftByAnEarlierJobIsDigestedWithTheTailThatFollows) {
    const std::vector<uint8_t> stated = RandomBytes(2 * 1024 * 1024 + 5, 23);
    WriteFile(cdn() / "pack.zip", stated);
    fs::path path = temp() / "pack.zip.temp";
    const ZipDownloadArgs::ExpectedFile expected{static_cast<int64_t>(stated.size()), DigestOf(stated)};

    // The first job breaks off; the second (as after a relaunch) holds no
    // digest of the prefix on disk and must read it back once.
    CdnService::Faults faults;
    // The break happens once, so the second job receives the remaining 1397157 of 2097157 bytes
    // undisturbed.
    faults.breakAfterBytes = 700000;
    faults.breakCount = 1;
    server->Cdn().SetFaults(faults);
    auto first = std::make_shared<ZipOutcome>();
    StartExpected(Url("pack.zip"), path, first, expected);
    ASSERT_TRUE(RunUntilDone(*first));
    ASSERT_EQ(first->failures, 1);
    // False tells the caller to keep the file, which the second job needs as its start.
    ASSERT_FALSE(first->deleteFile) << first->error;
    ASSERT_EQ(fs::file_size(path), 700000u);

    auto second = std::make_shared<ZipOutcome>();
    StartExpected(Url("pack.zip"), path, second, expected);
    ASSERT_TRUE(RunUntilDone(*second));
    EXPECT_EQ(second->successes, 1) << second->error;
    EXPECT_TRUE(second->data == stated);

    // A prefix that is not the stated file's start fails once the file is
    // complete, however right the tail is.
    std::vector<uint8_t> wrongStart = Prefix(stated, 700000);
    // One bit among the first 700000 bytes. The total length still comes out right, so the failure
    // below shows that the digest covers the prefix and not just the bytes fetched by this job.
    wrongStart[100] ^= 0x01;
    WriteFile(path, wrongStart);
    auto third = std::make_shared<ZipOutcome>();
    StartExpected(Url("pack.zip"), path, third, expected);
    ASSERT_TRUE(RunUntilDone(*third));
    EXPECT_EQ(third->successes, 0);
    EXPECT_EQ(third->error, ZipDownloadMachine::DamagedError);
    EXPECT_TRUE(third->deleteFile);
}

}  // namespace
