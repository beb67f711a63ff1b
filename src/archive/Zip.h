#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "archive/IUnzipCallback.h"
#include "archive/IZipCallback.h"
#include "platform/base/Result.h"
#include "platform/os/zip/ZipError.h"

namespace Platform {
class ZipWriter;
}

namespace Framework::Inner {

// Writes and reads zip archives (deflate, optional traditional password
// encryption) and reports progress entry by entry to a callback object.
//
// Synchronous and stateless: any thread may call it, and several calls may
// run at once as long as they write to different output paths. Callbacks run
// on the calling thread before the call returns. An empty password means no
// password. The password is never written to the log.
//
// Extraction never writes outside the output folder: an entry with an
// absolute name or a ".." part, an entry marked as a symbolic link, and a
// path that would pass through an existing symbolic link are failures of
// that entry. A wrong password is always a failure of the entry, also when
// the password check byte matches by chance (the content's CRC decides).
// A file entry's folder is not created for it: the archive must list the
// folder's directory entry first (archives written by Compress do).
class Zip {
public:
    // Deflate level given to the archive writer by Compress.
    static constexpr int32_t CompressLevel = 6;

    // Writes the files and folders named in the array, in array order, into
    // a new archive at _outputPathName (an existing file is replaced). A
    // folder becomes "name/" and its content beneath it; ".meta" files inside
    // folders are left out. The outcome goes to FinishAllZip. A null array or
    // an empty output path gives FinishAllZip(false) and creates no file.
    // Each file is held in memory until the archive is finished.
    static void Compress(const std::vector<std::string>* _fileOrDirectoryArray, const std::string& _outputPathName,
                         IZipCallback* _zipCallback, const std::string& _password = {});
    static void Compress(const std::vector<std::string>& _fileOrDirectoryArray, const std::string& _outputPathName,
                         IZipCallback* _zipCallback, const std::string& _password = {});

    // Extracts the archive file into _outputPath (created if missing). Every
    // failure, including an unreadable archive, ends in FinishAllUnzip(false).
    // The same as UnpackFile, without its result.
    static void DecompressFile(const std::string& _filePathName, const std::string& _outputPath,
                               IUnzipCallback* _unzipCallback, const std::string& _password = {});

    // Extracts the archive file into outputDir (created if missing), with the
    // callbacks and the safety rules of the file form above, and says how it
    // ended. The archive is read from the file, never held in memory whole.
    //
    // Before anything is written, the entries' declared sizes together must
    // fit in the free space of outputDir's disk (no margin on top: the
    // update's disk test judged the room before the download); otherwise
    // nothing is extracted. An entry that inflates past its declared size
    // fails as it is read.
    //
    // On failure (FinishAllUnzip(false) has been called, except without a
    // callback), SystemError() is the errno of the write that failed
    // (ENOSPC, EROFS, EIO, EDQUOT, ...), ENOSPC when the declared sizes do
    // not fit, the errno of opening the archive file when that failed, and 0
    // for a damaged archive or a wrong password.
    static Platform::Status UnpackFile(const std::string& archivePath, const std::string& outputDir,
                                       IUnzipCallback* callback, const std::string& password);

    // Extracts only the named file entries, and every directory entry, of
    // the archive file into outputDir, with the callbacks (for those
    // entries) and the safety rules of UnpackFile; the free-space test
    // counts the named entries. Each file is written under a temporary name
    // beside its place ("NAME.tmp-PID-N", the form the file system's
    // whole-file writes use) and renamed over it once complete, so a file
    // never stands half-written under its name. Entries that are not named
    // are never read: their bytes may be missing from the file (an archive
    // with holes, fetched entry by entry). A name the archive does not hold
    // is a failure. SystemError() as for UnpackFile.
    static Platform::Status UnpackEntries(const std::string& archivePath, const std::string& outputDir,
                                          const std::vector<std::string>& files, IUnzipCallback* callback,
                                          const std::string& password);

    // Extracts an archive held in memory. The bytes are read in place (no
    // copy) and must stay alive and unchanged until the call returns. A null
    // pointer gives FinishAllUnzip(false). An archive whose structure cannot
    // be read throws Platform::ZipError without FinishAllUnzip.
    static void DecompressFile(const std::vector<uint8_t>* _fileBytes, const std::string& _outputPath,
                               IUnzipCallback* _unzipCallback, const std::string& _password = {});

    // Extracts an archive from a seekable stream positioned at the archive's
    // start. Zip takes the stream and closes (destroys) it when done. A null
    // stream gives FinishAllUnzip(false). An archive whose structure cannot be
    // read throws Platform::ZipError without FinishAllUnzip.
    static void DecompressFile(std::unique_ptr<std::istream> _inputStream, const std::string& _outputPath,
                               IUnzipCallback* _unzipCallback, const std::string& _password = {});

private:
    static bool CompressFile(const std::string& _filePathName, const std::string& _parentRelPath,
                             Platform::ZipWriter& _zipOutputStream, IZipCallback* _zipCallback);
    static bool CompressDirectory(const std::string& _path, const std::string& _parentRelPath,
                                  Platform::ZipWriter& _zipOutputStream, IZipCallback* _zipCallback);
};

}  // namespace Framework::Inner
