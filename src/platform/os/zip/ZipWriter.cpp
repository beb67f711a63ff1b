/*
 * Collects entries on a libzip handle and has libzip write the whole archive in one go at the end.
 * Create truncates the target and opens the handle; the Put methods register entries on it, with
 * file bytes parked in contents because the libzip sources point at them. Finish closes the handle
 * and keeps its result, after which Put calls are refused. The destructor runs Finish, so a writer
 * dropped early still writes what it was given.
 */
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
Status WriteEmptyArchive(const std::string& path) {
    // Four bytes are spelled out and the other 18 are zero: no entries, a directory of size 0 at
    // offset 0, no comment.
    static constexpr unsigned char record[22] = {0x50, 0x4b, 0x05, 0x06};
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return Fail(path + ": " + std::strerror(errno), errno);
    const bool written = std::fwrite(record, 1, sizeof record, file) == sizeof record;
    // Saved before fclose, which may overwrite errno; a failed write reports its own code, a
    // failed close the later one.
    const int savedErrno = errno;
    if (std::fclose(file) != 0 || !written) {
        const int code = written ? errno : savedErrno;
        return Fail(path + ": " + std::strerror(code), code);
    }
    return {};
}

Failure EntryFailure(zip_t* archive, const ZipEntry& entry) {
    return Fail(entry.name + ": " + zip_error_strerror(zip_get_error(archive)));
}

}  // namespace

ZipWriter::ZipWriter(zip_t* archive, std::string path, int level)
    : archive(archive), path(std::move(path)), level(level) {}

Result<std::unique_ptr<ZipWriter>> ZipWriter::Create(const std::string& path, int level) {
    // Create the file now, so that a missing folder or a read-only place
    // shows here rather than when the archive is finished.
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return Fail(path + ": " + std::strerror(errno), errno);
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
        // The message text may belong to zipError, so the failure is built before zip_error_fini
        // releases it.
        Failure failure = Fail(path + ": " + zip_error_strerror(&zipError), zip_error_code_system(&zipError));
        zip_error_fini(&zipError);
        return failure;
    }
    return std::unique_ptr<ZipWriter>(new ZipWriter(archive, path, level));
}

ZipWriter::~ZipWriter() {
    (void)Finish();
    std::fill(password.begin(), password.end(), '\0');
}

// Affects files added from now on: PutFile hands the password to libzip entry by entry.
void ZipWriter::SetPassword(std::string value) { password = std::move(value); }

Status ZipWriter::PutDirectory(const ZipEntry& entry) {
    if (finished) return Fail("the archive is already finished");
    // Without the overwrite flag a name already in the archive fails here, whereas PutFile
    // replaces the earlier entry.
    const zip_int64_t index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
    if (index < 0) return EntryFailure(archive, entry);
    // Counted before the time is set: the entry is in the archive even if that fails, so Finish
    // must not take the empty path.
    ++entryCount;
    if (zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), entry.dateTime, 0) != 0) {
        return EntryFailure(archive, entry);
    }
    return {};
}

Status ZipWriter::PutFile(const ZipEntry& entry, std::vector<uint8_t> content) {
    if (finished) return Fail("the archive is already finished");
    // libzip reads the bytes when the archive is finished; they stay here until then.
    contents.push_back(std::move(content));
    // A deque leaves its elements in place on push_back, so pointers given to libzip earlier stay
    // valid.
    const std::vector<uint8_t>& held = contents.back();
    zip_source_t* source = zip_source_buffer(archive, held.empty() ? nullptr : held.data(), held.size(), 0);
    if (source == nullptr) return EntryFailure(archive, entry);
    const zip_int64_t added = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (added < 0) {
        // zip_file_add takes over the source only when it succeeds.
        zip_source_free(source);
        return EntryFailure(archive, entry);
    }
    ++entryCount;
    const auto index = static_cast<zip_uint64_t>(added);
    // Level 0 stores the bytes, other levels deflate them. The chain stops at the first failure,
    // and the entry stays registered.
    const bool ok =
        zip_set_file_compression(archive, index, level == 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                 static_cast<zip_uint32_t>(level)) == 0 &&
        zip_file_set_mtime(archive, index, entry.dateTime, 0) == 0 &&
        (password.empty() || zip_file_set_encryption(archive, index, ZIP_EM_TRAD_PKWARE, password.c_str()) == 0);
    if (!ok) return EntryFailure(archive, entry);
    return {};
}

Status ZipWriter::Finish() {
    if (finished) return finishResult;
    finished = true;
    if (entryCount == 0) {
        zip_discard(archive);
        finishResult = WriteEmptyArchive(path);
    } else if (zip_close(archive) != 0) {
        // The error belongs to the handle, so it is read before the discard; a failed zip_close
        // leaves the handle open.
        zip_error_t* error = zip_get_error(archive);
        finishResult = Fail(path + ": " + zip_error_strerror(error), zip_error_code_system(error));
        zip_discard(archive);
    } else {
        finishResult = {};
    }
    archive = nullptr;
    // Only now, with the handle gone, can libzip no longer read these bytes.
    contents.clear();
    return finishResult;
}

}  // namespace Platform
