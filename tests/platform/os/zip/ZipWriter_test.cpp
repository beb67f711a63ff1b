/*
 * Writes small archives and reads them back, through the project's own reader and through libzip,
 * or compares them byte for byte. WriteArchive takes a writer through its whole course: create,
 * set password and time mode, put the entries in order, finish. The byte comparisons need the
 * output to depend on nothing but the entries, their times and the password, so the entry time is
 * fixed and random headers or local time would break them.
 */
#include "platform/os/zip/ZipWriter.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "platform/os/fs/FileSystem.h"
#include "platform/os/zip/ZipReader.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using Platform::ZipWriter;

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// A file that cannot be read gives the same empty string as an empty one.
std::string Read(const fs::path& path) { return Platform::FileSystem::ReadAllText(path.string()).value_or(""); }

struct Entry {
    std::string name;
    std::string content;  // a folder's is empty
};

// Writes an archive of these entries, all at one time.
void WriteArchive(const fs::path& path, const std::vector<Entry>& entries, const std::string& password, bool utc = true,
                  std::time_t time = 1700000000) {
    auto writer = ZipWriter::Create(path.string(), 6);
    ASSERT_TRUE(writer) << writer.Error();
    (*writer)->SetPassword(password);
    (*writer)->SetUtcTimes(utc);
    for (const Entry& entry : entries) {
        // The size goes into the record before any content is handed over, so it has to equal the
        // length of the bytes put.
        Platform::ZipEntry record{entry.name, time, entry.content.size()};
        Platform::Status put =
            record.IsDirectory() ? (*writer)->PutDirectory(record) : (*writer)->PutFile(record, Bytes(entry.content));
        ASSERT_TRUE(put) << put.Error();
    }
    // Finish comes after the last entry: the directory at the end of a zip file lists the entries
    // before it.
    ASSERT_TRUE((*writer)->Finish());
}

// The status is written on failure only, so the caller passes a fresh one, which counts as
// success. Text read before a failure is still returned.
std::string ReadEntry(Platform::ZipReader& reader, uint64_t index, Platform::Status& status) {
    auto stream = reader.OpenEntry(index);
    if (!stream) {
        status = stream.GetFailure();
        return "";
    }
    std::string out;
    std::vector<uint8_t> buffer(4096);
    for (;;) {
        auto read = (*stream)->Read(buffer.data(), buffer.size());
        if (!read) {
            status = read.GetFailure();
            return out;
        }
        if (*read == 0) return out;
        out.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*read));
    }
}

// Covers a short text, a folder, a name outside ASCII with content far larger than the read
// buffer, and an empty file.
const std::vector<Entry> sample = {
    {"a.txt", "alpha alpha alpha"}, {"d/", ""}, {"d/港口.txt", std::string(100000, 'x')}, {"d/empty.txt", ""}};

TEST(ZipWriter, ArchivesReadBackWithThePasswordAndOnlyWithIt) {
    TestSupport::TempFolder temp{"zip_writer"};
    fs::path archive = temp.Path() / "a.zip";
    WriteArchive(archive, sample, "pw123");
    for (const char* password : {"pw123", "wrong"}) {
        auto reader = Platform::ZipReader::OpenFile(archive.string());
        ASSERT_TRUE(reader) << reader.Error();
        (*reader)->SetPassword(password);
        // Names and counts are readable under the wrong password too, since only the content is
        // encrypted.
        ASSERT_EQ((*reader)->EntryCount(), sample.size());
        for (uint64_t i = 0; i < sample.size(); ++i) {
            auto info = (*reader)->Entry(i);
            ASSERT_TRUE(info);
            EXPECT_EQ(info->entry.name, sample[i].name);
            if (info->entry.IsDirectory()) continue;
            EXPECT_TRUE(info->encrypted);
            Platform::Status status;
            std::string content = ReadEntry(**reader, i, status);
            if (std::string(password) == "pw123") {
                EXPECT_TRUE(status) << status.Error();
                EXPECT_EQ(content, sample[i].content);
            } else {
                // This includes d/empty.txt, whose returned text would be right in any case; only
                // the status tells that the password was refused.
                EXPECT_FALSE(status) << sample[i].name;
            }
        }
    }
    // libzip, another reader, takes it too.
    int error = 0;
    // ZIP_CHECKCONS makes libzip compare the local headers with the directory and refuse an
    // archive where they disagree.
    zip_t* other = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    ASSERT_NE(other, nullptr) << error;
    zip_file_t* file = zip_fopen_encrypted(other, "d/港口.txt", 0, "pw123");
    ASSERT_NE(file, nullptr);
    std::string content(100000, '\0');
    EXPECT_EQ(zip_fread(file, content.data(), content.size()), 100000);
    EXPECT_EQ(content, sample[2].content);
    zip_fclose(file);
    zip_discard(other);
}

TEST(ZipWriter, TheSameEntriesGiveTheSameBytesAndAnyChangeOtherBytes) {
    TestSupport::TempFolder temp{"zip_writer"};
    WriteArchive(temp.Path() / "one.zip", sample, "pw123");
    WriteArchive(temp.Path() / "two.zip", sample, "pw123");
    EXPECT_EQ(Read(temp.Path() / "one.zip"), Read(temp.Path() / "two.zip"));

    // The encryption header follows the content and the password: the same
    // first bytes of content under another header, and another password,
    // give other bytes from the first byte of the entry's data on.
    std::vector<Entry> changed = sample;
    // Same length, and only the last letter differs, so a header that depended on the size or the
    // first bytes alone would come out equal.
    changed[0].content = "alpha alpha alphA";
    WriteArchive(temp.Path() / "changed.zip", changed, "pw123");
    WriteArchive(temp.Path() / "password.zip", sample, "pw124");
    const std::string one = Read(temp.Path() / "one.zip");
    // A local header is 30 fixed bytes and then the name, so for a.txt the data starts at 35.
    const std::size_t data = 30 + sample[0].name.size();
    for (const char* other : {"changed.zip", "password.zip"}) {
        const std::string bytes = Read(temp.Path() / other);
        ASSERT_GT(bytes.size(), data + 12);
        // The encryption header is 12 bytes long. Its last byte serves as the password check, so
        // only the 11 before it are compared.
        EXPECT_NE(bytes.substr(data, 11), one.substr(data, 11)) << other;
    }
}

TEST(ZipWriter, UtcTimesDoNotDependOnTheTimeZone) {
    TestSupport::TempFolder temp{"zip_writer"};
    const char* before = std::getenv("TZ");
    // Copied, because setenv may invalidate the pointer that getenv gave.
    const std::string saved = before ? before : "";
    for (const char* zone : {"UTC", "Asia/Shanghai"}) {
        setenv("TZ", zone, 1);
        // Makes the C library take up the new zone before the archive is written.
        tzset();
        WriteArchive(temp.Path() / (std::string(zone == std::string("UTC") ? "utc" : "cst") + ".zip"), sample, "",
                     true);
    }
    // An unset TZ means the system's zone and an empty one means UTC, so a variable that was not
    // there is removed and not set to empty.
    if (before) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
    EXPECT_EQ(Read(temp.Path() / "utc.zip"), Read(temp.Path() / "cst.zip"));
}

TEST(ZipWriter, AnEmptyArchiveIsOnlyTheEndRecord) {
    TestSupport::TempFolder temp{"zip_writer"};
    WriteArchive(temp.Path() / "empty.zip", {}, "pw");
    // The end record is 22 bytes: four of signature, then 18 that are all zero because the counts,
    // size, offset and comment length are. The password leaves no trace without entries.
    EXPECT_EQ(Read(temp.Path() / "empty.zip"), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
}

}  // namespace
