// Unpacking an archive file: the same files and callbacks as unpacking its
// bytes, and a result that tells the disk's faults from the archive's.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "archive/ArchiveTestSupport.h"
#include "archive/Zip.h"
#include "platform/base/Log.h"

using namespace ArchiveTest;
using Framework::Inner::Zip;
using Platform::LogCapture;
using Platform::LogLevel;

namespace {

// Runs Zip::UnpackFile on archives prepared inside a temporary folder and compares what it leaves
// behind: the files, the Status, the log and the callback sequence kept by RecordingUnzip.
// Archives come from Zip::Compress, from the zip and 7z commands or from WriteRawArchive, and some
// then have bytes or declared sizes rewritten. Two parameterised suites read their cases from
// tables, one checking against Zip::DecompressFile and one against an expected error and call
// list. Cases about free space or a read-only disk mount a tmpfs under the temporary folder and
// are skipped if that fails. SystemError() is 0 when the archive is at fault and an errno value
// when the disk or the file system is.
const std::string password = "kq204817";

// Makes the source tree below temp/src and the archive at temp/p.zip.
struct SameResultCase {
    // Also becomes the test's name once other characters are turned into underscores, so two cases
    // must still differ after that.
    const char* name;
    void (*make)(const TempFolder& temp);
    // Entry names handed to both recorders. The make function must also remove these files from
    // temp/src, because the extracted trees are compared with it.
    std::set<std::string> skip;
};

// Needs src/a and src/top.txt to exist. A failed ASSERT leaves this function but not the test that
// called it, so the test goes on with the failure recorded.
void CompressTree(const TempFolder& temp) {
    RecordingZip zip;
    Zip::Compress({temp / "src/a", temp / "src/top.txt"}, temp / "p.zip", &zip, password);
    ASSERT_TRUE(zip.lastResult);
}

const SameResultCase sameResultCases[] = {
    {"our archive",
     [](const TempFolder& temp) {
         MakeTree(temp);
         CompressTree(temp);
     },
     {}},
    {"many small files",
     [](const TempFolder& temp) {
         for (int i = 0; i < 2000; ++i) {
             // Spreads the files over seven folders with sizes from 100 to 3099 bytes. For i = 81
             // the file is src/a/d4/f81 and has 100 + 2997 % 3000 = 3097 bytes.
             WriteFile(temp / ("src/a/d" + std::to_string(i % 7) + "/f" + std::to_string(i)),
                       MixedBytes(100 + (i * 37) % 3000, static_cast<uint32_t>(i)));
         }
         WriteFile(temp / "src/top.txt", "top");
         CompressTree(temp);
     },
     {}},
    {"large and small entries mixed",
     [](const TempFolder& temp) {
         for (int i = 0; i < 12; ++i) {
             // Every third file is large: i = 3 gives 3000 * 1024 + 3 = 3072003 bytes, i = 4 gives
             // 90 * 1024 + 4 = 92164. Adding i keeps the sizes off round block boundaries, except
             // for i = 0.
             WriteFile(temp / ("src/a/f" + std::to_string(i)), MixedBytes((i % 3 == 0 ? 3000 : 90) * 1024 + i, 40 + i));
         }
         // An empty file, so that an entry without content is covered as well.
         WriteFile(temp / "src/top.txt", "");
         CompressTree(temp);
     },
     {}},
    {"skipped entries",
     [](const TempFolder& temp) {
         MakeTree(temp);
         CompressTree(temp);
         // Removed after compressing: the archive still holds the entry, while the source tree now
         // shows what an extraction that skips it should produce.
         fs::remove(temp / "src/a/x");
     },
     {"a/x"}},
    {"made by zip",
     [](const TempFolder& temp) {
         MakeTree(temp);
         WriteFile(temp / "src/empty", std::string());
         // The / binds tighter than the +, so the folder path is built before the command is
         // joined. The shell works inside src, which keeps entry names relative and puts ../p.zip
         // directly in temp.
         ASSERT_TRUE(RunShell("cd " + temp / "src" + " && zip -q -r -P " + password + " ../p.zip a top.txt empty"));
     },
     {}},
    {"made by 7z",
     [](const TempFolder& temp) {
         MakeTree(temp);
         for (int i = 0; i < 300; ++i) WriteFile(temp / ("src/a/s/f" + std::to_string(i)), MixedBytes(50 + i, i));
         // Selects the traditional zip encryption instead of AES.
         ASSERT_TRUE(
             RunShell("cd " + temp / "src" + " && 7z a -tzip -mem=ZipCrypto -p" + password + " ../p.zip a top.txt"));
     },
     {}},
};

// Found by GoogleTest through argument-dependent lookup; failure messages then show the case name
// instead of the raw bytes of the struct.
void PrintTo(const SameResultCase& sameCase, std::ostream* out) { *out << sameCase.name; }

class UnpackFileSameResult : public ::testing::TestWithParam<SameResultCase> {};

TEST_P(UnpackFileSameResult, GivesTheFilesAndCallbacksOfTheByteForm) {
    TempFolder temp;
    GetParam().make(temp);
    std::vector<uint8_t> bytes = ReadBytes(temp / "p.zip");

    RecordingUnzip fromFile, fromBytes;
    fromFile.skip = fromBytes.skip = GetParam().skip;
    const Platform::Status status = Zip::UnpackFile(temp / "p.zip", temp / "file", &fromFile, password);
    Zip::DecompressFile(&bytes, temp / "bytes", &fromBytes, password);

    EXPECT_TRUE(status) << status.Error();
    // Compares the whole sequence, so a callback that is missing, repeated or out of order fails
    // the test.
    EXPECT_EQ(fromFile.calls, fromBytes.calls);
    EXPECT_EQ(fromFile.calls.back(), "finish:1");
    EXPECT_EQ(fromFile.finishCount, 1);
    // Both outputs are held against the source, not just against each other; otherwise a mistake
    // common to both forms would go unnoticed.
    ExpectSameTree(temp / "src", temp / "file");
    ExpectSameTree(temp / "src", temp / "bytes");
}

INSTANTIATE_TEST_SUITE_P(Archives, UnpackFileSameResult, ::testing::ValuesIn(sameResultCases),
                         [](const auto& testInfo) {
                             std::string name = testInfo.param.name;
                             for (char& c : name) {
                                 // GoogleTest accepts letters, digits and underscores in these
                                 // names, so "our archive" becomes "our_archive". The cast is
                                 // needed because std::isalnum is undefined for negative char
                                 // values.
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

// A damaged entry amid many: the entries before it are written, it fails,
// and nothing after it is written, exactly as when the bytes are unpacked.
TEST(UnpackFile, ADamagedEntryAmidManyEndsTheExtractionAsTheByteFormDoes) {
    TempFolder temp;
    std::vector<std::pair<std::string, std::string>> entries{{"d/", ""}};
    for (int i = 0; i < 60; ++i) {
        std::vector<uint8_t> content = MixedBytes(20000 + i, static_cast<uint32_t>(i));
        entries.push_back({"d/f" + std::to_string(i), std::string(content.begin(), content.end())});
    }
    WriteRawArchive(temp / "p.zip", entries, password);
    std::vector<uint8_t> bytes = ReadBytes(temp / "p.zip");
    const std::string marker = "d/f30";
    // In a zip file the central directory follows the entries, so the first match is the name in
    // the entry's local header, which sits just ahead of its data.
    auto at = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
    ASSERT_NE(at, bytes.end());
    // Lands 5000 bytes past the end of the name. XOR with a nonzero mask changes the byte whatever
    // its value was.
    at[static_cast<std::ptrdiff_t>(marker.size()) + 5000] ^= 0x5a;
    // The file gets the same damaged bytes that the vector keeps, so both forms read identical
    // input.
    WriteFile(temp / "p.zip", bytes);

    LogCapture log;
    RecordingUnzip fromFile, fromBytes;
    const Platform::Status status = Zip::UnpackFile(temp / "p.zip", temp / "file", &fromFile, password);
    Zip::DecompressFile(&bytes, temp / "bytes", &fromBytes, password);
    EXPECT_FALSE(status);
    EXPECT_EQ(status.SystemError(), 0);
    EXPECT_EQ(fromFile.calls, fromBytes.calls);
    EXPECT_EQ(fromFile.calls.back(), "finish:0");
    // The failing entry was announced but has no "post:" call, so its "pre:" comes right before
    // the final "finish:0".
    EXPECT_EQ(fromFile.calls[fromFile.calls.size() - 2], "pre:d/f30");
    EXPECT_EQ(ListTree(temp / "file"), ListTree(temp / "bytes"));
    EXPECT_FALSE(fs::exists(temp / "file/d/f31"));
}

// Rewrites the uncompressed size of every entry, in its local header and in
// the central directory, as an archive that lies about its content does.
void DeclareSize(const std::string& path, uint32_t size) {
    std::vector<uint8_t> bytes = ReadBytes(path);
    // Stores the size as four little-endian bytes, as zip headers do: 1000 is 0x3e8 and becomes e8
    // 03 00 00.
    auto put = [&](std::size_t at) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(size >> (8 * i));
    };
    // 46 is the length of a central directory record without its name, so the writes below, up to
    // i + 27, stay inside the buffer. Adding on the left avoids the unsigned wrap that size() - 46
    // would have on a shorter file.
    for (std::size_t i = 0; i + 46 <= bytes.size(); ++i) {
        if (bytes[i] != 'P' || bytes[i + 1] != 'K') continue;
        // The uncompressed size lies at offset 22 in a local header (PK 3 4) and at 24 in a
        // central record (PK 1 2). Compressed size and checksum stay as they were. Every offset is
        // tested, so the entry data must not contain these signatures itself.
        if (bytes[i + 2] == 3 && bytes[i + 3] == 4) put(i + 22);
        if (bytes[i + 2] == 1 && bytes[i + 3] == 2) put(i + 24);
    }
    WriteFile(path, bytes);
}

// A small tmpfs, or nothing when this process may not mount.
class SmallDisk {
public:
    // When the mount fails, path remains an ordinary folder on the surrounding disk, so check
    // Mounted() before relying on the size limit. Declare the object after the TempFolder that
    // contains the path: locals are destroyed in reverse order, so the unmount then comes before
    // the folder's destructor.
    SmallDisk(const std::string& path, const char* options) : path(path) {
        fs::create_directories(path);
        mounted = ::mount("tmpfs", path.c_str(), "tmpfs", 0, options) == 0;
    }
    ~SmallDisk() {
        // MNT_DETACH detaches the mount at once, even if a file on it is still open.
        if (mounted) ::umount2(path.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted; }
    // A remount keeps the files already there, so whatever a case needs on the disk must be
    // written first.
    bool MakeReadOnly() { return ::mount("tmpfs", path.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0; }

private:
    std::string path;
    bool mounted = false;
};

TEST(UnpackFile, AnEntryThatInflatesPastItsDeclaredSizeFailsWithoutWritingMore) {
    for (const std::string& withPassword : {std::string(), password}) {
        SCOPED_TRACE(withPassword.empty() ? "no password" : "password");
        TempFolder temp;
        // Four MiB of one repeated letter, declared below as 1000 bytes. The second entry shows
        // whether extraction stops at the first failure.
        WriteRawArchive(temp / "bomb.zip", {{"bomb", std::string(4 * 1024 * 1024, 'A')}, {"after", "a"}}, withPassword);
        DeclareSize(temp / "bomb.zip", 1000);
        LogCapture log;
        RecordingUnzip unzip;
        const Platform::Status status = Zip::UnpackFile(temp / "bomb.zip", temp / "out", &unzip, withPassword);
        EXPECT_FALSE(status);
        EXPECT_EQ(status.SystemError(), 0);
        EXPECT_EQ(unzip.calls, (std::vector<std::string>{"pre:bomb", "finish:0"}));
        // A partial file may remain, hence an upper bound and not an exact size.
        EXPECT_LE(fs::file_size(temp / "out/bomb"), 1000u);
        EXPECT_TRUE(log.Contains(LogLevel::Error, "[ZipUtility.UnzipFile]: bomb: "));
        // The byte form reads the entry through the same bound.
        std::vector<uint8_t> bytes = ReadBytes(temp / "bomb.zip");
        RecordingUnzip fromBytes;
        Zip::DecompressFile(&bytes, temp / "bytes", &fromBytes, withPassword);
        EXPECT_EQ(fromBytes.calls, unzip.calls);
        EXPECT_LE(fs::file_size(temp / "bytes/bomb"), 1000u);
    }
}

TEST(UnpackFile, AnArchiveWhoseDeclaredSizesExceedTheFreeSpaceIsRefusedBeforeAnyWrite) {
    TempFolder temp;
    struct statvfs disk {};
    ASSERT_EQ(::statvfs(temp.Path().c_str(), &disk), 0);
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize.
    const uint64_t available = static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize;
    // Each entry claims almost 4 GiB; together they claim more than the disk has.
    const uint64_t entries = available / 0xfffffff0ull + 2;
    std::vector<std::pair<std::string, std::string>> contents;
    for (uint64_t i = 0; i < entries; ++i) contents.push_back({"f" + std::to_string(i), "small"});
    WriteRawArchive(temp / "claims.zip", contents, password);
    // Stays below 0xffffffff, the value with which zip marks a size held in a Zip64 field.
    DeclareSize(temp / "claims.zip", 0xfffffff0u);

    LogCapture log;
    RecordingUnzip unzip;
    const Platform::Status status = Zip::UnpackFile(temp / "claims.zip", temp / "out", &unzip, password);
    EXPECT_FALSE(status);
    EXPECT_EQ(status.SystemError(), ENOSPC);
    // No "pre:" call at all: the refusal comes before the first entry is announced.
    EXPECT_EQ(unzip.calls, std::vector<std::string>{"finish:0"});
    EXPECT_TRUE(ListTree(temp / "out").empty());
    EXPECT_TRUE(log.Contains(LogLevel::Error, "[ZipUtility.UnzipFile]: "));
}

// The declared sizes are held against the free space alone: an archive that
// fills the disk to its last byte unpacks, one byte more is refused before
// anything is written.
TEST(UnpackFile, AnArchiveThatFillsTheOutputDiskExactlyUnpacksAndOneByteMoreIsRefused) {
    TempFolder temp;
    SmallDisk disk(temp / "disk", "size=12m");
    if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a small disk here";
    // Both folders are made before the free space is measured, so any space they take is already
    // accounted for.
    fs::create_directories(temp / "disk/over");
    fs::create_directories(temp / "disk/exact");
    struct statvfs free {};
    ASSERT_EQ(::statvfs((temp / "disk").c_str(), &free), 0);
    const uint64_t available = static_cast<uint64_t>(free.f_bavail) * free.f_frsize;
    ASSERT_GT(available, 64u * 1024);
    const std::size_t first = static_cast<std::size_t>(available / 2);
    WriteRawArchive(
        temp / "exact.zip",
        {{"a", std::string(first, 'e')}, {"b", std::string(static_cast<std::size_t>(available) - first, 'x')}},
        password);
    WriteRawArchive(
        temp / "over.zip",
        {{"a", std::string(first, 'o')}, {"b", std::string(static_cast<std::size_t>(available) - first + 1, 'v')}},
        password);

    LogCapture log;
    RecordingUnzip over, exact;
    // The refused archive goes first and must leave nothing behind, since the next one needs every
    // free byte.
    const Platform::Status refused = Zip::UnpackFile(temp / "over.zip", temp / "disk/over", &over, password);
    EXPECT_EQ(refused.SystemError(), ENOSPC) << refused.Error();
    EXPECT_EQ(over.calls, std::vector<std::string>{"finish:0"});
    EXPECT_TRUE(ListTree(temp / "disk/over").empty());
    EXPECT_TRUE(log.Contains(LogLevel::Error, "the archive unpacks to " + std::to_string(available + 1) +
                                                  " bytes, the disk has " + std::to_string(available) + " bytes free"));

    const Platform::Status fits = Zip::UnpackFile(temp / "exact.zip", temp / "disk/exact", &exact, password);
    EXPECT_TRUE(fits) << fits.Error();
    EXPECT_EQ(exact.calls, (std::vector<std::string>{"pre:a", "post:a", "pre:b", "post:b", "finish:1"}));
    EXPECT_EQ(fs::file_size(temp / "disk/exact/a") + fs::file_size(temp / "disk/exact/b"), available);
}

// A file downloaded again overwrites the one it replaces in place, so the
// old file's bytes count as free: 8 MiB over 8 MiB with 4 MB free unpacks,
// the same archive into a folder without the old file is refused.
TEST(UnpackFile, TheFilesAnArchiveOverwritesInPlaceCountAsFreeSpace) {
    TempFolder temp;
    SmallDisk disk(temp / "disk", "size=16m");
    if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a small disk here";
    const std::size_t size = 8u << 20;
    WriteRawArchive(temp / "again.zip", {{"sub/", ""}, {"sub/big.bin", std::string(size, 'n')}}, password);
    fs::create_directories(temp / "disk/pack/sub");
    WriteFile(temp / "disk/pack/sub/big.bin", std::string(size, 'o'));
    fs::create_directories(temp / "disk/fresh");
    struct statvfs free {};
    ASSERT_EQ(::statvfs((temp / "disk").c_str(), &free), 0);
    const uint64_t available = static_cast<uint64_t>(free.f_bavail) * free.f_frsize;
    const uint64_t leave = 4'000'000;
    ASSERT_GT(available, leave);
    // Takes all but about 4 MB. If 8,388,608 bytes are free, the filler gets 4,388,608 of them.
    WriteFile(temp / "disk/filler", std::string(static_cast<std::size_t>(available - leave), 'f'));
    ASSERT_EQ(::statvfs((temp / "disk").c_str(), &free), 0);
    // Confirms the setup: the new file does not fit in the free space alone, so success below
    // depends on counting the old file.
    ASSERT_LT(static_cast<uint64_t>(free.f_bavail) * free.f_frsize, size);

    LogCapture log;
    RecordingUnzip again, fresh;
    const Platform::Status fits = Zip::UnpackFile(temp / "again.zip", temp / "disk/pack", &again, password);
    EXPECT_TRUE(fits) << fits.Error();
    // A folder entry gets a "pre:" call but no "post:".
    EXPECT_EQ(again.calls, (std::vector<std::string>{"pre:sub/", "pre:sub/big.bin", "post:sub/big.bin", "finish:1"}));
    // Comparing inside EXPECT_TRUE keeps two strings of 8 MiB out of the message if they differ.
    EXPECT_TRUE(TestSupport::ReadText(temp / "disk/pack/sub/big.bin") == std::string(size, 'n'));

    const Platform::Status refused = Zip::UnpackFile(temp / "again.zip", temp / "disk/fresh", &fresh, password);
    EXPECT_EQ(refused.SystemError(), ENOSPC) << refused.Error();
    EXPECT_EQ(fresh.calls, std::vector<std::string>{"finish:0"});
}

// Each case prepares the archive at temp/p.zip and, if it likes, the output
// folder temp/disk/out; a case that needs a small disk is skipped where
// mounting is not allowed.
struct FailureCase {
    const char* name;
    // Returns false to have the test skipped. It receives the recorder too, so that a case can
    // hook into the callbacks of the extraction.
    std::function<bool(const TempFolder& temp, SmallDisk& disk, RecordingUnzip& unzip)> prepare;
    // The errno value expected when the disk or file system fails, or 0 when the archive itself is
    // at fault.
    int systemError;
    std::vector<std::string> calls;
};

const FailureCase failureCases[] = {
    {"wrong password",
     [](const TempFolder& temp, SmallDisk&, RecordingUnzip&) {
         WriteRawArchive(temp / "p.zip", {{"x", "content"}}, "other999");
         return true;
     },
     0,
     {"pre:x", "finish:0"}},
    {"not a zip",
     [](const TempFolder& temp, SmallDisk&, RecordingUnzip&) {
         WriteFile(temp / "p.zip", std::string("this is not an archive\n"));
         return true;
     },
     0,
     {"finish:0"}},
    {"truncated",
     [](const TempFolder& temp, SmallDisk&, RecordingUnzip&) {
         WriteRawArchive(temp / "whole.zip", {{"x", std::string(5000, 'x')}, {"y", "y"}}, password);
         std::vector<uint8_t> bytes = ReadBytes(temp / "whole.zip");
         // Cuts off the end record, which a zip reader needs to find the entries, so none is
         // announced.
         bytes.resize(bytes.size() / 2);
         WriteFile(temp / "p.zip", bytes);
         return true;
     },
     0,
     {"finish:0"}},
    {"missing archive", [](const TempFolder&, SmallDisk&, RecordingUnzip&) { return true; }, ENOENT, {"finish:0"}},
    {"read-only disk",
     [](const TempFolder& temp, SmallDisk& disk, RecordingUnzip&) {
         WriteRawArchive(temp / "p.zip", {{"x", "content"}}, password);
         // The output folder has to exist before the disk turns read-only. The archive lies
         // outside that disk and stays readable.
         fs::create_directories(temp / "disk/out");
         // The remount is tried only after a successful mount; either failure skips the case.
         return disk.Mounted() && disk.MakeReadOnly();
     },
     EROFS,
     {"pre:x", "finish:0"}},
    {"disk filled while unpacking",
     [](const TempFolder& temp, SmallDisk& disk, RecordingUnzip& unzip) {
         WriteRawArchive(temp / "p.zip", {{"small", "fits"}, {"big", std::string(2 * 1024 * 1024, 'b')}}, password);
         // Another writer takes the space once the archive has passed the size check.
         unzip.onPre = [&temp](const std::string& name) {
             // The filler leaves less than 1 MiB of the 16 MiB disk, too little for the 2 MiB
             // entry. By now "small" is complete, so its "post:" call is expected.
             if (name == "big") WriteFile(temp / "disk/filler", std::vector<uint8_t>(15 * 1024 * 1024, 'z'));
         };
         return disk.Mounted();
     },
     ENOSPC,
     {"pre:small", "post:small", "pre:big", "finish:0"}},
};

void PrintTo(const FailureCase& failure, std::ostream* out) { *out << failure.name; }

class UnpackFileFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(UnpackFileFailure, SaysWhetherTheDiskOrTheArchiveFailed) {
    TempFolder temp;
    SmallDisk disk(temp / "disk", "size=16m");
    RecordingUnzip unzip;
    // Cases that ignore the disk return true and run even where mounting is refused.
    if (!GetParam().prepare(temp, disk, unzip)) GTEST_SKIP() << "cannot mount a small disk here";

    // Starts after the preparation, so the checks below see the messages of the unpacking and not
    // those of building the archive.
    LogCapture log;
    const Platform::Status status = Zip::UnpackFile(temp / "p.zip", temp / "disk/out", &unzip, password);
    EXPECT_FALSE(status);
    EXPECT_EQ(status.SystemError(), GetParam().systemError) << status.Error();
    EXPECT_EQ(unzip.calls, GetParam().calls);
    EXPECT_TRUE(log.Contains(LogLevel::Error, "[ZipUtility.UnzipFile]: "));
    EXPECT_FALSE(log.Contains(password));
}

INSTANTIATE_TEST_SUITE_P(Cases, UnpackFileFailure, ::testing::ValuesIn(failureCases), [](const auto& testInfo) {
    std::string name = testInfo.param.name;
    for (char& c : name) {
        // Same rule as for the other suite: "read-only disk" becomes "read_only_disk".
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
});

TEST(UnpackFile, WithoutACallbackLogsAndFails) {
    TempFolder temp;
    WriteRawArchive(temp / "p.zip", {{"x", "x"}});
    LogCapture log;
    EXPECT_FALSE(Zip::UnpackFile(temp / "p.zip", temp / "out", nullptr, ""));
    // Compares the full list of errors, so a second message would fail the test too.
    EXPECT_EQ(log.Texts(LogLevel::Error), std::vector<std::string>{"[Zip]: unzip callback can not be null!"});
    // The null callback is rejected before the output folder is created.
    EXPECT_FALSE(fs::exists(temp / "out"));
}

}  // namespace
