#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/os/fs/FileReader.h"
#include "platform/os/zip/TraditionalCipher.h"
#include "platform/os/zip/ZipEntry.h"

typedef struct zip zip_t;
typedef struct zip_source zip_source_t;
typedef struct zip_stat zip_stat_t;

namespace Platform {

struct StreamSourceState;

// What the reader knows about an entry beyond its record.
struct ZipEntryInfo {
    ZipEntry entry;
    bool encrypted = false;
    // Bytes the entry takes in the archive.
    uint64_t storedSize = 0;
    // The archive marks the entry as a symbolic link (Unix file type).
    bool symbolicLink = false;
};

// One open entry of a ZipReader: its decompressed (and decrypted) content.
// Belongs to the reader's thread and must not outlive the reader.
class ZipEntryStream {
public:
    virtual ~ZipEntryStream() = default;
    // Reads up to size bytes into buffer: the byte count, 0 at the end of the
    // content once its length and CRC have been checked, or the failure
    // (corrupt data, wrong password, CRC mismatch, content longer than the
    // declared size), which every later Read repeats. Never hands out more
    // bytes than the entry's declared size.
    virtual Result<std::size_t> Read(uint8_t* buffer, std::size_t size) = 0;
};

// An entry's stored bytes (compressed, and encrypted with the traditional
// encryption when the entry has it), read whole by a ZipReader so that
// another thread can decode them with a RawEntryDecoder. A plain value.
struct RawZipEntry {
    std::string name;
    uint16_t method = 0;
    bool traditional = false;
    // Declared uncompressed size and CRC.
    uint64_t size = 0;
    uint32_t crc = 0;
    // Declared stored size; data is shorter when the archive is truncated.
    uint64_t storedSize = 0;
    // Leading bytes of data (and of storedSize) that are spent: the
    // encryption header of an entry decrypted in place.
    std::size_t spent = 0;
    bool hasTime = false;
    std::time_t mtime = 0;
    std::vector<uint8_t> data;
};

// Decodes raw entries with the password of the reader that made it, on any
// thread and without the reader. Holds the cipher's starting keys, not the
// password's text.
class RawEntryDecoder {
public:
    explicit RawEntryDecoder(const std::string& password);
    // The entry's content, with the checks of ZipReader::OpenEntry's streams
    // (password, length, CRC, never past the declared size). The stream
    // keeps the entry alive. Thread-safe.
    Result<std::unique_ptr<ZipEntryStream>> Open(std::shared_ptr<const RawZipEntry> entry) const;
    // Decodes the whole entry into out, which has room for size bytes: the
    // count decoded, with Open's checks (a content longer than size fails).
    // An entry read whole without encryption (or decrypted side by side) is
    // decoded in one pass by libdeflate; any other goes through Open's
    // stream. Thread-safe.
    Result<std::size_t> DecodeInto(std::shared_ptr<const RawZipEntry> entry, uint8_t* out, std::size_t size) const;
    // Decrypts the stored bytes of the entries with the traditional
    // encryption in place, side by side (TraditionalCipher::DecryptSideBySide),
    // each after its password check; such an entry then holds the same
    // content without the encryption, and Open decodes it without the
    // cipher. An entry that fails the check or is too short is left as it
    // is, so Open reports it as before. Throws only before it changes
    // anything. The caller must be the only one using the entries.
    void DecryptSideBySide(std::span<RawZipEntry* const> entries) const;

private:
    TraditionalCipher cipher;
    bool hasPassword;
};

// Who decrypts entries with the traditional encryption. Ours is the default;
// libzip's own stays selectable so the benchmark can show the difference.
enum class TraditionalDecryption { Own, Libzip };

// Reads a zip archive (deflate and stored entries, traditional or AES
// password encryption) over libzip. Not thread-safe: one thread per reader;
// several readers may run at once.
//
// Every failure is a value. LastFailureIsDamage tells a broken archive (a
// record or a local header that cannot be read) from a bad entry (a wrong
// password, an unsupported method).
class ZipReader {
public:
    // Each fails when the archive's structure cannot be read (not a zip,
    // empty, truncated). Reads the bytes in place: they must outlive the
    // reader.
    static Result<std::unique_ptr<ZipReader>> OpenBytes(const uint8_t* data, std::size_t size);
    static Result<std::unique_ptr<ZipReader>> OpenFile(const std::string& path);
    // Takes the open file and closes it with the reader (also when the
    // structure cannot be read).
    static Result<std::unique_ptr<ZipReader>> OpenFile(FileSystem::FileReader file);
    // Takes the stream, which must be seekable, and destroys it with the
    // reader. The archive starts at the stream's position when handed over.
    static Result<std::unique_ptr<ZipReader>> OpenStream(std::unique_ptr<std::istream> stream);

    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    // An empty password means none. Held only in memory, never logged.
    void SetPassword(std::string password);

    void SetTraditionalDecryption(TraditionalDecryption which) { decryption = which; }

    uint64_t EntryCount() const;
    // The index of the entry with this exact name, if there is one.
    std::optional<uint64_t> Find(const std::string& name) const;
    // Fails (as damage) for an entry the central directory cannot describe.
    Result<ZipEntryInfo> Entry(uint64_t index) const;
    // Opens an entry's content. Fails when the entry cannot be read as such
    // (no or wrong password, unsupported method), and as damage when its
    // record or its local header cannot be read.
    Result<std::unique_ptr<ZipEntryStream>> OpenEntry(uint64_t index);
    // Right after a failed Entry or OpenEntry: true when it failed because
    // the archive's structure cannot be read (the entry's record or its
    // local header), false when it failed for the entry itself (and after
    // one that succeeded).
    bool LastFailureIsDamage() const { return lastFailureIsDamage; }

    // True for the entries ReadRaw can read: stored or deflated, without
    // encryption or with the traditional one. False also for an entry whose
    // record cannot be read: its own turn meets that fault.
    bool CanReadRaw(uint64_t index) const;
    // Reads such an entry's stored bytes whole, for a RawEntryDecoder; the
    // caller bounds what it reads this way by the entry's stored size.
    // Fails also when the local header cannot be read: the entry's own turn
    // meets that fault again.
    Result<std::shared_ptr<RawZipEntry>> ReadRaw(uint64_t index);
    // A decoder with this reader's password.
    RawEntryDecoder Decoder() const;

private:
    // The entry's record; fails as damage when it cannot be read.
    Result<zip_stat_t> Stat(uint64_t index) const;
    Failure Damage(std::string text) const;

    ZipReader(zip_t* archive, std::unique_ptr<StreamSourceState> stream);
    // The reader of an open archive, or why it did not open.
    static Result<std::unique_ptr<ZipReader>> Wrap(Result<zip_t*> archive, std::unique_ptr<StreamSourceState> stream);

    zip_t* archive;
    std::unique_ptr<StreamSourceState> stream;
    std::string password;
    TraditionalDecryption decryption = TraditionalDecryption::Own;
    mutable bool lastFailureIsDamage = false;
};

}  // namespace Platform
