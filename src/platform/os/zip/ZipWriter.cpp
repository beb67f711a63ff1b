#include "platform/os/zip/ZipWriter.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/os/zip/LibcTimeLock.h"

namespace Platform {
namespace {

// An archive without entries: only the end of central directory record.
// libzip removes the file instead of writing this.
bool WriteEmptyArchive(const std::string& path, std::string& error) {
    static constexpr unsigned char record[22] = {0x50, 0x4b, 0x05, 0x06};
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(record, 1, sizeof record, file) == sizeof record;
    const int savedErrno = errno;
    if (std::fclose(file) != 0 || !written) {
        error = path + ": " + std::strerror(written ? errno : savedErrno);
        return false;
    }
    return true;
}

}  // namespace

ZipWriter::ZipWriter(zip_t* archive, std::string path, int level)
    : archive(archive), path(std::move(path)), level(level) {}

std::unique_ptr<ZipWriter> ZipWriter::Create(const std::string& path, int level, std::string& error) {
    // Create the file now, so that a missing folder or a read-only place
    // shows here rather than when the archive is finished.
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    std::fclose(file);
    int code = 0;
    zip_t* archive = nullptr;
    {
        std::lock_guard lock(LibcTimeLock());
        archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    }
    if (archive == nullptr) {
        zip_error_t zipError;
        zip_error_init_with_code(&zipError, code);
        error = path + ": " + zip_error_strerror(&zipError);
        zip_error_fini(&zipError);
        return nullptr;
    }
    return std::unique_ptr<ZipWriter>(new ZipWriter(archive, path, level));
}

ZipWriter::~ZipWriter() {
    std::string ignored;
    Finish(ignored);
    std::fill(password.begin(), password.end(), '\0');
}

void ZipWriter::SetPassword(std::string value) { password = std::move(value); }

bool ZipWriter::PutDirectory(const ZipEntry& entry, std::string& error) {
    if (finished) {
        error = "the archive is already finished";
        return false;
    }
    const zip_int64_t index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        error = entry.name + ": " + zip_error_strerror(zip_get_error(archive));
        return false;
    }
    ++entryCount;
    if (zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), entry.dateTime, 0) != 0) {
        error = entry.name + ": " + zip_error_strerror(zip_get_error(archive));
        return false;
    }
    return true;
}

bool ZipWriter::PutFile(const ZipEntry& entry, std::vector<uint8_t> content, std::string& error) {
    if (finished) {
        error = "the archive is already finished";
        return false;
    }
    // libzip reads the bytes when the archive is finished; they stay here until then.
    contents.push_back(std::move(content));
    const std::vector<uint8_t>& held = contents.back();
    zip_source_t* source = zip_source_buffer(archive, held.empty() ? nullptr : held.data(), held.size(), 0);
    if (source == nullptr) {
        error = entry.name + ": " + zip_error_strerror(zip_get_error(archive));
        return false;
    }
    const zip_int64_t added = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (added < 0) {
        zip_source_free(source);
        error = entry.name + ": " + zip_error_strerror(zip_get_error(archive));
        return false;
    }
    ++entryCount;
    const auto index = static_cast<zip_uint64_t>(added);
    const bool ok =
        zip_set_file_compression(archive, index, level == 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                 static_cast<zip_uint32_t>(level)) == 0 &&
        zip_file_set_mtime(archive, index, entry.dateTime, 0) == 0 &&
        (password.empty() || zip_file_set_encryption(archive, index, ZIP_EM_TRAD_PKWARE, password.c_str()) == 0);
    if (!ok) {
        error = entry.name + ": " + zip_error_strerror(zip_get_error(archive));
        return false;
    }
    return true;
}

bool ZipWriter::Finish(std::string& error) {
    if (finished) {
        error = finishError;
        return finishResult;
    }
    finished = true;
    if (entryCount == 0) {
        zip_discard(archive);
        finishResult = WriteEmptyArchive(path, finishError);
    } else if (zip_close(archive) != 0) {
        finishError = path + ": " + zip_error_strerror(zip_get_error(archive));
        zip_discard(archive);
        finishResult = false;
    } else {
        finishResult = true;
    }
    archive = nullptr;
    contents.clear();
    error = finishError;
    return finishResult;
}

}  // namespace Platform
