// Reading where a real archive's entries lie from its last bytes, and the
// plan of what an installed pack must fetch: changed, new and missing files,
// the files to delete, merged ranges, and the directories that lie, about
// where entries lie or about what their local headers say.

#include "hot_update/EntryPlan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "archive/MD5.h"
#include "platform/os/zip/ZipWriter.h"
#include "support/Files.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using Framework::Inner::ArchiveEntryPlace;
using Framework::Inner::AssetHotUpdateData;
using Framework::Inner::ByteRange;
using Framework::Inner::CentralDirectory;
using Framework::Inner::CentralDirectoryEnd;
using Framework::Inner::EntryPlan;
using Framework::Inner::File2MD5Code;

using Files = std::vector<std::pair<std::string, std::string>>;

// The hasher takes a path, not bytes, so the text goes through a temporary file. Equal texts give
// equal digests, which lets a test make a list entry match the archive or differ from it at will.
std::string Md5Of(const std::string& text) {
    TestSupport::TempFolder temp{"entry-plan-md5"};
    fs::path file = temp.Path() / "f";
    TestSupport::WriteFile(file, text);
    return Framework::Inner::MD5::GetMD5HashFromFile(file.string());
}

// A real archive (folders first, then files) and the pack entry listing it.
struct Archive {
    // The whole finished archive, so offsets from its directory index straight into this vector.
    std::vector<uint8_t> bytes;
    // Lists the files with their hashes in archive order but leaves the folders out. With one
    // folder in front, MD5Codes[1] therefore belongs to directory entry 2.
    AssetHotUpdateData pack;
};

// Writes the folders first and then the files in the order given. The tests pick entries by index,
// so changing this order would make them look at the wrong ones.
Archive MakeArchive(const std::vector<std::string>& folders, const Files& files) {
    TestSupport::TempFolder temp{"entry-plan-archive"};
    fs::path path = temp.Path() / "a.zip";
    auto writer = Platform::ZipWriter::Create(path.string(), 6);
    EXPECT_TRUE(writer);
    (*writer)->SetPassword("kq204815");
    for (const std::string& folder : folders) {
        Platform::ZipEntry entry;
        entry.name = folder;
        EXPECT_TRUE((*writer)->PutDirectory(entry));
    }
    Archive made;
    for (const auto& [name, content] : files) {
        Platform::ZipEntry entry;
        entry.name = name;
        entry.size = content.size();
        EXPECT_TRUE((*writer)->PutFile(entry, std::vector<uint8_t>(content.begin(), content.end())));
        made.pack.MD5Codes.emplace_back(name, Md5Of(content));
    }
    EXPECT_TRUE((*writer)->Finish());
    // Read back only after Finish, because a ZIP archive carries its directory behind the entries.
    made.bytes = TestSupport::ReadBytes(path);
    made.pack.AssetName = "A";
    made.pack.AssetSize = static_cast<int64_t>(made.bytes.size());
    return made;
}

// Goes through the two steps a reader of a remote archive needs: find the end record in the last
// bytes, then read the directory it points to. A failure of either step comes back as the result,
// so callers need one check.
Platform::Result<CentralDirectory> ReadDirectory(const std::vector<uint8_t>& archive) {
    // Archives shorter than the search window are taken whole. Without the minimum, the
    // subtraction on the next line would wrap and the tail would start outside the data.
    uint64_t tailLength = std::min<uint64_t>(archive.size(), CentralDirectory::EndSearchBytes);
    std::span<const uint8_t> tail(archive.data() + archive.size() - tailLength, tailLength);
    Platform::Result<CentralDirectoryEnd> end = CentralDirectory::FindEnd(tail, archive.size());
    if (!end) return end.GetFailure();
    // The span is cut from the offset and size the end record gave, with no second check here, so
    // FindEnd may succeed only for a range that lies inside the archive.
    return CentralDirectory::Read(std::span<const uint8_t>(archive.data() + end->offset, end->size), *end);
}

std::string Text(size_t size, char fill) { return std::string(size, fill); }

// The device on the installed version holds its files intact.
bool Everywhere(const std::string&, uint64_t, const std::string&, bool listedUnchanged) { return listedUnchanged; }

TEST(CentralDirectory, PlacesEveryEntryOfARealArchiveWithoutOverlap) {
    Archive archive = MakeArchive({"sub/"}, {{"a.txt", "aaa"}, {"sub/b.bin", Text(5000, 'b')}, {"c.txt", "c"}});
    auto directory = ReadDirectory(archive.bytes);
    ASSERT_TRUE(directory) << directory.Error();
    // One folder and three files make four entries. The count is asserted because the lines below
    // index into the list.
    ASSERT_EQ(directory->entries.size(), 4u);
    EXPECT_EQ(directory->entries[0].name, "sub/");
    EXPECT_TRUE(directory->entries[0].IsDirectory());
    EXPECT_EQ(directory->end.archiveSize, archive.bytes.size());
    // The entries tile the bytes before the directory, each starting with a
    // local header of its own name.
    uint64_t covered = 0;
    for (const ArchiveEntryPlace& place : directory->entries) {
        covered += place.end - place.localHeaderOffset;
        // A ZIP local header has a fixed part of 30 bytes, followed by the name. This is asserted
        // before the two reads below, so a wrong offset ends the test instead of reading past the
        // vector.
        ASSERT_LT(place.localHeaderOffset + 30 + place.name.size(), archive.bytes.size());
        EXPECT_EQ(std::memcmp(archive.bytes.data() + place.localHeaderOffset, "PK\x03\x04", 4), 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(archive.bytes.data() + place.localHeaderOffset + 30),
                              place.name.size()),
                  place.name);
    }
    // A gap between entries would make the sum fall short of the directory's start, and an overlap
    // would push it beyond.
    EXPECT_EQ(covered, directory->end.offset);
    // Entry 2 is "sub/b.bin", behind "sub/" and "a.txt". Its size is the unpacked length, not the
    // stored one.
    EXPECT_EQ(directory->entries[2].size, 5000u);
}

TEST(EntryPlan, FetchesChangedNewAndMissingFilesAndDeletesWhatTheListDropped) {
    Archive archive = MakeArchive({"sub/"}, {{"same.txt", Text(3000, 's')},
                                             {"changed.txt", Text(4000, 'n')},
                                             {"sub/new.txt", Text(2000, 'w')},
                                             {"gone-here.txt", Text(1000, 'g')}});
    AssetHotUpdateData installed;
    // Copying a hash from the new pack marks a file as unchanged, while the digest of "old" marks
    // one as changed. "sub/new.txt" is left out and so counts as new, and "dropped.txt" is known
    // to the installed list alone.
    installed.MD5Codes = {{"same.txt", archive.pack.MD5Codes[0].md5Code},
                          {"changed.txt", Md5Of("old")},
                          {"gone-here.txt", archive.pack.MD5Codes[3].md5Code},
                          {"dropped.txt", Md5Of("dropped")}};
    auto directory = ReadDirectory(archive.bytes);
    ASSERT_TRUE(directory) << directory.Error();
    // "gone-here.txt" is listed unchanged but missing on the device.
    auto present = [](const std::string& name, uint64_t, const std::string&, bool listedUnchanged) {
        // Answering false sends a file to the fetch list even though both lists carry the same
        // hash for it.
        return listedUnchanged && name != "gone-here.txt";
    };
    auto plan = EntryPlan::Make(*directory, archive.pack, installed, present, 0);
    ASSERT_TRUE(plan) << plan.Error();
    // The names follow the archive's order and are not grouped by the reason for fetching them.
    // "same.txt" is absent because it is both unchanged and present.
    EXPECT_EQ(plan->files, (std::vector<std::string>{"changed.txt", "sub/new.txt", "gone-here.txt"}));
    EXPECT_EQ(plan->deletes, (std::vector<std::string>{"dropped.txt"}));
    EXPECT_EQ(plan->folders, (std::vector<std::string>{"sub/"}));
    // Adjacent entries need no gap to merge: one range from "changed.txt"
    // to the end of "gone-here.txt".
    const ArchiveEntryPlace& changed = directory->entries[2];
    ASSERT_EQ(plan->ranges.size(), 1u);
    // The last position of a range is inclusive. The final entry ends where the directory starts,
    // so its last byte is one before end.offset. "same.txt" lies in front of the range and is not
    // fetched.
    EXPECT_EQ(plan->ranges[0], (ByteRange{changed.localHeaderOffset, directory->end.offset - 1}));
    EXPECT_EQ(plan->fetchBytes, plan->ranges[0].Length());
    // Counts from the directory's start to the archive's end, so the end record is included.
    EXPECT_EQ(plan->directoryBytes, archive.bytes.size() - directory->end.offset);
    EXPECT_FALSE(plan->TooLarge());
}

TEST(EntryPlan, MergesEntriesWhoseGapIsBelowTheThresholdOnly) {
    // Incompressible content keeps each entry near its size.
    std::mt19937 random(7);
    std::string noise;
    // Keeps the low byte of each generator result. The seed is fixed, so each run builds the same
    // noise.
    for (int i = 0; i < 20000; ++i) noise.push_back(static_cast<char>(random()));
    Archive archive = MakeArchive({}, {{"1", "one"}, {"2", noise}, {"3", "three"}});
    AssetHotUpdateData installed;
    // "2" keeps its hash while its neighbours change, which leaves an unwanted stretch of roughly
    // 20000 bytes between two small wanted entries.
    installed.MD5Codes = {{"1", Md5Of("x")}, {"2", archive.pack.MD5Codes[1].md5Code}, {"3", Md5Of("y")}};
    auto directory = ReadDirectory(archive.bytes);
    ASSERT_TRUE(directory) << directory.Error();
    // That stretch is wider than 1000 bytes, so the two entries stay separate ranges.
    auto apart = EntryPlan::Make(*directory, archive.pack, installed, Everywhere, 1000);
    ASSERT_TRUE(apart) << apart.Error();
    EXPECT_EQ(apart->ranges.size(), 2u);
    // At 65536 the threshold exceeds the stretch, so both entries are joined and the unchanged
    // file between them is fetched along with them.
    auto merged = EntryPlan::Make(*directory, archive.pack, installed, Everywhere, 64 * 1024);
    ASSERT_TRUE(merged) << merged.Error();
    ASSERT_EQ(merged->ranges.size(), 1u);
    EXPECT_EQ(merged->ranges[0].first, apart->ranges[0].first);
    EXPECT_EQ(merged->ranges[0].last, apart->ranges[1].last);
    // Joining brings the noise into the download, and that alone tips the plan to too large; the
    // two separate ranges hold just the small files.
    EXPECT_TRUE(merged->TooLarge());
    EXPECT_FALSE(apart->TooLarge());
}

// Damage done to a real archive's directory: each must be refused before a
// byte is fetched, so the pack falls back or fails as damaged.
TEST(EntryPlan, LyingDirectoriesAreRefused) {
    // Both names are five characters long, which fixes the record offsets below and lets one name
    // be overwritten by another without moving a byte.
    Archive archive = MakeArchive({}, {{"a.txt", Text(3000, 'a')}, {"b.txt", Text(3000, 'b')}});
    auto good = ReadDirectory(archive.bytes);
    ASSERT_TRUE(good) << good.Error();
    const uint64_t directoryStart = good->end.offset;
    // The second record starts after the first's fixed part and name.
    const uint64_t second = directoryStart + 46 + 5 +
                            (archive.bytes[directoryStart + 30] | archive.bytes[directoryStart + 31] << 8) +
                            (archive.bytes[directoryStart + 32] | archive.bytes[directoryStart + 33] << 8);
    // ZIP stores numbers with the lowest byte first, so the value 10 is written as 0A 00 00 00. In
    // a directory record, offset 20 holds the stored size and offset 42 the position of the local
    // header.
    auto put32 = [](std::vector<uint8_t>& bytes, uint64_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    struct Case {
        const char* name;
        // Receives both the bytes and the pack, since a case may damage the archive, its file
        // list, or both together.
        std::function<void(std::vector<uint8_t>&, AssetHotUpdateData&)> damage;
    } cases[] = {
        {"an offset past the end",
         [&](std::vector<uint8_t>& b, AssetHotUpdateData&) { put32(b, directoryStart + 42, 0x7fffffff); }},
        {"overlapping entries", [&](std::vector<uint8_t>& b, AssetHotUpdateData&) { put32(b, second + 42, 10); }},
        {"a stored size longer than the entry's room",
         [&](std::vector<uint8_t>& b, AssetHotUpdateData&) { put32(b, directoryStart + 20, 100000); }},
        {"a name outside the folder",
         [&](std::vector<uint8_t>& b, AssetHotUpdateData& pack) {
             // The list is renamed along with the record. Otherwise the two would disagree, and
             // the plan could be refused for that reason instead of for the name.
             std::memcpy(b.data() + directoryStart + 46, "../aa", 5);
             pack.MD5Codes[0].fileName = "../aa";
         }},
        {"an entry the list does not name",
         [&](std::vector<uint8_t>&, AssetHotUpdateData& pack) { pack.MD5Codes.pop_back(); }},
        {"a listed file the archive does not hold",
         [&](std::vector<uint8_t>&, AssetHotUpdateData& pack) { pack.MD5Codes.emplace_back("c.txt", Md5Of("c")); }},
        {"a count the records do not match",
         [&](std::vector<uint8_t>& b, AssetHotUpdateData&) {
             // Without a comment the end record is the last 22 bytes. It holds the entry count
             // twice, and both copies become 3 so that they agree with each other but not with the
             // two records present.
             b[b.size() - 22 + 8] = 3;
             b[b.size() - 22 + 10] = 3;
         }},
        {"a directory that does not end at the end record",
         [&](std::vector<uint8_t>& b, AssetHotUpdateData&) { put32(b, b.size() - 22 + 12, 10); }},
        {"a record without its signature", [&](std::vector<uint8_t>& b, AssetHotUpdateData&) { b[second] = 'X'; }},
        {"a link",
         [&](std::vector<uint8_t>& b, AssetHotUpdateData&) {
             // Both edits are needed: the upper half of the attributes is a Unix mode only when
             // the record says it was made on Unix. Octal 120777 is A1FF in hex, so the field
             // becomes A1FF0000.
             b[directoryStart + 5] = 3;                      // made on Unix
             put32(b, directoryStart + 38, 0120777u << 16);  // a symbolic link
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case damages fresh copies, so no damage carries over into the next one.
        std::vector<uint8_t> bytes = archive.bytes;
        AssetHotUpdateData pack = archive.pack;
        c.damage(bytes, pack);
        // Nothing is installed, so no file can be skipped as unchanged and the plan has to deal
        // with both entries.
        AssetHotUpdateData installed;
        auto directory = ReadDirectory(bytes);
        if (!directory) continue;  // refused while reading
        auto plan = EntryPlan::Make(*directory, pack, installed, Everywhere);
        EXPECT_FALSE(plan) << "planned " << (plan ? plan->files.size() : 0) << " files";
    }
}

TEST(CentralDirectory, TailsThatHoldNoEndRecordAreRefused) {
    Archive archive = MakeArchive({}, {{"a.txt", "a"}});
    std::vector<uint8_t> bytes = archive.bytes;
    // Ten bytes cannot hold an end record, which takes at least 22.
    EXPECT_FALSE(CentralDirectory::FindEnd(std::span<const uint8_t>(bytes.data(), 10), bytes.size()));
    // Long enough for an end record, but without its signature anywhere.
    std::vector<uint8_t> zeros(100, 0);
    EXPECT_FALSE(CentralDirectory::FindEnd(zeros, 100));
    // A tail longer than the archive.
    EXPECT_FALSE(CentralDirectory::FindEnd(bytes, bytes.size() - 1));
    // A comment that runs past the end.
    bytes[bytes.size() - 2] = 5;
    // The last two bytes of the record give the comment's length. They now promise five bytes
    // where none follow.
    EXPECT_FALSE(CentralDirectory::FindEnd(bytes, bytes.size()));
}

TEST(CentralDirectory, LocalHeadersThatDisagreeWithTheirRecordsAreRefused) {
    Archive archive = MakeArchive({}, {{"a.txt", Text(3000, 'a')}, {"b.txt", Text(3000, 'b')}});
    auto good = ReadDirectory(archive.bytes);
    ASSERT_TRUE(good) << good.Error();
    // Gives an entry's own bytes, from its local header up to its end. It reads the place passed
    // in, so a changed place would give a different view.
    auto head = [&](const ArchiveEntryPlace& place) {
        return std::span<const uint8_t>(archive.bytes.data() + place.localHeaderOffset,
                                        place.end - place.localHeaderOffset);
    };
    // The undamaged entries must pass first, or the refusals below would prove nothing.
    for (const ArchiveEntryPlace& place : good->entries) {
        Platform::Status agrees = CentralDirectory::CheckLocalHeader(place, head(place));
        EXPECT_TRUE(agrees) << agrees.Error();
    }
    // A directory that reads well but describes the entry otherwise than
    // its own (signed) bytes do.
    struct Case {
        const char* name;
        // Changes one field of the directory's description and leaves the archive alone. Flipping
        // a bit with ^= 1 gives a different value whatever the archive holds.
        std::function<void(ArchiveEntryPlace&)> lie;
    } cases[] = {
        {"another method", [](ArchiveEntryPlace& place) { place.method = 0; }},
        {"other flags", [](ArchiveEntryPlace& place) { place.flags ^= 1; }},
        {"another CRC", [](ArchiveEntryPlace& place) { place.crc ^= 1; }},
        {"a shorter stored size", [](ArchiveEntryPlace& place) { place.storedSize -= 1; }},
        {"a longer stored size", [](ArchiveEntryPlace& place) { place.storedSize += 1; }},
        {"another size", [](ArchiveEntryPlace& place) { place.size += 1; }},
        {"another name", [](ArchiveEntryPlace& place) { place.name = "b.txt"; }},
        {"bytes too short for the data", [](ArchiveEntryPlace& place) { place.end -= 20; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArchiveEntryPlace place = good->entries[0];
        // Taken before the lie is applied, so the view covers the entry's true bytes.
        std::span<const uint8_t> bytes = head(place);
        c.lie(place);
        // Matters for the case that moves the end back by 20, which shortens the view to match.
        // The minimum keeps first() within the span, as asking for more than it holds is
        // undefined.
        bytes = bytes.first(std::min<size_t>(bytes.size(), place.end - place.localHeaderOffset));
        EXPECT_FALSE(CentralDirectory::CheckLocalHeader(place, bytes));
    }
}

}  // namespace
