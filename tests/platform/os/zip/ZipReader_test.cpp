/*
 * Reads password-protected archives made by the zip tool and holds the result against the source
 * files and against libzip. An entry can be read in two ways: as a stream from OpenEntry, or as
 * raw bytes from ReadRaw that a decoder decrypts, several entries at once, and then decodes. The
 * password is set on the reader before either. The wrong-password and damage tests follow where a
 * failure appears, since a bad password is usually refused on opening but sometimes only shows
 * once the content is read.
 */
#include "platform/os/zip/ZipReader.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <functional>
#include <sstream>

#include "archive/ArchiveTestSupport.h"
#include "archive/Zip.h"

using namespace ArchiveTest;
using Platform::ZipReader;

namespace {

// The fixture puts this unquoted into a shell command, so it must hold no spaces or characters
// that mean something to the shell.
const std::string password = "kx204861";

// Reads a whole entry; false when the stream reports an error.
bool ReadAll(Platform::ZipEntryStream& stream, std::vector<uint8_t>& out, std::string& error) {
    // Far smaller than the entries, so a 600 KiB entry takes at least 600 reads and the stream has
    // to carry its state from one to the next.
    std::vector<uint8_t> buffer(1024);
    for (;;) {
        const Platform::Result<std::size_t> got = stream.Read(buffer.data(), buffer.size());
        if (!got) {
            error = got.Error();
            return false;
        }
        // Zero bytes is the end of the entry, and it is reported only when the stream has no error
        // to give. What was read before a failure stays in out.
        if (*got == 0) return true;
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got));
    }
}

// The reader of an archive that must open.
std::unique_ptr<ZipReader> Opened(Platform::Result<std::unique_ptr<ZipReader>> reader) {
    // Throws because the ASSERT macros only work in functions that return nothing; the test
    // framework turns the exception into a failed test.
    if (!reader) throw std::runtime_error("the archive does not open: " + reader.Error());
    return std::move(reader).Value();
}

uint64_t IndexOf(ZipReader& reader, const std::string& name) {
    for (uint64_t i = 0; i < reader.EntryCount(); ++i) {
        if (reader.Entry(i)->entry.name == name) return i;
    }
    throw std::runtime_error("no entry " + name);
}

// Content through libzip's own decryption, to hold ours against.
std::vector<uint8_t> ReadWithLibzip(const std::vector<uint8_t>& archive, const std::string& name) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves the memory with the caller, so archive has to outlive the handle opened on it.
    zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
    zip_t* za = zip_open_from_source(source, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (za == nullptr) throw std::runtime_error("libzip cannot open");
    zip_file_t* file = zip_fopen_encrypted(za, name.c_str(), 0, password.c_str());
    std::vector<uint8_t> out;
    std::vector<uint8_t> buffer(4096);
    zip_int64_t got;
    // A file that does not open and a read that fails both just end the loop. The short content
    // then shows in the caller's comparison.
    while (file != nullptr && (got = zip_fread(file, buffer.data(), buffer.size())) > 0) {
        out.insert(out.end(), buffer.begin(), buffer.begin() + got);
    }
    if (file) zip_fclose(file);
    // Closes without writing anything back, and releases the source along with the archive.
    zip_discard(za);
    return out;
}

class TraditionalArchive : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(temp / "src/deflated.bin", MixedBytes(600 * 1024, 11));
        WriteFile(temp / "src/stored.bin", MixedBytes(200 * 1024, 12));
        // Two runs on one archive: the first deflates its file, the second adds the other
        // uncompressed because of -0. Stored.bin therefore comes second, which the test with the
        // corrupt byte relies on. Changing into src first keeps folder names out of the entry
        // names.
        ASSERT_TRUE(RunShell("cd " + temp / "src" + " && zip -q -P " + password +
                             " ../a.zip deflated.bin && zip -q -0 -P " + password + " ../a.zip stored.bin"));
        bytes = ReadBytes(temp / "a.zip");
    }

    TempFolder temp;
    std::vector<uint8_t> bytes;
};

}  // namespace

TEST_F(TraditionalArchive, OurDecryptionMatchesTheSourceAndLibzip) {
    auto reader = Opened(ZipReader::OpenBytes(bytes.data(), bytes.size()));
    reader->SetPassword(password);
    for (const std::string name : {"deflated.bin", "stored.bin"}) {
        SCOPED_TRACE(name);
        std::string error;
        auto stream = reader->OpenEntry(IndexOf(*reader, name));
        ASSERT_TRUE(stream) << stream.Error();
        std::vector<uint8_t> content;
        ASSERT_TRUE(ReadAll(**stream, content, error)) << error;
        // Two independent references: the source file shows that the content is right, and libzip
        // that another reader of the same archive agrees.
        EXPECT_EQ(content, ReadBytes(temp / ("src/" + name)));
        EXPECT_EQ(content, ReadWithLibzip(bytes, name));
    }
}

TEST_F(TraditionalArchive, BothDecryptionPathsReadTheSameContent) {
    auto reader = Opened(ZipReader::OpenBytes(bytes.data(), bytes.size()));
    reader->SetPassword(password);
    for (const std::string name : {"deflated.bin", "stored.bin"}) {
        std::vector<uint8_t> own, theirs;
        std::string error;
        for (auto [which, out] : {std::pair{Platform::TraditionalDecryption::Own, &own},
                                  std::pair{Platform::TraditionalDecryption::Libzip, &theirs}}) {
            // Set before OpenEntry, so that the stream opened next uses this way of decrypting.
            reader->SetTraditionalDecryption(which);
            auto stream = reader->OpenEntry(IndexOf(*reader, name));
            ASSERT_TRUE(stream) << stream.Error();
            ASSERT_TRUE(ReadAll(**stream, *out, error)) << error;
        }
        EXPECT_EQ(own, theirs) << name;
    }
}

// About 2 wrong passwords in 256 pass the one-byte check; their content must
// still fail, for a deflated entry (inflate or CRC) and a stored one (CRC).
TEST_F(TraditionalArchive, AWrongPasswordThatPassesTheCheckByteStillFails) {
    auto reader = Opened(ZipReader::OpenBytes(bytes.data(), bytes.size()));
    for (const std::string name : {"deflated.bin", "stored.bin"}) {
        SCOPED_TRACE(name);
        const uint64_t index = IndexOf(*reader, name);
        int passedCheck = 0;
        std::string chancePassword;
        // With 2 in 256 passing, 4000 candidates give about 31 that get through, so finding none
        // at all is practically impossible.
        for (int candidate = 0; candidate < 4000; ++candidate) {
            const std::string wrong = "w" + std::to_string(candidate);
            reader->SetPassword(wrong);
            std::string error;
            auto stream = reader->OpenEntry(index);
            // The check byte is tested on opening. A password that fails it never yields a stream,
            // and one that passes it has to be caught while reading.
            if (!stream) {
                EXPECT_EQ(stream.Error(), "wrong password");
                continue;
            }
            ++passedCheck;
            if (chancePassword.empty()) chancePassword = wrong;
            std::vector<uint8_t> content;
            EXPECT_FALSE(ReadAll(**stream, content, error)) << "wrong password " << wrong << " read as a success";
        }
        EXPECT_GT(passedCheck, 0) << "no candidate passed the check byte";

        // The same password through the utility fails the extraction.
        RecordingUnzip unzip;
        // The password was found by chance for this entry alone. Leaving the other one out makes
        // sure that the failure comes from the entry under test.
        unzip.skip = {name == "stored.bin" ? "deflated.bin" : "stored.bin"};
        Framework::Inner::Zip::DecompressFile(&bytes, temp / ("out-" + name), &unzip, chancePassword);
        EXPECT_FALSE(unzip.lastResult);
        // The entry that failed must not be reported as finished: no post call may carry its name.
        EXPECT_EQ(std::count(unzip.calls.begin(), unzip.calls.end(), "post:" + name), 0);
    }
}

// Entries decrypted side by side read as the same content without the
// cipher; with a wrong password they are left alone and fail as before.
TEST_F(TraditionalArchive, EntriesDecryptedSideBySideDecodeToTheirContent) {
    auto reader = Opened(ZipReader::OpenBytes(bytes.data(), bytes.size()));
    for (const std::string& pass : {password, std::string("wrong")}) {
        SCOPED_TRACE(pass);
        reader->SetPassword(pass);
        // The shared pointers keep the raw entries alive, while the decoder is handed the plain
        // pointers in the second list.
        std::vector<std::shared_ptr<Platform::RawZipEntry>> raws;
        std::vector<Platform::RawZipEntry*> entries;
        for (const std::string name : {"deflated.bin", "stored.bin"}) {
            auto raw = reader->ReadRaw(IndexOf(*reader, name));
            ASSERT_TRUE(raw) << raw.Error();
            raws.push_back(*raw);
            entries.push_back(raws.back().get());
        }
        // The first entry's bytes while still encrypted, to show below that a wrong password
        // changes none of them.
        const std::vector<uint8_t> before = raws[0]->data;
        // Taken after SetPassword in each round, so that it works with that round's password.
        const Platform::RawEntryDecoder decoder = reader->Decoder();
        decoder.DecryptSideBySide(entries);
        for (const auto& raw : raws) {
            SCOPED_TRACE(raw->name);
            auto stream = decoder.Open(raw);
            if (pass != password) {
                EXPECT_EQ(raws[0]->data, before);
                // The mark still says encrypted, so Open tests the password itself and gives the
                // usual error.
                EXPECT_TRUE(raw->traditional);
                ASSERT_FALSE(stream);
                EXPECT_EQ(stream.Error(), "wrong password");
                continue;
            }
            // Decryption clears the mark, which tells Open to take the data as plain; decrypting
            // it a second time would garble it.
            EXPECT_FALSE(raw->traditional);
            ASSERT_TRUE(stream) << stream.Error();
            std::vector<uint8_t> content;
            std::string error;
            ASSERT_TRUE(ReadAll(**stream, content, error)) << error;
            EXPECT_EQ(content, ReadBytes(temp / ("src/" + raw->name)));
        }
    }
}

// The one-pass decoding keeps the stream's checks: a wrong CRC, a declared
// size the content does not have, and damaged compressed data all fail.
TEST_F(TraditionalArchive, DecodingAWholeEntryKeepsTheStreamsChecks) {
    auto reader = Opened(ZipReader::OpenBytes(bytes.data(), bytes.size()));
    reader->SetPassword(password);
    const Platform::RawEntryDecoder decoder = reader->Decoder();
    struct Case {
        const char* what;
        std::function<void(Platform::RawZipEntry&)> change;
        // Empty: decodes to the file's content; "*": fails, with any text
        // (damage may change the length as well as the bytes).
        const char* error;
    };
    const std::vector<Case> cases = {
        {"as it is", [](Platform::RawZipEntry&) {}, ""},
        {"a wrong CRC", [](Platform::RawZipEntry& e) { e.crc ^= 1; }, "CRC error"},
        {"declared one byte longer", [](Platform::RawZipEntry& e) { ++e.size; }, "shorter than the archive says"},
        {"declared one byte shorter", [](Platform::RawZipEntry& e) { --e.size; }, "longer than the archive says"},
        {"a damaged byte", [](Platform::RawZipEntry& e) { e.data[e.data.size() / 2] ^= 0x5a; }, "*"},
    };
    for (const std::string name : {"deflated.bin", "stored.bin"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(name + ", " + c.what);
            // Read afresh for each case, because both the decryption and the change alter the
            // entry in place.
            auto raw = reader->ReadRaw(IndexOf(*reader, name));
            ASSERT_TRUE(raw) << raw.Error();
            Platform::RawZipEntry* entry = raw->get();
            // Decrypted before the change, so that the damaged byte hits the compressed or stored
            // data itself and not its encrypted form.
            decoder.DecryptSideBySide({&entry, 1});
            ASSERT_FALSE(entry->traditional);
            c.change(*entry);
            // Sized by the declared length after the change. Declared one byte longer, the 614400
            // bytes of deflated.bin get a buffer of 614401, and the decoder has to notice that the
            // last byte never comes.
            std::vector<uint8_t> out(entry->size);
            const Platform::Result<std::size_t> got = decoder.DecodeInto(*raw, out.data(), out.size());
            if (std::string(c.error).empty()) {
                ASSERT_TRUE(got) << got.Error();
                EXPECT_EQ(out, ReadBytes(temp / ("src/" + name)));
            } else {
                ASSERT_FALSE(got);
                // The text may stand inside a longer message, so it is searched for and not
                // compared whole.
                if (std::string(c.error) != "*") EXPECT_NE(got.Error().find(c.error), std::string::npos) << got.Error();
            }
        }
    }
}

TEST_F(TraditionalArchive, ACorruptByteFailsTheCrc) {
    auto whole = Opened(ZipReader::OpenBytes(bytes.data(), bytes.size()));
    // The stored entry comes second; a byte in the middle of its data.
    std::vector<uint8_t> damaged = bytes;
    // 102400 bytes before the end. The stored data is 204800 bytes long and only the short
    // directory follows it, so this lands near its middle.
    const std::size_t storedAt = damaged.size() - 200 * 1024 / 2;
    damaged[storedAt] ^= 0x5a;
    auto reader = Opened(ZipReader::OpenBytes(damaged.data(), damaged.size()));
    reader->SetPassword(password);
    std::string error;
    auto stream = reader->OpenEntry(IndexOf(*reader, "stored.bin"));
    // The encryption header with its check byte lies at the start of the data and is untouched, so
    // the entry opens and the damage only shows in reading.
    ASSERT_TRUE(stream) << stream.Error();
    std::vector<uint8_t> content;
    EXPECT_FALSE(ReadAll(**stream, content, error));
    EXPECT_NE(error.find("CRC"), std::string::npos) << error;
}

TEST(ZipReaderOpen, AnUnreadableStructureFails) {
    const std::string notZip = "plain text, no archive";
    EXPECT_FALSE(ZipReader::OpenBytes(reinterpret_cast<const uint8_t*>(notZip.data()), notZip.size()));
    // No bytes at all is refused as well, without a pointer to look at.
    EXPECT_FALSE(ZipReader::OpenBytes(nullptr, 0));
    EXPECT_FALSE(ZipReader::OpenFile("/nonexistent/archive.zip"));
    // Zero bytes is no archive, not an archive without entries.
    TempFolder temp;
    WriteFile(temp / "empty.zip", std::string());
    EXPECT_FALSE(ZipReader::OpenFile(temp / "empty.zip"));
    EXPECT_FALSE(ZipReader::OpenStream(std::make_unique<std::istringstream>("")));
}

// A record the central directory cannot give is damage; a wrong password
// is the entry's own failure, and so is content that cannot be read.
TEST_F(TraditionalArchive, DamageIsToldFromAFailureOfTheEntry) {
    auto reader = Opened(ZipReader::OpenBytes(bytes.data(), bytes.size()));
    // Entries count from 0, so the count itself is the first index that has no record.
    const uint64_t beyond = reader->EntryCount();
    auto record = reader->Entry(beyond);
    ASSERT_FALSE(record);
    EXPECT_TRUE(reader->LastFailureIsDamage()) << record.Error();
    auto opened = reader->OpenEntry(beyond);
    ASSERT_FALSE(opened);
    EXPECT_TRUE(reader->LastFailureIsDamage()) << opened.Error();

    bool sawWrongPassword = false;
    // One refusal is enough. About 254 in 256 wrong passwords are refused, so the first candidate
    // nearly always ends the loop and the limit of 20 leaves ample room.
    for (int candidate = 0; candidate < 20 && !sawWrongPassword; ++candidate) {
        reader->SetPassword("w" + std::to_string(candidate));
        auto refused = reader->OpenEntry(IndexOf(*reader, "stored.bin"));
        if (refused) continue;  // passed the check byte by chance
        // The answer is about the latest call, so it is asked before the reader is used again.
        EXPECT_FALSE(reader->LastFailureIsDamage()) << refused.Error();
        EXPECT_EQ(refused.Error(), "wrong password");
        sawWrongPassword = true;
    }
    EXPECT_TRUE(sawWrongPassword);

    ASSERT_TRUE(reader->Entry(0));
    EXPECT_FALSE(reader->LastFailureIsDamage()) << "a call that succeeds clears it";
}
