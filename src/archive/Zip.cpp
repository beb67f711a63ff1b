#include "archive/Zip.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <system_error>

#include "archive/DecodeAhead.h"
#include "archive/OutputFolder.h"
#include "platform/base/Log.h"
#include "platform/os/fs/FileReader.h"
#include "platform/os/fs/FileSystem.h"
#include "platform/os/fs/WritableFile.h"
#include "platform/os/zip/ZipReader.h"
#include "platform/os/zip/ZipWriter.h"

namespace Framework::Inner {
namespace {

namespace fs = std::filesystem;

// Extraction copies through one buffer, so memory does not grow with the
// size of an entry.
constexpr std::size_t CopyBufferSize = 64 * 1024;

// "/" between two parts, unless the first is empty or already ends with one.
std::string JoinPath(const std::string& first, const std::string& second) {
    if (first.empty()) return second;
    if (first.back() == '/') return first + second;
    return first + "/" + second;
}

// The last part of a path, ignoring trailing separators.
std::string LastPart(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const std::size_t slash = trimmed.find_last_of('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

using Platform::FileSystem::FileReader;
using Platform::FileSystem::WritableFile;

// Names the entry in a failed write or close of its file.
Platform::Failure EntryFailure(const ZipEntry& entry, const Platform::Status& status) {
    return Platform::Fail(entry.name + ": " + status.Error(), status.SystemError());
}

// Logs a failed extraction and reports it.
Platform::Status Finish(IUnzipCallback* callback, Platform::Failure failure) {
    Platform::Log::Error("[ZipUtility.UnzipFile]: " + failure.text);
    callback->FinishAllUnzip(false);
    return failure;
}

// Writes one file entry's content, streamed through one buffer.
Platform::Status ExtractFile(Platform::ZipReader& reader, uint64_t index, const ZipEntry& entry, OutputFolder& folder,
                             std::vector<uint8_t>& buffer) {
    Platform::Result<WritableFile> created = folder.CreateFile(entry.name);
    if (!created) return created.GetFailure();
    WritableFile& file = *created;
    Platform::Result<std::unique_ptr<Platform::ZipEntryStream>> content = reader.OpenEntry(index);
    Platform::Status status;
    // A header that cannot be read speaks for itself; an entry that cannot
    // be read is named.
    if (!content)
        status = reader.LastFailureIsDamage() ? Platform::Status(content.GetFailure())
                                              : Platform::Fail(entry.name + ": " + content.Error());
    while (status) {
        const Platform::Result<std::size_t> got = (*content)->Read(buffer.data(), buffer.size());
        if (!got) {
            status = Platform::Fail(entry.name + ": " + got.Error());
        } else if (*got == 0) {
            break;
        } else if (Platform::Status written = file.Write(buffer.data(), *got); !written) {
            status = EntryFailure(entry, written);
        }
    }
    // A failed close can be the first sign of a full disk.
    if (Platform::Status closed = file.Close(); !closed && status) status = EntryFailure(entry, closed);
    return status;
}

// Writes one file entry's content decoded ahead of its turn: what was decoded,
// then the decoding's failure if it had one, as a streamed entry would.
Platform::Status WriteDecoded(const ZipEntry& entry, OutputFolder& folder, const DecodedEntry& decoded) {
    Platform::Result<WritableFile> created = folder.CreateFile(entry.name);
    if (!created) return created.GetFailure();
    WritableFile& file = *created;
    Platform::Status status = file.Write(decoded.bytes.get(), static_cast<std::size_t>(decoded.length));
    if (!status) status = EntryFailure(entry, status);
    if (status && !decoded.status) status = Platform::Fail(entry.name + ": " + decoded.status.Error());
    if (Platform::Status closed = file.Close(); !closed && status) status = EntryFailure(entry, closed);
    return status;
}

// How an extraction loop ended. A failure of the archive's structure is left
// to the caller, which reports it as its own contract says; any other
// failure has been logged and reported (FinishAllUnzip(false)) already.
struct Extraction {
    Platform::Status status;
    bool damaged = false;
};

// Runs the extraction loop over an open reader into an open folder, with
// entries decoded ahead on workers when ahead is given. On success every
// entry has been handled, and the caller closes the reader before it
// reports the success.
Extraction ExtractAll(Platform::ZipReader& reader, OutputFolder& folder, IUnzipCallback* callback, DecodeAhead* ahead) {
    std::vector<uint8_t> buffer(CopyBufferSize);
    const uint64_t count = reader.EntryCount();
    for (uint64_t index = 0; index < count; ++index) {
        if (ahead) ahead->Fill(index);
        const Platform::Result<Platform::ZipEntryInfo> info = reader.Entry(index);
        if (!info) return {info.GetFailure(), true};
        const ZipEntry& entry = info->entry;
        if (entry.name.empty()) continue;
        if (!callback->PreUnzip(entry)) {
            if (ahead) ahead->Drop(index);
            continue;
        }

        Platform::Status allowed = OutputFolder::CheckName(entry.name);
        if (allowed && info->symbolicLink) allowed = Platform::Fail(entry.name + ": a symbolic link is not extracted");
        if (!allowed) return {Finish(callback, allowed.GetFailure())};
        if (entry.IsDirectory()) {
            if (Platform::Status made = folder.MakeDirectory(entry.name); !made) {
                return {Finish(callback, made.GetFailure())};
            }
            continue;
        }
        std::unique_ptr<DecodedEntry> decoded = ahead ? ahead->Take(index) : nullptr;
        Platform::Status written =
            decoded ? WriteDecoded(entry, folder, *decoded) : ExtractFile(reader, index, entry, folder, buffer);
        if (!written) {
            if (!decoded && reader.LastFailureIsDamage()) return {written, true};
            return {Finish(callback, written.GetFailure())};
        }
        callback->PostUnzip(entry);
    }
    return {};
}

// Extracts everything, then closes the reader (and with it the archive's
// stream or file) before reporting the success.
Extraction ExtractAndFinish(std::unique_ptr<Platform::ZipReader> reader, OutputFolder& folder, IUnzipCallback* callback,
                            Platform::WorkerPool* pool = nullptr) {
    {
        std::unique_ptr<DecodeAhead> ahead = pool ? std::make_unique<DecodeAhead>(*reader, *pool) : nullptr;
        if (Extraction extracted = ExtractAll(*reader, folder, callback, ahead.get()); !extracted.status) {
            return extracted;
        }
    }
    reader.reset();
    callback->FinishAllUnzip(true);
    return {};
}

// The byte and stream forms hand an archive whose structure cannot be read
// to their caller as an exception, without FinishAllUnzip: their contract.
// This is the one place where a zip failure becomes one.
void ThrowIfDamaged(const Extraction& extraction) {
    if (!extraction.status && extraction.damaged) throw Platform::ZipError(extraction.status.Error());
}

// Refuses an archive whose entries, as their sizes are declared, cannot fit
// in the free space of the output folder's disk. Nothing more is kept back:
// the update's disk test has already judged the room the whole update needs,
// and an archive that fits must not be refused here. The files the entries
// overwrite in place are truncated before they are written, so their bytes
// count as free. An entry that inflates past its declared size fails as it
// is read, so the declared sizes bound what is written.
Platform::Status CheckSpace(Platform::ZipReader& reader, const OutputFolder& folder) {
    uint64_t declared = 0;
    uint64_t inPlace = 0;
    std::set<std::string> names;
    const uint64_t count = reader.EntryCount();
    for (uint64_t index = 0; index < count; ++index) {
        const Platform::Result<Platform::ZipEntryInfo> info = reader.Entry(index);
        if (!info) return info.GetFailure();
        const uint64_t size = info->entry.size;
        declared = size > std::numeric_limits<uint64_t>::max() - declared ? std::numeric_limits<uint64_t>::max()
                                                                          : declared + size;
        if (!info->entry.IsDirectory() && names.insert(info->entry.name).second)
            inPlace += folder.BytesInPlace(info->entry.name);
    }
    Platform::Result<uint64_t> available = folder.AvailableBytes();
    if (!available) return available.GetFailure();
    if (declared > *available && declared - *available > inPlace) {
        return Platform::Fail("the archive unpacks to " + std::to_string(declared) + " bytes, the disk has " +
                                  std::to_string(*available) + " bytes free",
                              ENOSPC);
    }
    return {};
}

// A folder's files and subfolders, each sorted by name.
struct FolderListing {
    std::vector<std::string> files;
    std::vector<std::string> subfolders;
};

Platform::Result<FolderListing> ListFolder(const std::string& path) {
    FolderListing listing;
    std::error_code code;
    fs::directory_iterator item(path, code);
    for (; !code && item != fs::directory_iterator(); item.increment(code)) {
        std::error_code kindCode;
        if (item->is_directory(kindCode)) {
            listing.subfolders.push_back(item->path().string());
        } else {
            listing.files.push_back(item->path().string());
        }
    }
    if (code) return Platform::Fail(path + ": " + code.message(), code.value());
    std::sort(listing.files.begin(), listing.files.end());
    std::sort(listing.subfolders.begin(), listing.subfolders.end());
    return listing;
}

// The whole file, in one buffer of its length.
Platform::Result<std::vector<uint8_t>> ReadWholeFile(const std::string& path) {
    Platform::Result<FileReader> file = FileReader::Open(path);
    Platform::Result<std::vector<uint8_t>> content = file ? file->ReadAll() : file.GetFailure();
    if (!content) return Platform::Fail(path + ": " + content.Error(), content.SystemError());
    return content;
}

ZipEntry MakeEntry(std::string name) {
    ZipEntry entry;
    entry.name = std::move(name);
    entry.dateTime = std::time(nullptr);
    return entry;
}

}  // namespace

void Zip::Compress(const std::vector<std::string>& _fileOrDirectoryArray, const std::string& _outputPathName,
                   IZipCallback* _zipCallback, const std::string& _password) {
    Compress(&_fileOrDirectoryArray, _outputPathName, _zipCallback, _password);
}

void Zip::Compress(const std::vector<std::string>* _fileOrDirectoryArray, const std::string& _outputPathName,
                   IZipCallback* _zipCallback, const std::string& _password) {
    if (_zipCallback == nullptr) {
        Platform::Log::Error("[Zip]: zip callback can not be null!");
        return;
    }
    bool result = false;
    if (_fileOrDirectoryArray != nullptr && !_outputPathName.empty()) {
        Platform::Result<std::unique_ptr<Platform::ZipWriter>> created =
            Platform::ZipWriter::Create(_outputPathName, CompressLevel);
        if (!created) {
            Platform::Log::Error("[Zip]: can not create the archive " + created.Error());
        } else {
            Platform::ZipWriter& writer = **created;
            if (!_password.empty()) writer.SetPassword(_password);
            bool allWritten = true;
            for (const std::string& path : *_fileOrDirectoryArray) {
                std::error_code code;
                bool stepOk = false;
                if (fs::is_directory(path, code)) {
                    stepOk = CompressDirectory(path, "", writer, _zipCallback);
                } else if (fs::is_regular_file(path, code)) {
                    stepOk = CompressFile(path, "", writer, _zipCallback);
                }
                if (!stepOk) {
                    allWritten = false;
                    break;
                }
            }
            // A failed run still finishes the archive with what was written.
            const Platform::Status finished = writer.Finish();
            if (!finished) Platform::Log::Error("[Zip]: can not finish the archive " + finished.Error());
            result = allWritten && finished;
        }
    }
    _zipCallback->FinishAllZip(result);
}

bool Zip::CompressDirectory(const std::string& _path, const std::string& _parentRelPath,
                            Platform::ZipWriter& _zipOutputStream, IZipCallback* _zipCallback) {
    const std::string name = LastPart(_path);
    const std::string rel = JoinPath(_parentRelPath, name);
    ZipEntry directoryEntry = MakeEntry(rel + "/");
    if (!_zipCallback->PreZip(directoryEntry)) return true;
    auto fail = [](const std::string& description) {
        Platform::Log::Error("[ZipUtility.ZipDirectory]: " + description);
        return false;
    };
    if (Platform::Status put = _zipOutputStream.PutDirectory(directoryEntry); !put) return fail(put.Error());

    Platform::Result<FolderListing> listing = ListFolder(_path);
    if (!listing) return fail(listing.Error());
    for (const std::string& file : listing->files) {
        if (EndsWith(file, ".meta")) {
            Platform::Log::Warning(file + " not to zip");
            continue;
        }
        // A file that fails is logged there; the folder goes on.
        CompressFile(file, rel, _zipOutputStream, _zipCallback);
    }
    for (const std::string& subfolder : listing->subfolders) {
        if (!CompressDirectory(subfolder, rel, _zipOutputStream, _zipCallback)) return false;
    }
    _zipCallback->PostZip(directoryEntry);
    return true;
}

bool Zip::CompressFile(const std::string& _filePathName, const std::string& _parentRelPath,
                       Platform::ZipWriter& _zipOutputStream, IZipCallback* _zipCallback) {
    const std::string fileName = LastPart(_filePathName);
    ZipEntry entry = MakeEntry(_parentRelPath.empty() ? fileName : _parentRelPath + "/" + fileName);
    if (!_zipCallback->PreZip(entry)) return true;
    Platform::Result<std::vector<uint8_t>> content = ReadWholeFile(_filePathName);
    Platform::Status put = content ? Platform::Status() : Platform::Status(content.GetFailure());
    if (put) {
        entry.size = content->size();
        put = _zipOutputStream.PutFile(entry, std::move(*content));
    }
    if (!put) {
        Platform::Log::Error("[ZipUtility.ZipFile]: " + put.Error());
        return false;
    }
    _zipCallback->PostZip(entry);
    return true;
}

void Zip::DecompressFile(const std::string& _filePathName, const std::string& _outputPath,
                         IUnzipCallback* _unzipCallback, const std::string& _password) {
    (void)UnpackFile(_filePathName, _outputPath, _unzipCallback, _password);
}

Platform::Status Zip::UnpackFile(const std::string& archivePath, const std::string& outputDir, IUnzipCallback* callback,
                                 const std::string& password) {
    if (callback == nullptr) {
        Platform::Log::Error("[Zip]: unzip callback can not be null!");
        return Platform::Fail("no unzip callback");
    }
    if (archivePath.empty() || outputDir.empty()) {
        callback->FinishAllUnzip(false);
        return Platform::Fail("no archive or no output folder");
    }
    // Open the file first: the output folder is made only once there is
    // something to read, and before the archive's structure is read.
    Platform::Result<FileReader> file = FileReader::Open(archivePath);
    if (!file)
        return Finish(callback, Platform::Fail("cannot open " + archivePath + ": " + file.Error(), file.SystemError()));
    if (!file->IsRegularFile()) return Finish(callback, Platform::Fail("cannot open " + archivePath + ": not a file"));
    OutputFolder folder;
    if (Platform::Status opened = folder.Open(outputDir); !opened) return Finish(callback, opened.GetFailure());
    Platform::Result<std::unique_ptr<Platform::ZipReader>> reader = Platform::ZipReader::OpenFile(std::move(*file));
    if (!reader) return Finish(callback, reader.GetFailure());
    if (!password.empty()) (*reader)->SetPassword(password);
    if (Platform::Status fits = CheckSpace(**reader, folder); !fits) return Finish(callback, fits.GetFailure());
    // Every way out has been reported once, to the callback and in the result.
    Extraction extracted = ExtractAndFinish(std::move(*reader), folder, callback, &Platform::WorkerPool::Shared());
    if (extracted.damaged) return Finish(callback, extracted.status.GetFailure());
    return extracted.status;
}

Platform::Status Zip::UnpackEntries(const std::string& archivePath, const std::string& outputDir,
                                    const std::vector<std::string>& files, IUnzipCallback* callback,
                                    const std::string& password) {
    if (callback == nullptr) {
        Platform::Log::Error("[Zip]: unzip callback can not be null!");
        return Platform::Fail("no unzip callback");
    }
    if (archivePath.empty() || outputDir.empty()) {
        callback->FinishAllUnzip(false);
        return Platform::Fail("no archive or no output folder");
    }
    std::set<std::string> wanted(files.begin(), files.end());
    OutputFolder folder;
    if (Platform::Status opened = folder.Open(outputDir); !opened) return Finish(callback, opened.GetFailure());
    {
        Platform::Result<std::unique_ptr<Platform::ZipReader>> opened = Platform::ZipReader::OpenFile(archivePath);
        if (!opened) return Finish(callback, opened.GetFailure());
        Platform::ZipReader* reader = opened->get();
        if (!password.empty()) reader->SetPassword(password);
        const uint64_t count = reader->EntryCount();
        uint64_t declared = 0;
        std::set<std::string> found;
        for (uint64_t index = 0; index < count; ++index) {
            const Platform::Result<Platform::ZipEntryInfo> info = reader->Entry(index);
            if (!info) return Finish(callback, info.GetFailure());
            if (!wanted.count(info->entry.name) || info->entry.IsDirectory()) continue;
            found.insert(info->entry.name);
            declared += std::min<uint64_t>(info->entry.size, std::numeric_limits<uint64_t>::max() - declared);
        }
        for (const std::string& name : wanted)
            if (!found.count(name)) return Finish(callback, Platform::Fail(name + ": not in the archive"));
        Platform::Result<uint64_t> available = folder.AvailableBytes();
        if (!available) return Finish(callback, available.GetFailure());
        if (declared > *available) {
            return Finish(callback,
                          Platform::Fail("the entries unpack to " + std::to_string(declared) + " bytes, the disk has " +
                                             std::to_string(*available) + " bytes free",
                                         ENOSPC));
        }
        std::vector<uint8_t> buffer(CopyBufferSize);
        for (uint64_t index = 0; index < count; ++index) {
            const Platform::Result<Platform::ZipEntryInfo> info = reader->Entry(index);
            if (!info) return Finish(callback, info.GetFailure());
            const ZipEntry& entry = info->entry;
            if (entry.name.empty()) continue;
            if (!entry.IsDirectory() && !wanted.count(entry.name)) continue;
            if (!callback->PreUnzip(entry)) continue;
            Platform::Status allowed = OutputFolder::CheckName(entry.name);
            if (allowed && info->symbolicLink)
                allowed = Platform::Fail(entry.name + ": a symbolic link is not extracted");
            if (!allowed) return Finish(callback, allowed.GetFailure());
            if (entry.IsDirectory()) {
                if (Platform::Status made = folder.MakeDirectory(entry.name); !made)
                    return Finish(callback, made.GetFailure());
                continue;
            }
            ZipEntry temporary = entry;
            temporary.name = Platform::FileSystem::TemporaryWriteName(entry.name);
            Platform::Status written = ExtractFile(*reader, index, temporary, folder, buffer);
            if (written) written = folder.Replace(temporary.name, entry.name);
            if (!written) {
                (void)folder.Remove(temporary.name);
                return Finish(callback, written.GetFailure());
            }
            callback->PostUnzip(entry);
        }
    }
    callback->FinishAllUnzip(true);
    return {};
}

namespace {

// The in-memory and stream overloads: the same checks and extraction over a
// reader that openReader makes once the input has been checked.
template <typename OpenReader>
void DecompressWith(bool inputGiven, const std::string& outputPath, IUnzipCallback* callback,
                    const std::string& password, OpenReader openReader) {
    if (callback == nullptr) {
        Platform::Log::Error("[Zip]: unzip callback can not be null!");
        return;
    }
    if (!inputGiven || outputPath.empty()) {
        callback->FinishAllUnzip(false);
        return;
    }
    OutputFolder folder;
    if (Platform::Status opened = folder.Open(outputPath); !opened) {
        (void)Finish(callback, opened.GetFailure());
        return;
    }
    Platform::Result<std::unique_ptr<Platform::ZipReader>> reader = openReader();
    if (!reader) ThrowIfDamaged({reader.GetFailure(), true});
    if (!password.empty()) (*reader)->SetPassword(password);
    ThrowIfDamaged(ExtractAndFinish(std::move(*reader), folder, callback));
}

}  // namespace

void Zip::DecompressFile(const std::vector<uint8_t>* _fileBytes, const std::string& _outputPath,
                         IUnzipCallback* _unzipCallback, const std::string& _password) {
    DecompressWith(_fileBytes != nullptr, _outputPath, _unzipCallback, _password,
                   [&] { return Platform::ZipReader::OpenBytes(_fileBytes->data(), _fileBytes->size()); });
}

void Zip::DecompressFile(std::unique_ptr<std::istream> _inputStream, const std::string& _outputPath,
                         IUnzipCallback* _unzipCallback, const std::string& _password) {
    DecompressWith(_inputStream != nullptr, _outputPath, _unzipCallback, _password,
                   [&] { return Platform::ZipReader::OpenStream(std::move(_inputStream)); });
}

}  // namespace Framework::Inner
