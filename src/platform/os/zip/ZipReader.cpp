/*
 * Opens zip archives from memory, a path, an open file or a C++ stream, and hands out entries as
 * streams of checked content. All ways of opening end in one libzip source, which OpenSource turns
 * into an archive. An entry is then read through libzip, or decrypted here and inflated with zlib.
 * Alternatively its stored bytes are read whole first and decoded later by RawEntryDecoder, which
 * needs the keys and the bytes but not the archive. Content streams must be read until they return
 * 0, because the final length and CRC checks of the decoding done here happen at that point.
 */
#include "platform/os/zip/ZipReader.h"

#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>
#include <vector>

#include "platform/os/zip/LibcTimeLock.h"
#include "platform/os/zip/TraditionalCipher.h"

namespace Platform {
namespace {

// Size of the buffer that holds stored bytes waiting to be inflated; a refill asks for at most
// this much.
constexpr std::size_t RawChunk = 64 * 1024;

std::string ErrorText(zip_error_t* error) { return zip_error_strerror(error); }

std::string ArchiveErrorText(zip_t* archive) { return zip_error_strerror(zip_get_error(archive)); }

}  // namespace

// A C++ stream as libzip's source: the archive starts where the stream stood
// when it was handed over, and offsets count from there.
struct StreamSourceState {
    // Must outlive the archive, whose source holds a bare pointer to this state.
    std::unique_ptr<std::istream> stream;
    // Position of the archive's first byte in the stream; 0 if the stream could not tell its
    // position.
    std::streamoff base = 0;
};

namespace {

// libzip reads the archive through this when it comes from a C++ stream.
zip_int64_t StreamSource(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* source = static_cast<StreamSourceState*>(state);
    std::istream* stream = source->stream.get();
    const std::streamoff base = source->base;
    switch (command) {
        case ZIP_SOURCE_OPEN:
            // An earlier read may have left the end-of-file or fail flag set, and seekg does
            // nothing on a failed stream.
            stream->clear();
            stream->seekg(base, std::ios::beg);
            return stream->good() ? 0 : -1;
        case ZIP_SOURCE_READ: {
            // libzip's length is unsigned and could turn negative as a streamsize. A shorter read
            // is allowed.
            if (length > static_cast<zip_uint64_t>(std::numeric_limits<std::streamsize>::max())) {
                length = std::numeric_limits<std::streamsize>::max();
            }
            stream->read(static_cast<char*>(data), static_cast<std::streamsize>(length));
            const std::streamsize got = stream->gcount();
            if (stream->bad()) return -1;
            // A read that meets the end sets the fail flag as well, after which tellg would return
            // -1. The bytes it did get are still good, so the flags are dropped.
            if (stream->eof()) stream->clear();
            return got;
        }
        case ZIP_SOURCE_CLOSE: return 0;
        case ZIP_SOURCE_STAT: {
            auto* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, nullptr);
            if (stat == nullptr) return -1;
            zip_stat_init(stat);
            // The size is found by seeking to the end, so the read position is remembered and put
            // back afterwards.
            const std::streampos here = stream->tellg();
            stream->seekg(0, std::ios::end);
            const std::streampos end = stream->tellg();
            stream->seekg(here);
            if (end < 0 || !stream->good() || static_cast<std::streamoff>(end) < base) return -1;
            // Bytes before the archive do not count: a stream of 1000 bytes handed over at
            // position 200 is an archive of 800.
            stat->size = static_cast<zip_uint64_t>(static_cast<std::streamoff>(end) - base);
            stat->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR: {
            if (length < sizeof(int) * 2) return -1;
            // libzip expects two ints here, its own error code and a system error code; a stream
            // gives no system error, so the second is 0.
            int* codes = static_cast<int*>(data);
            codes[0] = ZIP_ER_READ;
            codes[1] = 0;
            return sizeof(int) * 2;
        }
        case ZIP_SOURCE_SEEK: {
            auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, nullptr);
            if (args == nullptr) return -1;
            stream->clear();
            const auto way = args->whence == SEEK_SET   ? std::ios::beg
                             : args->whence == SEEK_CUR ? std::ios::cur
                                                        : std::ios::end;
            // An absolute offset counts from the archive's start and needs base added: offset 50
            // with base 200 seeks to 250. Offsets from the current position or the end are
            // relative already.
            stream->seekg(args->whence == SEEK_SET ? base + args->offset : args->offset, way);
            return stream->good() ? 0 : -1;
        }
        case ZIP_SOURCE_TELL: {
            const std::streampos here = stream->tellg();
            return here < 0 ? -1 : static_cast<zip_int64_t>(static_cast<std::streamoff>(here) - base);
        }
        case ZIP_SOURCE_FREE: return 0;
        case ZIP_SOURCE_SUPPORTS:
            // The -1 ends the variable argument list.
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                                  ZIP_SOURCE_SUPPORTS, -1);
        default: return -1;
    }
}

// Takes over the source in every case: an opened archive owns it, and both failure paths free it.
// The caller must not touch it afterwards.
Result<zip_t*> OpenSource(zip_source_t* source) {
    // libzip reads zero bytes as an archive without entries; nothing was
    // received, so it is no archive at all.
    zip_stat_t stat;
    zip_stat_init(&stat);
    // A source that cannot tell its size goes on to libzip, which then reports the trouble itself.
    if (zip_source_stat(source, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) && stat.size == 0) {
        zip_source_free(source);
        return Fail("cannot read the archive: it is empty (0 bytes)");
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_t* archive = nullptr;
    {
        // Held just for the opening, the step that converts the entries' times.
        std::lock_guard lock(LibcTimeLock());
        archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    }
    if (archive == nullptr) {
        // The text is copied out before zip_error_fini releases what it may point to.
        std::string text = ErrorText(&error);
        zip_error_fini(&error);
        zip_source_free(source);
        return Fail("cannot read the archive: " + text);
    }
    zip_error_fini(&error);
    return archive;
}

// The high byte of the entry's DOS time, the check value of entries written
// with a data descriptor.
uint8_t DosTimeHighByte(std::time_t time) {
    std::tm local{};
    localtime_r(&time, &local);
    const unsigned dosTime = (static_cast<unsigned>(local.tm_hour) << 11) | (static_cast<unsigned>(local.tm_min) << 5) |
                             (static_cast<unsigned>(local.tm_sec) >> 1);
    // 13:45:30 packs to 26624 + 1440 + 15 = 28079, or 0x6daf, so the check value is 0x6d. The
    // seconds lie wholly in the low byte and have no effect on it.
    return static_cast<uint8_t>(dosTime >> 8);
}

// Content read through libzip's own layers: unencrypted and AES entries.
// The content never runs past the size the archive declares: an entry that
// inflates further fails at once, so nothing beyond it is handed out.
class LibzipEntryStream : public ZipEntryStream {
public:
    // Takes ownership of the open file and closes it in the destructor. The archive must still be
    // open then.
    LibzipEntryStream(zip_file_t* file, uint64_t declaredSize) : file(file), declaredSize(declaredSize) {}
    ~LibzipEntryStream() override { zip_fclose(file); }

    Result<std::size_t> Read(uint8_t* buffer, std::size_t size) override {
        if (!error.empty()) return Fail(error);
        // Ask for one byte more than may remain, to see an overlong entry.
        const uint64_t allowed = declaredSize - produced + 1;
        // With 100 bytes declared and 90 produced, at most 11 are asked for; an eleventh byte
        // brings the total to 101 and the read fails. Since produced stays within declaredSize
        // until a failure, the subtraction cannot wrap.
        if (size > allowed) size = static_cast<std::size_t>(allowed);
        const zip_int64_t got = zip_fread(file, buffer, size);
        if (got < 0) {
            error = zip_error_strerror(zip_file_get_error(file));
            return Fail(error);
        }
        produced += static_cast<uint64_t>(got);
        if (produced > declaredSize) {
            error = "the content is longer than the archive says";
            return Fail(error);
        }
        return static_cast<std::size_t>(got);
    }

private:
    zip_file_t* file;
    uint64_t declaredSize;
    uint64_t produced = 0;
    // Set at the first failure, which every later read repeats.
    std::string error;
};

// Where a decoding stream takes the entry's stored bytes from.
class RawSource {
public:
    virtual ~RawSource() = default;
    // Up to size bytes; 0 at the end.
    virtual Result<std::size_t> Read(uint8_t* buffer, std::size_t size) = 0;
};

// Reads an entry's bytes as the archive stores them, provided the file was opened with a raw flag.
// Owns the file, so an early return in the caller closes it too.
class LibzipRawSource : public RawSource {
public:
    explicit LibzipRawSource(zip_file_t* file) : file(file) {}
    ~LibzipRawSource() override { zip_fclose(file); }
    Result<std::size_t> Read(uint8_t* buffer, std::size_t size) override {
        const zip_int64_t got = zip_fread(file, buffer, size);
        if (got < 0) return Fail(zip_error_strerror(zip_file_get_error(file)));
        return static_cast<std::size_t>(got);
    }

private:
    zip_file_t* file;
};

// Serves bytes from an entry already in memory, and shares ownership so the entry lives as long as
// the stream that reads it.
class MemoryRawSource : public RawSource {
public:
    // The offset must not exceed the size of the data, or the count of bytes left in Read would
    // wrap around.
    MemoryRawSource(std::shared_ptr<const RawZipEntry> entry, std::size_t offset)
        : entry(std::move(entry)), position(offset) {}
    Result<std::size_t> Read(uint8_t* buffer, std::size_t size) override {
        const std::size_t left = entry->data.size() - position;
        if (size > left) size = left;
        std::memcpy(buffer, entry->data.data() + position, size);
        position += size;
        return size;
    }

private:
    std::shared_ptr<const RawZipEntry> entry;
    std::size_t position;
};

// Stored or deflated data, decrypted first when the entry has the traditional
// encryption: our own decryption, then zlib's inflate, with the length and
// the CRC checked at the end. A wrong password passes the one-byte check one
// time in 128 or so; the inflate or the CRC then fails, so it never ends as a
// success. Reads its bytes through a RawSource, so the same decoding serves
// an entry read from the archive and an entry read whole beforehand.
class DecodingEntryStream : public ZipEntryStream {
public:
    // For an encrypted entry the cipher must already have decrypted the 12-byte header, with raw
    // standing just after it; dataSize counts the bytes from there on.
    DecodingEntryStream(std::unique_ptr<RawSource> raw, uint16_t method, uint64_t size, uint32_t crc, uint64_t dataSize,
                        std::optional<TraditionalCipher> cipher)
        : raw(std::move(raw)),
          cipher(cipher),
          method(method),
          expectedSize(size),
          expectedCrc(crc),
          remaining(dataSize),
          input(RawChunk) {
        if (method == ZIP_CM_DEFLATE) {
            std::memset(&inflater, 0, sizeof inflater);
            // Negative window bits select bare deflate data without a zlib header, which is how
            // zip stores it. A constructor cannot return a failure, so a failed start is kept in
            // the flag and reported by the first read.
            inflaterReady = inflateInit2(&inflater, -MAX_WBITS) == Z_OK;
        }
    }

    ~DecodingEntryStream() override {
        if (inflaterReady) inflateEnd(&inflater);
    }

    Result<std::size_t> Read(uint8_t* buffer, std::size_t size) override {
        const int64_t got = Decode(buffer, size);
        // Qualified because the member Fail, which returns -1, hides the namespace's function
        // here.
        if (got < 0) return Platform::Fail(error);
        return static_cast<std::size_t>(got);
    }

private:
    // The byte count, 0 at the end, or -1 with error set.
    int64_t Decode(uint8_t* buffer, std::size_t size) {
        if (failed) return -1;
        // Must return before the reading below, where 0 bytes means the end and would set off the
        // length and CRC checks too early.
        if (size == 0) return 0;
        const int64_t got = method == ZIP_CM_STORE ? ReadStored(buffer, size) : ReadDeflated(buffer, size);
        // The step that failed has already set the error text; the flag makes later reads return
        // the same one.
        if (got < 0) {
            failed = true;
            return -1;
        }
        if (got > 0) {
            // The CRC covers the plain content, after decryption and inflating, and is carried
            // from one read to the next.
            crc = static_cast<uint32_t>(crc32_z(crc, buffer, static_cast<z_size_t>(got)));
            produced += static_cast<uint64_t>(got);
            if (produced > expectedSize) return Fail("the content is longer than the archive says");
            return got;
        }
        // Reached at the end of the entry. A caller that stops before the read that returns 0 has
        // not had the length and the CRC confirmed.
        if (produced != expectedSize) return Fail("the content is shorter than the archive says");
        if (crc != expectedCrc) return Fail("CRC error: damaged data or a wrong password");
        return 0;
    }

    int64_t Fail(const char* text) {
        error = text;
        failed = true;
        return -1;
    }

    // Stored bytes of the entry, decrypted; 0 at the end of the entry's data.
    int64_t ReadRaw(uint8_t* buffer, std::size_t size) {
        if (remaining == 0) return 0;
        // Stops at the entry's own stored size, whatever else the source could still deliver.
        if (size > remaining) size = static_cast<std::size_t>(remaining);
        const Result<std::size_t> got = raw->Read(buffer, size);
        if (!got) {
            error = got.Error();
            return -1;
        }
        // The archive promised more bytes than the source holds, so this is a cut-off entry and
        // not a normal end.
        if (*got == 0) return Fail("the entry's data ends early");
        remaining -= static_cast<uint64_t>(*got);
        // Decrypts exactly the bytes received. A short read therefore leaves the keys in step with
        // the next byte.
        if (cipher) cipher->Decrypt(buffer, *got);
        return static_cast<int64_t>(*got);
    }

    int64_t ReadStored(uint8_t* buffer, std::size_t size) {
        // Never read past what may still be handed out, so an overlong
        // entry is seen without reading all of it.
        const uint64_t allowed = expectedSize - produced + 1;
        if (size > allowed) size = static_cast<std::size_t>(allowed);
        return ReadRaw(buffer, size);
    }

    int64_t ReadDeflated(uint8_t* buffer, std::size_t size) {
        if (!inflaterReady) return Fail("cannot start inflating");
        // Without this a read after the end would call inflate again on a finished stream.
        if (streamEnded) return 0;
        const uint64_t allowed = expectedSize - produced + 1;
        // The spare byte also matters when all the content is out: it leaves inflate some output
        // room to reach the end marker, which it reports with no further bytes.
        if (size > allowed) size = static_cast<std::size_t>(allowed);
        if (size > std::numeric_limits<uInt>::max()) size = std::numeric_limits<uInt>::max();
        inflater.next_out = buffer;
        inflater.avail_out = static_cast<uInt>(size);
        // Goes on until there is at least one byte of output or the stream ends, since returning 0
        // would tell Decode that the entry is over. A block header, for example, uses up input but
        // yields nothing.
        while (inflater.avail_out == size) {
            if (inflater.avail_in == 0) {
                const int64_t got = ReadRaw(input.data(), input.size());
                if (got < 0) return -1;
                if (got == 0) return Fail("the compressed data ends early: damaged data or a wrong password");
                // zlib keeps this pointer between calls, so input must not be resized or refilled
                // until avail_in is 0.
                inflater.next_in = input.data();
                inflater.avail_in = static_cast<uInt>(got);
            }
            const int status = inflate(&inflater, Z_NO_FLUSH);
            if (status == Z_STREAM_END) {
                streamEnded = true;
                break;
            }
            // Z_BUF_ERROR means that no progress was possible, here for want of input; the next
            // round refills it.
            if (status != Z_OK && status != Z_BUF_ERROR) {
                return Fail("the compressed data is invalid: damaged data or a wrong password");
            }
        }
        return static_cast<int64_t>(size - inflater.avail_out);
    }

    std::unique_ptr<RawSource> raw;
    // Holds the keys as they stand after the header; empty for an entry that is not encrypted.
    std::optional<TraditionalCipher> cipher;
    uint16_t method;
    uint64_t expectedSize;
    uint32_t expectedCrc;
    // Stored bytes still to be fetched from raw, without the encryption header.
    uint64_t remaining;
    std::vector<uint8_t> input;
    // zlib's inner state points back to this struct, so the stream object must stay at one
    // address.
    z_stream inflater{};
    bool inflaterReady = false;
    bool streamEnded = false;
    bool failed = false;
    uint32_t crc = 0;
    uint64_t produced = 0;
    std::string error;
};

// Decrypts the 12-byte header and checks the password against it. Writers
// check against the CRC's high byte, or against the DOS time's high byte
// when the CRC follows the data.
bool PasswordMatches(TraditionalCipher& cipher, uint8_t (&header)[TraditionalCipher::HeaderSize], uint32_t crc,
                     bool hasTime, std::time_t time) {
    // Overwrites the header and advances the cipher past it, so on a match the keys are ready for
    // the first content byte. Callers with an entry in memory pass a copy of the header, which
    // keeps the entry intact on a mismatch.
    cipher.Decrypt(header, sizeof header);
    const uint8_t check = header[sizeof header - 1];
    // For a CRC of 0xa1b2c3d4 the last header byte must be 0xa1, or the time's high byte if the
    // time is known. Two accepted values out of 256 are where the one in 128 comes from.
    return check == static_cast<uint8_t>(crc >> 24) || (hasTime && check == DosTimeHighByte(time));
}

// Whether the decoding here can handle the entry: plain or traditional encryption, stored or
// deflated, with both sizes and the CRC known. AES entries and other compression methods give
// false and are left to libzip.
bool DecodesItself(const zip_stat_t& stat) {
    const bool plain = (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method == ZIP_EM_NONE;
    const bool traditional = (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method == ZIP_EM_TRAD_PKWARE;
    return (plain || traditional) && (stat.valid & ZIP_STAT_COMP_METHOD) &&
           (stat.comp_method == ZIP_CM_STORE || stat.comp_method == ZIP_CM_DEFLATE) && (stat.valid & ZIP_STAT_SIZE) &&
           (stat.valid & ZIP_STAT_COMP_SIZE) && (stat.valid & ZIP_STAT_CRC);
}

}  // namespace

ZipReader::ZipReader(zip_t* archive, std::unique_ptr<StreamSourceState> stream)
    : archive(archive), stream(std::move(stream)) {}

ZipReader::~ZipReader() {
    // Closes the archive without writing anything. This runs before the members are destroyed, so
    // a stream source can still reach its state while libzip lets go of it.
    zip_discard(archive);
    std::fill(password.begin(), password.end(), '\0');
}

namespace {

// Releases the error after copying its text, so callers return directly without cleaning up.
Failure SourceFailure(const std::string& what, zip_error_t* error) {
    std::string text = ErrorText(error);
    zip_error_fini(error);
    return Fail(what + text);
}

}  // namespace

Result<std::unique_ptr<ZipReader>> ZipReader::Wrap(Result<zip_t*> archive, std::unique_ptr<StreamSourceState> stream) {
    // When opening failed, the source is already freed, and the stream state can go with this
    // parameter.
    if (!archive) return archive.GetFailure();
    return std::unique_ptr<ZipReader>(new ZipReader(*archive, std::move(stream)));
}

Result<std::unique_ptr<ZipReader>> ZipReader::OpenBytes(const uint8_t* data, std::size_t size) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer. It reads from the caller's memory, which must
    // stay valid and unchanged as long as the reader exists.
    zip_source_t* source = zip_source_buffer_create(data, size, 0, &error);
    if (source == nullptr) return SourceFailure("cannot read the archive: ", &error);
    zip_error_fini(&error);
    return Wrap(OpenSource(source), nullptr);
}

Result<std::unique_ptr<ZipReader>> ZipReader::OpenFile(const std::string& path) {
    zip_error_t error;
    zip_error_init(&error);
    // Offset 0 and length -1 take the whole file.
    zip_source_t* source = zip_source_file_create(path.c_str(), 0, -1, &error);
    if (source == nullptr) return SourceFailure("cannot open " + path + ": ", &error);
    zip_error_fini(&error);
    return Wrap(OpenSource(source), nullptr);
}

Result<std::unique_ptr<ZipReader>> ZipReader::OpenFile(FileSystem::FileReader reader) {
    // From here the descriptor belongs to this function. It passes to the FILE and then to the
    // libzip source, and each failure on the way closes it at the stage it has reached.
    const int descriptor = reader.ReleaseDescriptor();
    if (descriptor < 0) return Fail("cannot read the archive: the file is not open");
    FILE* file = ::fdopen(descriptor, "rb");
    if (file == nullptr) {
        // close() may change errno, so the reason is saved first.
        const int savedErrno = errno;
        ::close(descriptor);
        return Fail(std::string("cannot read the archive: ") + std::strerror(savedErrno));
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_filep_create(file, 0, -1, &error);
    if (source == nullptr) {
        // libzip did not take the file over; fclose closes the descriptor too.
        std::fclose(file);
        return SourceFailure("cannot read the archive: ", &error);
    }
    zip_error_fini(&error);
    return Wrap(OpenSource(source), nullptr);
}

Result<std::unique_ptr<ZipReader>> ZipReader::OpenStream(std::unique_ptr<std::istream> stream) {
    if (!stream) return Fail("no stream");
    auto state = std::make_unique<StreamSourceState>();
    const std::streampos start = stream->tellg();
    // A stream that cannot tell its position returns -1, and the archive is taken to start at 0.
    state->base = start < 0 ? 0 : static_cast<std::streamoff>(start);
    state->stream = std::move(stream);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(StreamSource, state.get(), &error);
    if (source == nullptr) return SourceFailure("cannot read the archive: ", &error);
    zip_error_fini(&error);
    // Moving the pointer does not move the state itself, so the address given to libzip stays
    // valid.
    return Wrap(OpenSource(source), std::move(state));
}

void ZipReader::SetPassword(std::string value) { password = std::move(value); }

uint64_t ZipReader::EntryCount() const {
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    return count < 0 ? 0 : static_cast<uint64_t>(count);
}

std::optional<uint64_t> ZipReader::Find(const std::string& name) const {
    // Flags of 0 ask for the exact name, with its path and letter case.
    const zip_int64_t index = zip_name_locate(archive, name.c_str(), 0);
    if (index < 0) return std::nullopt;
    return static_cast<uint64_t>(index);
}

Failure ZipReader::Damage(std::string text) const {
    // Separates an unreadable archive from failures such as a missing password. Entry and
    // OpenEntry clear the flag when they start, so it tells about the latest of those calls.
    lastFailureIsDamage = true;
    return Fail(std::move(text));
}

Result<zip_stat_t> ZipReader::Stat(uint64_t index) const {
    zip_stat_t stat;
    if (zip_stat_index(archive, index, 0, &stat) != 0) {
        return Damage("cannot read entry " + std::to_string(index) + ": " + ArchiveErrorText(archive));
    }
    return stat;
}

Result<ZipEntryInfo> ZipReader::Entry(uint64_t index) const {
    lastFailureIsDamage = false;
    Result<zip_stat_t> read = Stat(index);
    if (!read) return read.GetFailure();
    const zip_stat_t& stat = *read;
    ZipEntryInfo info;
    // libzip marks the fields it could fill in; those without their bit keep the defaults of
    // ZipEntryInfo.
    if (stat.valid & ZIP_STAT_NAME) info.entry.name = stat.name;
    if (stat.valid & ZIP_STAT_MTIME) info.entry.dateTime = stat.mtime;
    if (stat.valid & ZIP_STAT_SIZE) info.entry.size = stat.size;
    if (stat.valid & ZIP_STAT_COMP_SIZE) info.storedSize = stat.comp_size;
    info.encrypted = (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX) {
        // Archives made on Unix keep the file mode in the upper 16 bits: 0xa1ff0000 gives mode
        // 0xa1ff, whose type bits 0xa000 mean a symbolic link. For other systems these bits are
        // not read as a mode.
        info.symbolicLink = ((attributes >> 16) & S_IFMT) == S_IFLNK;
    }
    return info;
}

Result<std::unique_ptr<ZipEntryStream>> ZipReader::OpenEntry(uint64_t index) {
    lastFailureIsDamage = false;
    Result<zip_stat_t> read = Stat(index);
    if (!read) return read.GetFailure();
    const zip_stat_t& stat = *read;
    const bool traditional = (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method == ZIP_EM_TRAD_PKWARE;
    const bool encrypted = (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE;
    if (encrypted && password.empty()) return Fail("the entry is encrypted and no password was given");
    // Just traditional entries are decoded here, and then only if that way is chosen and the
    // record is complete. Plain and AES entries take libzip's path.
    const bool ownPath = traditional && decryption == TraditionalDecryption::Own && DecodesItself(stat);
    if (!ownPath) {
        zip_file_t* file = zip_fopen_index_encrypted(archive, index, 0, encrypted ? password.c_str() : nullptr);
        if (file == nullptr) {
            const int code = zip_error_code_zip(zip_get_error(archive));
            std::string error = ArchiveErrorText(archive);
            // These codes say that the entry's place or header could not be read, which counts as
            // damage. Others, a wrong password among them, are ordinary failures.
            if (code == ZIP_ER_INCONS || code == ZIP_ER_NOZIP || code == ZIP_ER_SEEK || code == ZIP_ER_READ ||
                code == ZIP_ER_EOF) {
                return Damage("cannot read the header of " + std::string(stat.name) + ": " + error);
            }
            return Fail(error);
        }
        // With no declared size the limit is 0, so an entry that has any content fails on its
        // first byte.
        std::unique_ptr<ZipEntryStream> stream =
            std::make_unique<LibzipEntryStream>(file, (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0);
        return stream;
    }

    // Also keeps the subtraction of the header size below from wrapping around.
    if (stat.comp_size < TraditionalCipher::HeaderSize) return Fail("the encrypted entry is too short");
    // This flag makes libzip return the bytes still encrypted and compressed, starting with the
    // 12-byte header.
    zip_file_t* rawFile = zip_fopen_index(archive, index, ZIP_FL_ENCRYPTED);
    if (rawFile == nullptr) {
        return Damage("cannot read the header of " + std::string(stat.name) + ": " + ArchiveErrorText(archive));
    }
    auto raw = std::make_unique<LibzipRawSource>(rawFile);
    uint8_t header[TraditionalCipher::HeaderSize];
    std::size_t have = 0;
    // One read may return fewer bytes than asked for, so the header is gathered in a loop.
    while (have < sizeof header) {
        const Result<std::size_t> got = raw->Read(header + have, sizeof header - have);
        if (!got) return got.GetFailure();
        if (*got == 0) return Fail("the entry's data ends early");
        have += *got;
    }
    TraditionalCipher cipher(password);
    if (!PasswordMatches(cipher, header, static_cast<uint32_t>(stat.crc), (stat.valid & ZIP_STAT_MTIME) != 0,
                         stat.mtime)) {
        return Fail("wrong password");
    }
    // raw now stands after the header and the cipher has advanced with it. A stored size of 112
    // therefore leaves 100 bytes to decode.
    std::unique_ptr<ZipEntryStream> stream = std::make_unique<DecodingEntryStream>(
        std::move(raw), stat.comp_method, stat.size, static_cast<uint32_t>(stat.crc),
        stat.comp_size - TraditionalCipher::HeaderSize, cipher);
    return stream;
}

bool ZipReader::CanReadRaw(uint64_t index) const {
    zip_stat_t stat;
    return zip_stat_index(archive, index, 0, &stat) == 0 && DecodesItself(stat);
}

// Copies the stored bytes and all that decoding needs out of the archive, without decrypting or
// checking them. The result no longer depends on this reader.
Result<std::shared_ptr<RawZipEntry>> ZipReader::ReadRaw(uint64_t index) {
    zip_stat_t stat;
    if (zip_stat_index(archive, index, 0, &stat) != 0 || !DecodesItself(stat))
        return Fail("the entry cannot be read raw");
    auto entry = std::make_shared<RawZipEntry>();
    entry->name = stat.name;
    entry->method = stat.comp_method;
    entry->traditional = stat.encryption_method == ZIP_EM_TRAD_PKWARE;
    entry->size = stat.size;
    entry->crc = static_cast<uint32_t>(stat.crc);
    // The size the archive states, kept even if fewer bytes arrive; comparing it with data.size()
    // later reveals a cut-off entry.
    entry->storedSize = stat.comp_size;
    entry->hasTime = (stat.valid & ZIP_STAT_MTIME) != 0;
    entry->mtime = stat.mtime;
    // Either flag yields the bytes as stored: still encrypted for a traditional entry, still
    // compressed for a plain one.
    zip_file_t* file = zip_fopen_index(archive, index, entry->traditional ? ZIP_FL_ENCRYPTED : ZIP_FL_COMPRESSED);
    if (file == nullptr) return Fail("cannot read the header of " + entry->name + ": " + ArchiveErrorText(archive));
    LibzipRawSource raw(file);
    entry->data.resize(static_cast<std::size_t>(stat.comp_size));
    std::size_t have = 0;
    while (have < entry->data.size()) {
        const Result<std::size_t> got = raw.Read(entry->data.data() + have, entry->data.size() - have);
        if (!got) return got.GetFailure();
        if (*got == 0) break;
        have += *got;
    }
    // A short read shows when the entry is decoded, as for a streamed entry.
    entry->data.resize(have);
    return entry;
}

// The decoder gets keys made from the password set at this moment; a later SetPassword does not
// reach it.
RawEntryDecoder ZipReader::Decoder() const { return RawEntryDecoder(password); }

// The password is worked into the keys once, and each entry starts from a copy of them.
RawEntryDecoder::RawEntryDecoder(const std::string& password) : cipher(password), hasPassword(!password.empty()) {}

// Decrypts in place the entries whose password matches. The others stay marked as encrypted, so
// DecodeInto or Open gives the reason for them later. An entry may appear just once in the list,
// as a second pass would scramble its bytes.
void RawEntryDecoder::DecryptSideBySide(std::span<RawZipEntry* const> entries) const {
    std::vector<RawZipEntry*> decrypted;
    std::vector<TraditionalCipher> keys;
    std::vector<TraditionalCipher::Stream> streams;
    decrypted.reserve(entries.size());
    // Needed for more than speed: streams holds pointers to elements of keys, which a reallocation
    // would leave dangling.
    keys.reserve(entries.size());
    streams.reserve(entries.size());
    // From here on nothing allocates: the entries change all or not at all.
    for (RawZipEntry* entry : entries) {
        if (!entry->traditional || !hasPassword || entry->storedSize < TraditionalCipher::HeaderSize ||
            entry->data.size() < TraditionalCipher::HeaderSize)
            continue;
        uint8_t header[TraditionalCipher::HeaderSize];
        std::memcpy(header, entry->data.data(), sizeof header);
        keys.push_back(cipher);
        if (!PasswordMatches(keys.back(), header, entry->crc, entry->hasTime, entry->mtime)) {
            // Frees the slot for the next entry; no stream points to it yet.
            keys.pop_back();
            continue;
        }
        decrypted.push_back(entry);
        streams.push_back({&keys.back(), entry->data.data() + TraditionalCipher::HeaderSize,
                           entry->data.size() - TraditionalCipher::HeaderSize});
    }
    // Longest first: the shorter ones fill the lanes that free up, so the
    // last stream runs alone for as short a time as the sizes allow.
    std::sort(streams.begin(), streams.end(), [](const auto& a, const auto& b) { return a.size > b.size; });
    TraditionalCipher::DecryptSideBySide(streams);
    for (RawZipEntry* entry : decrypted) {
        // The header stays in data, and spent makes decoding start behind it. With the encrypted
        // mark cleared, the entry now counts as a plain one.
        entry->spent = TraditionalCipher::HeaderSize;
        entry->traditional = false;
    }
}

// Decodes a whole entry into one buffer. A complete entry that needs no decryption is decoded in a
// single step with libdeflate; the rest go through the slower stream. On success both ways have
// checked the length and the CRC.
Result<std::size_t> RawEntryDecoder::DecodeInto(std::shared_ptr<const RawZipEntry> entry, uint8_t* out,
                                                std::size_t size) const {
    // Encrypted or cut short: the stream's own checks and texts.
    if (entry->traditional || entry->data.size() != entry->storedSize ||
        (entry->method != ZIP_CM_STORE && entry->method != ZIP_CM_DEFLATE)) {
        Result<std::unique_ptr<ZipEntryStream>> stream = Open(std::move(entry));
        if (!stream) return stream.GetFailure();
        std::size_t length = 0;
        uint8_t end = 0;
        for (;;) {
            // The last read, into a spare byte, confirms the length and the CRC.
            const Result<std::size_t> got =
                length < size ? (*stream)->Read(out + length, size - length) : (*stream)->Read(&end, 1);
            if (!got) return got.GetFailure();
            if (*got == 0) return length;
            length += *got;
        }
    }
    // The single-step way has no spare byte to read into, so the buffer must match the declared
    // size exactly.
    if (entry->size != size) return Fail("the buffer does not hold the entry's declared size");
    const uint8_t* stored = entry->data.data() + entry->spent;
    const std::size_t storedSize = entry->data.size() - entry->spent;
    std::size_t produced = 0;
    if (entry->method == ZIP_CM_STORE) {
        if (storedSize > size) return Fail("the content is longer than the archive says");
        if (storedSize < size) return Fail("the content is shorter than the archive says");
        // An empty entry may come with null pointers, which memcpy does not allow even for 0
        // bytes.
        if (size > 0) std::memcpy(out, stored, size);
        produced = size;
    } else {
        struct Free {
            void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
        };
        // Made anew for each call and freed on each return, so calls share no decompressor.
        const std::unique_ptr<libdeflate_decompressor, Free> inflater(libdeflate_alloc_decompressor());
        if (!inflater) return Fail("cannot start inflating");
        // The output room is exactly the declared size, so longer content shows as insufficient
        // space. Because produced is passed, shorter content counts as a success and needs its own
        // check below.
        switch (libdeflate_deflate_decompress(inflater.get(), stored, storedSize, out, size, &produced)) {
            case LIBDEFLATE_SUCCESS: break;
            case LIBDEFLATE_INSUFFICIENT_SPACE: return Fail("the content is longer than the archive says");
            default: return Fail("the compressed data is invalid: damaged data or a wrong password");
        }
        if (produced < size) return Fail("the content is shorter than the archive says");
    }
    if (libdeflate_crc32(0, out, produced) != entry->crc) return Fail("CRC error: damaged data or a wrong password");
    return produced;
}

Result<std::unique_ptr<ZipEntryStream>> RawEntryDecoder::Open(std::shared_ptr<const RawZipEntry> entry) const {
    // 12 for an entry that DecryptSideBySide has already decrypted.
    std::size_t offset = entry->spent;
    std::optional<TraditionalCipher> entryCipher;
    if (entry->traditional) {
        if (!hasPassword) return Fail("the entry is encrypted and no password was given");
        // storedSize is what the archive states and data is what was read; each is checked, with
        // its own text.
        if (entry->storedSize < TraditionalCipher::HeaderSize) return Fail("the encrypted entry is too short");
        if (entry->data.size() < TraditionalCipher::HeaderSize) return Fail("the entry's data ends early");
        uint8_t header[TraditionalCipher::HeaderSize];
        std::memcpy(header, entry->data.data(), sizeof header);
        // Works on a copy, since checking the header advances the keys and the decoder's own must
        // stay at the password's state for the next entry.
        TraditionalCipher keys = cipher;
        if (!PasswordMatches(keys, header, entry->crc, entry->hasTime, entry->mtime)) return Fail("wrong password");
        entryCipher = keys;
        offset = TraditionalCipher::HeaderSize;
    }
    // Taken from the stated size and not from data, so an entry that was cut short fails with an
    // early end instead of passing as complete.
    const uint64_t dataSize = entry->storedSize - offset;
    // Copied out first: entry is moved from in the call below, and the order in which arguments
    // are evaluated is not fixed.
    const uint16_t method = entry->method;
    const uint64_t size = entry->size;
    const uint32_t crc = entry->crc;
    std::unique_ptr<ZipEntryStream> stream = std::make_unique<DecodingEntryStream>(
        std::make_unique<MemoryRawSource>(std::move(entry), offset), method, size, crc, dataSize, entryCipher);
    return stream;
}

}  // namespace Platform
