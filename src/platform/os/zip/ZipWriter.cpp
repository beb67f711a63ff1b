#include "platform/os/zip/ZipWriter.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>

#include "platform/os/crypto/HmacSha256.h"
#include "platform/os/crypto/Sha256.h"
#include "platform/os/zip/LibcTimeLock.h"
#include "platform/os/zip/TraditionalCipher.h"

namespace Platform {
namespace {

constexpr uint16_t VersionNeeded = 20;             // 2.0: deflate, folders, the traditional encryption
constexpr uint16_t VersionMadeBy = (3 << 8) | 20;  // Unix, 2.0
constexpr uint16_t EncryptedFlag = 0x0001;
constexpr uint16_t Utf8NameFlag = 0x0800;
constexpr uint16_t MethodStore = 0;
constexpr uint16_t MethodDeflate = 8;
constexpr uint32_t FileAttributes = 0100644u << 16;
constexpr uint32_t FolderAttributes = (040755u << 16) | 0x10;  // and the MS-DOS folder bit
constexpr uint64_t ClassicLimit = 0xffffffffu;

void Put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// The DOS date-time of a time, in the local time zone or in UTC; times
// before 1980 (which DOS cannot hold) become 1980-01-01 00:00.
std::pair<uint16_t, uint16_t> DosDateTime(std::time_t time, bool utc) {
    std::tm parts{};
    if (utc) {
        gmtime_r(&time, &parts);
    } else {
        std::lock_guard lock(LibcTimeLock());
        localtime_r(&time, &parts);
    }
    if (parts.tm_year < 80) return {0, (1 << 5) | 1};
    const int year = std::min(parts.tm_year - 80, 127);
    const auto dosTime = static_cast<uint16_t>((parts.tm_hour << 11) | (parts.tm_min << 5) | (parts.tm_sec / 2));
    const auto dosDate = static_cast<uint16_t>((year << 9) | ((parts.tm_mon + 1) << 5) | parts.tm_mday);
    return {dosTime, dosDate};
}

bool NeedsUtf8Flag(const std::string& name) {
    return std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

Result<std::vector<uint8_t>> Deflate(std::span<const uint8_t> content, int level) {
    z_stream stream{};
    // Raw deflate (no zlib header), as zip stores it.
    if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return Fail("deflate cannot start");
    std::vector<uint8_t> out(deflateBound(&stream, static_cast<uLong>(content.size())));
    stream.next_in = const_cast<Bytef*>(content.data());
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    const uLong written = stream.total_out;
    deflateEnd(&stream);
    if (status != Z_STREAM_END) return Fail("deflate failed");
    out.resize(written);
    return out;
}

// The 12-byte header that starts an entry's encrypted data, before
// encryption. The format asks for 11 random bytes and a check byte (the
// CRC's high byte) that tells a wrong password at once.
//
// Here the 11 bytes are the start of an HMAC-SHA-256, keyed by the password,
// over the entry's name and the SHA-256 of its content, so that the same
// entry under the same password gives the same bytes in every build. This is
// sound for this cipher: its key stream depends on the password and on the
// header's bytes, and what weakens it is two different plaintexts encrypted
// from the same header (their key streams then start alike). The HMAC
// differs wherever the name or the content differ, and without the password
// it is as unpredictable as random bytes. Equal headers come only from equal
// name, content and password, which give equal ciphertext: that tells only
// that the content is equal, which the archive's SHA-256 in a signed
// release's statement shows anyway.
Result<std::array<uint8_t, TraditionalCipher::HeaderSize>> EncryptionHeader(const std::string& password,
                                                                            const std::string& name,
                                                                            std::span<const uint8_t> content,
                                                                            uint32_t crc) {
    Sha256 digest;
    digest.Update(content.data(), content.size());
    Result<Sha256::Digest> contentDigest = digest.Finish();
    if (!contentDigest) return contentDigest.GetFailure();
    std::string message = name;
    message.push_back('\0');
    message.append(reinterpret_cast<const char*>(contentDigest->data()), contentDigest->size());
    Result<HmacSha256Digest> mac = HmacSha256(password, message);
    if (!mac) return mac.GetFailure();
    std::array<uint8_t, TraditionalCipher::HeaderSize> header{};
    std::copy_n(mac->begin(), header.size() - 1, header.begin());
    header.back() = static_cast<uint8_t>(crc >> 24);
    return header;
}

}  // namespace

ZipWriter::ZipWriter(std::FILE* file, std::string path, int level) : file(file), path(std::move(path)) {
    encoding.level = level;
}

Result<std::unique_ptr<ZipWriter>> ZipWriter::Create(const std::string& path, int level) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return Fail(path + ": " + std::strerror(errno), errno);
    return std::unique_ptr<ZipWriter>(new ZipWriter(file, path, level));
}

ZipWriter::~ZipWriter() {
    (void)Finish();
    std::fill(encoding.password.begin(), encoding.password.end(), '\0');
}

// The fields a local header and a central directory entry share, in the
// same order: from the version needed to the extra field's length (none).
void ZipWriter::PutSharedFields(std::vector<uint8_t>& out, const Record& record) {
    Put16(out, VersionNeeded);
    Put16(out, record.flags);
    Put16(out, record.method);
    Put16(out, record.dosTime);
    Put16(out, record.dosDate);
    Put32(out, record.crc);
    Put32(out, static_cast<uint32_t>(record.storedSize));
    Put32(out, static_cast<uint32_t>(record.size));
    Put16(out, static_cast<uint16_t>(record.name.size()));
    Put16(out, 0);  // extra field
}

void ZipWriter::SetPassword(std::string value) { encoding.password = std::move(value); }

Result<PreparedZipFile> ZipWriter::Prepare(const ZipEntry& entry, std::span<const uint8_t> content,
                                           const ZipFileEncoding& encoding) {
    PreparedZipFile prepared;
    prepared.name = entry.name;
    prepared.size = content.size();
    std::tie(prepared.dosTime, prepared.dosDate) = DosDateTime(entry.dateTime, encoding.utcTimes);
    prepared.flags = NeedsUtf8Flag(entry.name) ? Utf8NameFlag : 0;
    if (content.size() > ClassicLimit) return Fail(entry.name + ": larger than 4 GiB, which this writer cannot store");
    uLong crc = crc32(0, Z_NULL, 0);
    for (std::size_t at = 0; at < content.size(); at += std::numeric_limits<uInt>::max())
        crc = crc32(crc, content.data() + at,
                    static_cast<uInt>(std::min<std::size_t>(content.size() - at, std::numeric_limits<uInt>::max())));
    prepared.crc = static_cast<uint32_t>(crc);

    std::vector<uint8_t> data;
    if (encoding.level == 0) {
        prepared.method = MethodStore;
        data.assign(content.begin(), content.end());
    } else {
        prepared.method = MethodDeflate;
        Result<std::vector<uint8_t>> deflated = Deflate(content, encoding.level);
        if (!deflated) return Fail(entry.name + ": " + deflated.Error());
        data = std::move(*deflated);
    }
    if (encoding.password.empty()) {
        prepared.stored = std::move(data);
        return prepared;
    }
    auto header = EncryptionHeader(encoding.password, entry.name, content, prepared.crc);
    if (!header) return Fail(entry.name + ": " + header.Error());
    prepared.flags |= EncryptedFlag;
    prepared.stored.reserve(header->size() + data.size());
    prepared.stored.assign(header->begin(), header->end());
    prepared.stored.insert(prepared.stored.end(), data.begin(), data.end());
    TraditionalCipher cipher(encoding.password);
    cipher.Encrypt(prepared.stored.data(), prepared.stored.size());
    return prepared;
}

Status ZipWriter::Write(const void* data, std::size_t size) {
    if (size > 0 && std::fwrite(data, 1, size, file) != size) {
        const int code = errno;
        return Fail(path + ": " + std::strerror(code), code);
    }
    offset += size;
    return {};
}

Status ZipWriter::PutRecord(Record record, std::span<const uint8_t> stored) {
    if (finished) return Fail("the archive is already finished");
    if (!failed) return failed;
    if (records.size() >= 0xffff || offset + 30 + record.name.size() + stored.size() > ClassicLimit ||
        record.name.size() > 0xffff) {
        failed = Fail(path + ": " + record.name + ": the archive would need the zip64 form, which this writer lacks");
        return failed;
    }
    record.offset = offset;
    record.storedSize = stored.size();
    std::vector<uint8_t> header;
    header.reserve(30 + record.name.size());
    Put32(header, 0x04034b50);
    PutSharedFields(header, record);
    header.insert(header.end(), record.name.begin(), record.name.end());
    Status written = Write(header.data(), header.size());
    if (written) written = Write(stored.data(), stored.size());
    if (!written) {
        failed = written;
        return failed;
    }
    records.push_back(std::move(record));
    return {};
}

Status ZipWriter::PutDirectory(const ZipEntry& entry) {
    auto [dosTime, dosDate] = DosDateTime(entry.dateTime, encoding.utcTimes);
    Record record{entry.name,
                  MethodStore,
                  static_cast<uint16_t>(NeedsUtf8Flag(entry.name) ? Utf8NameFlag : 0),
                  dosTime,
                  dosDate,
                  0,
                  0,
                  0,
                  0,
                  FolderAttributes};
    return PutRecord(std::move(record), {});
}

Status ZipWriter::PutFile(const ZipEntry& entry, std::vector<uint8_t> content) {
    if (finished) return Fail("the archive is already finished");
    Result<PreparedZipFile> prepared = Prepare(entry, content, encoding);
    if (!prepared) return prepared.GetFailure();
    return PutPrepared(*prepared);
}

Status ZipWriter::PutPrepared(const PreparedZipFile& prepared) {
    Record record{prepared.name,
                  prepared.method,
                  prepared.flags,
                  prepared.dosTime,
                  prepared.dosDate,
                  prepared.crc,
                  0,
                  prepared.size,
                  0,
                  FileAttributes};
    return PutRecord(std::move(record), prepared.stored);
}

Status ZipWriter::Finish() {
    if (finished) return finishResult;
    finished = true;
    std::fill(encoding.password.begin(), encoding.password.end(), '\0');
    encoding.password.clear();
    Status result = failed;
    const uint64_t directoryStart = offset;
    for (std::size_t i = 0; result && i < records.size(); ++i) {
        const Record& record = records[i];
        std::vector<uint8_t> out;
        out.reserve(46 + record.name.size());
        Put32(out, 0x02014b50);
        Put16(out, VersionMadeBy);
        PutSharedFields(out, record);
        Put16(out, 0);  // comment
        Put16(out, 0);  // disk
        Put16(out, 0);  // internal attributes
        Put32(out, record.externalAttributes);
        Put32(out, static_cast<uint32_t>(record.offset));
        out.insert(out.end(), record.name.begin(), record.name.end());
        result = Write(out.data(), out.size());
    }
    if (result && offset > ClassicLimit)
        result = Fail(path + ": the archive would need the zip64 form, which this writer lacks");
    if (result) {
        std::vector<uint8_t> end;
        Put32(end, 0x06054b50);
        Put16(end, 0);
        Put16(end, 0);
        Put16(end, static_cast<uint16_t>(records.size()));
        Put16(end, static_cast<uint16_t>(records.size()));
        Put32(end, static_cast<uint32_t>(offset - directoryStart));
        Put32(end, static_cast<uint32_t>(directoryStart));
        Put16(end, 0);
        result = Write(end.data(), end.size());
    }
    const int closed = std::fclose(file);
    const int code = errno;
    file = nullptr;
    if (result && closed != 0) result = Fail(path + ": " + std::strerror(code), code);
    records.clear();
    finishResult = result;
    return finishResult;
}

}  // namespace Platform
