/*
 * Exercises Zip's compression and extraction end to end, from real files in a temporary folder to
 * an archive and back. Tests that need an exact event sequence pass a RecordingZip or
 * RecordingUnzip, whose calls list then shows order, skipped entries and the final result as text
 * such as "pre:a/" or "finish:1". Archives come from Zip itself, from WriteRawArchive when the
 * entry list must be exact, or from command-line tools for interoperability. Failures are judged
 * by that list, by the log captured in LogCapture and by what exists on disk afterwards.
 */
#include "archive/Zip.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>

#include "archive/ArchiveTestSupport.h"
#include "platform/base/Log.h"
#include "platform/os/zip/ZipWriter.h"

using namespace ArchiveTest;
using Framework::Inner::Zip;
using Platform::LogCapture;
using Platform::LogLevel;

namespace {

const std::string password = "ab123456";

}  // namespace

// The expected lists fix the traversal order: a folder is announced, then its files, then its
// subfolders, and its own post call comes once everything below it is done.
TEST(ZipCompress, WritesFolderEntriesBeforeTheirContentAndPostsDepthFirst) {
    TempFolder temp;
    WriteFile(temp / "src/a/x", "x");
    WriteFile(temp / "src/a/b/y", "y");
    RecordingZip callback;
    Zip::Compress({temp / "src/a"}, temp / "out.zip", &callback);

    EXPECT_EQ(callback.calls, (std::vector<std::string>{"pre:a/", "pre:a/x", "post:a/x", "pre:a/b/", "pre:a/b/y",
                                                        "post:a/b/y", "post:a/b/", "post:a/", "finish:1"}));
    RecordingUnzip unzip;
    Zip::DecompressFile(temp / "out.zip", temp / "out", &unzip);
    // Extraction posts files but not folders: "pre:a/" and "pre:a/b/" have no matching post,
    // unlike in the compression list above.
    EXPECT_EQ(unzip.calls, (std::vector<std::string>{"pre:a/", "pre:a/x", "post:a/x", "pre:a/b/", "pre:a/b/y",
                                                     "post:a/b/y", "finish:1"}));
    EXPECT_EQ(ReadBytes(temp / "out/a/b/y"), ReadBytes(temp / "src/a/b/y"));
}

// An empty list is a valid request and succeeds, while a null list fails with "finish:0" in
// FailureTable.
TEST(ZipCompress, EmptyArrayWritesAnEmptyValidArchive) {
    TempFolder temp;
    RecordingZip callback;
    Zip::Compress(std::vector<std::string>{}, temp / "empty.zip", &callback);
    EXPECT_EQ(callback.calls, std::vector<std::string>{"finish:1"});
    ASSERT_TRUE(fs::exists(temp / "empty.zip"));
    // The / of TempFolder binds tighter than +, so the full path is built before it is joined to
    // the command text. An outside tool does the check because Zip reading its own output could
    // hide a shared mistake.
    EXPECT_TRUE(RunShell("7z t " + temp / "empty.zip")) << "7z does not accept the empty archive";
    RecordingUnzip unzip;
    Zip::DecompressFile(temp / "empty.zip", temp / "out", &unzip);
    EXPECT_EQ(unzip.calls, std::vector<std::string>{"finish:1"});
}

TEST(ZipCompress, LeavingOutAFolderLeavesOutItsContentAndStillSucceeds) {
    TempFolder temp;
    MakeTree(temp);
    RecordingZip callback;
    // Refusing the folder at its pre call prunes the whole subtree: nothing under a/ is offered to
    // the callback, and "post:a/" is not sent either.
    callback.skip = {"a/"};
    Zip::Compress({temp / "src/a", temp / "src/top.txt"}, temp / "out.zip", &callback);
    EXPECT_EQ(callback.calls, (std::vector<std::string>{"pre:a/", "pre:top.txt", "post:top.txt", "finish:1"}));
    RecordingUnzip unzip;
    Zip::DecompressFile(temp / "out.zip", temp / "out", &unzip);
    // The archive has no entry at all for the refused folder, so extraction does not even create
    // an empty a/.
    EXPECT_EQ(ListTree(temp / "out"), std::vector<std::string>{"top.txt"});
}

// The .meta rule applies to files found while walking a folder. A .meta file passed directly in
// the path list, like named.meta, is packed.
TEST(ZipCompress, LeavesOutMetaFilesInsideFoldersOnly) {
    TempFolder temp;
    WriteFile(temp / "src/a/x", "x");
    WriteFile(temp / "src/a/x.meta", "meta");
    WriteFile(temp / "src/named.meta", "named");
    LogCapture log;
    RecordingZip callback;
    Zip::Compress({temp / "src/a", temp / "src/named.meta"}, temp / "out.zip", &callback);
    EXPECT_TRUE(callback.lastResult);
    EXPECT_EQ(callback.Posts(), (std::vector<std::string>{"a/x", "a/", "named.meta"}));
    // Leaving out a file does not change the result, so the warning with its full path is the
    // trace that remains of it.
    EXPECT_TRUE(log.Contains(LogLevel::Warning, temp / "src/a/x.meta" + " not to zip"));
}

// Each block uses its own output name, so the checks on existing files cannot be confused by an
// earlier block.
TEST(ZipCompress, FailureTable) {
    TempFolder temp;
    WriteFile(temp / "src/f", "f");
    {
        SCOPED_TRACE("no callback");
        LogCapture log;
        // With no callback there is nobody to receive a finish call, so the error goes to the log
        // and no output file is created.
        Zip::Compress({temp / "src/f"}, temp / "none.zip", nullptr);
        EXPECT_EQ(log.Texts(LogLevel::Error), std::vector<std::string>{"[Zip]: zip callback can not be null!"});
        EXPECT_FALSE(fs::exists(temp / "none.zip"));
    }
    {
        SCOPED_TRACE("no paths, no output path");
        RecordingZip noArray, noOutput;
        // Argument failures send the finish call alone, with no pre or post before it.
        Zip::Compress(nullptr, temp / "null.zip", &noArray);
        Zip::Compress({temp / "src/f"}, "", &noOutput);
        EXPECT_EQ(noArray.calls, std::vector<std::string>{"finish:0"});
        EXPECT_EQ(noOutput.calls, std::vector<std::string>{"finish:0"});
        EXPECT_FALSE(fs::exists(temp / "null.zip"));
    }
    {
        SCOPED_TRACE("a path that is neither file nor folder stops, keeping what was written");
        RecordingZip callback;
        // The second path does not exist, so the third is not reached: "pre:f" appears once
        // although f is listed twice.
        Zip::Compress({temp / "src/f", temp / "missing", temp / "src/f"}, temp / "partial.zip", &callback);
        EXPECT_EQ(callback.calls, (std::vector<std::string>{"pre:f", "post:f", "finish:0"}));
        RecordingUnzip unzip;
        // The failed run must still close its archive properly. Extracting it proves that the
        // entries written before the stop are readable.
        Zip::DecompressFile(temp / "partial.zip", temp / "partial", &unzip);
        EXPECT_TRUE(unzip.lastResult);
        EXPECT_EQ(ListTree(temp / "partial"), std::vector<std::string>{"f"});
    }
}

// A failure below a folder is milder than a bad path in the top-level list: the entry is logged
// and skipped, and the final result stays true.
TEST(ZipCompress, AFileThatCannotBeReadInsideAFolderIsLoggedAndTheFolderGoesOn) {
    TempFolder temp;
    WriteFile(temp / "src/a/good", "good");
    // A link to nothing is listed as a file of the folder but cannot be opened.
    fs::create_symlink(temp / "nowhere", temp / "src/a/broken");
    LogCapture log;
    RecordingZip callback;
    Zip::Compress({temp / "src/a"}, temp / "folder.zip", &callback);
    // The broken file gets a pre call but no post, which is how a caller can tell that it was not
    // packed although the run ends with "finish:1".
    EXPECT_EQ(callback.calls,
              (std::vector<std::string>{"pre:a/", "pre:a/broken", "pre:a/good", "post:a/good", "post:a/", "finish:1"}));
    EXPECT_TRUE(log.Contains(LogLevel::Error, "[ZipUtility.ZipFile]: "));
}

TEST(ZipRoundTrip, PasswordRestoresEveryFileAndIsNeededToRead) {
    TempFolder temp;
    MakeTree(temp);
    RecordingZip zip;
    Zip::Compress({temp / "src/a", temp / "src/top.txt"}, temp / "p.zip", &zip, password);
    ASSERT_TRUE(zip.lastResult);

    RecordingUnzip unzip;
    std::vector<uint8_t> bytes = ReadBytes(temp / "p.zip");
    // The byte form takes a pointer to the buffer, and the same buffer serves the second
    // extraction below.
    Zip::DecompressFile(&bytes, temp / "out", &unzip, password);
    EXPECT_TRUE(unzip.lastResult);
    ExpectSameTree(temp / "src", temp / "out");

    LogCapture log;
    RecordingUnzip without;
    Zip::DecompressFile(&bytes, temp / "without", &without);
    // The folder entry carries no encrypted content and passes. The first file, a/x, is where the
    // missing password shows, and extraction stops there.
    EXPECT_EQ(without.calls, (std::vector<std::string>{"pre:a/", "pre:a/x", "finish:0"}));
    EXPECT_TRUE(log.Contains(LogLevel::Error, "[ZipUtility.UnzipFile]: a/x: "));
    // The password is absent from the log even though the entry name is written there.
    EXPECT_FALSE(log.Contains(password));
}

// The path, byte and stream forms must agree on the order of callbacks as well as on the files
// written, so both are compared.
TEST(ZipDecompress, ThreeFormsGiveTheSameResult) {
    TempFolder temp;
    MakeTree(temp);
    RecordingZip zip;
    Zip::Compress({temp / "src/a", temp / "src/top.txt"}, temp / "p.zip", &zip, password);
    std::vector<uint8_t> bytes = ReadBytes(temp / "p.zip");

    RecordingUnzip fromFile, fromBytes, fromStream;
    Zip::DecompressFile(temp / "p.zip", temp / "file", &fromFile, password);
    Zip::DecompressFile(&bytes, temp / "bytes", &fromBytes, password);
    Zip::DecompressFile(std::make_unique<std::ifstream>(temp / "p.zip", std::ios::binary), temp / "stream", &fromStream,
                        password);
    // Comparing file with bytes and file with stream is enough to show that all three lists are
    // equal, and the last call then needs checking on one of them only.
    EXPECT_EQ(fromFile.calls, fromBytes.calls);
    EXPECT_EQ(fromFile.calls, fromStream.calls);
    EXPECT_EQ(fromFile.calls.back(), "finish:1");
    ExpectSameTree(temp / "src", temp / "file");
    ExpectSameTree(temp / "src", temp / "bytes");
    ExpectSameTree(temp / "src", temp / "stream");
}

TEST(ZipDecompress, SkippedEntriesAreNotWrittenAndExtractionGoesOn) {
    TempFolder temp;
    WriteRawArchive(temp / "a.zip", {{"d/", ""}, {"d/f", "f"}, {"d/g", "g"}});
    RecordingUnzip unzip;
    // Only the file is refused. Its folder and its sibling d/g are still extracted, and the result
    // stays true.
    unzip.skip = {"d/f"};
    Zip::DecompressFile(temp / "a.zip", temp / "out", &unzip);
    EXPECT_EQ(unzip.calls, (std::vector<std::string>{"pre:d/", "pre:d/f", "pre:d/g", "post:d/g", "finish:1"}));
    EXPECT_EQ(ListTree(temp / "out"), (std::vector<std::string>{"d/", "d/g"}));
}

// Extraction creates folders from their own entries and does not infer them from file names. With
// no "d/" entry, d/f has no folder to go into.
TEST(ZipDecompress, AFileWhoseFolderHasNoEntryFails) {
    TempFolder temp;
    WriteRawArchive(temp / "a.zip", {{"d/f", "f"}});
    LogCapture log;
    RecordingUnzip unzip;
    Zip::DecompressFile(temp / "a.zip", temp / "out", &unzip);
    // The pre call comes before the attempt to create the file, so the failing entry is still
    // announced.
    EXPECT_EQ(unzip.calls, (std::vector<std::string>{"pre:d/f", "finish:0"}));
    EXPECT_TRUE(log.Contains(LogLevel::Error, "[ZipUtility.UnzipFile]: "));
}

// True while this process holds a descriptor open on the file.
bool HeldOpen(const std::string& path) {
    // Resolves links in the path first, because the entries under /proc/self/fd give the real path
    // of each open file. The file must exist, or canonical throws.
    const fs::path target = fs::canonical(path);
    for (const auto& item : fs::directory_iterator("/proc/self/fd")) {
        // A descriptor may have gone by the time it is read, for example the one used for this
        // listing. The error code form then returns an empty path, which does not match, instead
        // of throwing.
        std::error_code ignored;
        if (fs::read_symlink(item.path(), ignored) == target) return true;
    }
    return false;
}

// A seekable stream over the archive that notes when it is closed.
class ClosingStream : public std::istringstream {
public:
    // Copies the bytes into the stream's own string and keeps a reference to the caller's flag, so
    // the flag must outlive the stream.
    ClosingStream(const std::vector<uint8_t>& bytes, bool& closed)
        : std::istringstream(std::string(bytes.begin(), bytes.end())), closed(closed) {}
    // The flag is set on destruction, so it records when the owner of the stream lets go of it.
    ~ClosingStream() override { closed = true; }

private:
    bool& closed;
};

TEST(ZipDecompress, TheArchiveIsClosedBeforeSuccessIsReported) {
    TempFolder temp;
    WriteRawArchive(temp / "a.zip", {{"d/", ""}, {"d/f", "f"}});
    std::vector<uint8_t> bytes = ReadBytes(temp / "a.zip");

    // Samples the state at the moment of the finish call. A check after DecompressFile returns
    // would prove nothing, since the stream it was given is gone by then in any case.
    struct Watch : RecordingUnzip {
        // Must be set before the extraction starts, because calling an empty std::function throws.
        std::function<bool()> closed;
        bool closedAtFinish = false;
        void FinishAllUnzip(bool result) override {
            closedAtFinish = closed();
            RecordingUnzip::FinishAllUnzip(result);
        }
    };
    bool streamClosed = false;
    Watch fromStream;
    fromStream.closed = [&] { return streamClosed; };
    Zip::DecompressFile(std::make_unique<ClosingStream>(bytes, streamClosed), temp / "stream", &fromStream);
    EXPECT_EQ(fromStream.calls, (std::vector<std::string>{"pre:d/", "pre:d/f", "post:d/f", "finish:1"}));
    EXPECT_TRUE(fromStream.closedAtFinish);

    Watch fromFile;
    // The file form opens the archive itself, so there is no stream to watch and the process's
    // descriptor table is consulted instead.
    fromFile.closed = [&] { return !HeldOpen(temp / "a.zip"); };
    Zip::DecompressFile(temp / "a.zip", temp / "file", &fromFile);
    EXPECT_TRUE(fromFile.lastResult);
    EXPECT_TRUE(fromFile.closedAtFinish);
}

// The offsets stored in a zip count from the archive's own first byte. Here that byte stands at
// stream position 4096, so offset 0 must be read as 4096 and each seek shifted by as much.
TEST(ZipDecompress, AStreamIsReadFromWhereItStands) {
    TempFolder temp;
    WriteRawArchive(temp / "a.zip", {{"d/", ""}, {"d/f", "content of f"}}, password);
    std::vector<uint8_t> archive = ReadBytes(temp / "a.zip");
    // 4096 filler bytes come first, so code that seeks to absolute stream positions would land in
    // the filler or in the wrong part of the archive.
    std::string prefixed = std::string(4096, 'J') + std::string(archive.begin(), archive.end());
    auto stream = std::make_unique<std::istringstream>(prefixed);
    stream->seekg(4096);
    RecordingUnzip unzip;
    Zip::DecompressFile(std::move(stream), temp / "out", &unzip, password);
    EXPECT_EQ(unzip.calls, (std::vector<std::string>{"pre:d/", "pre:d/f", "post:d/f", "finish:1"}));
    const std::string expected = "content of f";
    EXPECT_EQ(ReadBytes(temp / "out/d/f"), std::vector<uint8_t>(expected.begin(), expected.end()));
}

// Two different failures are told apart by their side effects: a file that opens but is no archive
// leaves an output folder behind, and a file that does not exist leaves none.
TEST(ZipDecompress, TheFileFormMakesTheOutputFolderOnceTheFileIsOpen) {
    TempFolder temp;
    WriteFile(temp / "not.zip", std::string("this is not an archive\n"));
    LogCapture log;
    fs::create_directories(temp / "folder.zip");
    RecordingUnzip notAZip, missing, folder;
    Zip::DecompressFile(temp / "not.zip", temp / "out1", &notAZip);
    Zip::DecompressFile(temp / "missing.zip", temp / "out2", &missing);
    Zip::DecompressFile(temp / "folder.zip", temp / "out3", &folder);
    EXPECT_EQ(notAZip.calls, std::vector<std::string>{"finish:0"});
    EXPECT_EQ(missing.calls, std::vector<std::string>{"finish:0"});
    EXPECT_EQ(folder.calls, std::vector<std::string>{"finish:0"});
    // As in the stream form: the folder comes before the archive is read.
    EXPECT_TRUE(fs::is_directory(temp / "out1"));
    // Nothing to read: nothing made.
    EXPECT_FALSE(fs::exists(temp / "out2"));
    auto errors = log.Texts(LogLevel::Error);
    // Three failing calls give exactly three error lines, so a failure is logged once and not
    // again on its way out.
    ASSERT_EQ(errors.size(), 3u);
    // rfind with start position 0 can match only at the beginning, so this tests for a prefix
    // without searching the whole line.
    for (const auto& line : errors) EXPECT_EQ(line.rfind("[ZipUtility.UnzipFile]: ", 0), 0u) << line;
}

TEST(ZipDecompress, OverwritesExistingFiles) {
    TempFolder temp;
    // The old file is far longer than the new content. Without truncation the result would be
    // "new" followed by 9997 old bytes.
    WriteFile(temp / "out/f", std::string(10000, 'o'));
    WriteRawArchive(temp / "a.zip", {{"f", "new"}});
    RecordingUnzip unzip;
    Zip::DecompressFile(temp / "a.zip", temp / "out", &unzip);
    EXPECT_TRUE(unzip.lastResult);
    EXPECT_EQ(ReadBytes(temp / "out/f"), (std::vector<uint8_t>{'n', 'e', 'w'}));
}

TEST(ZipDecompress, FailureTableForMissingArguments) {
    TempFolder temp;
    WriteRawArchive(temp / "a.zip", {{"f", "f"}});
    std::vector<uint8_t> bytes = ReadBytes(temp / "a.zip");
    LogCapture log;
    Zip::DecompressFile(temp / "a.zip", temp / "out", nullptr);
    Zip::DecompressFile(&bytes, temp / "out", nullptr);
    // "x" is not an archive, yet no structure error comes out: the callback is checked before the
    // stream is read.
    Zip::DecompressFile(std::make_unique<std::istringstream>("x"), temp / "out", nullptr);
    EXPECT_EQ(log.Texts(LogLevel::Error), std::vector<std::string>(3, "[Zip]: unzip callback can not be null!"));

    RecordingUnzip noPath, noOut, noBytes, noBytesOut, noStream, noStreamOut;
    Zip::DecompressFile(std::string(), temp / "out", &noPath);
    Zip::DecompressFile(temp / "a.zip", "", &noOut);
    // The typed null selects the byte form, as the empty unique_ptr below selects the stream form.
    Zip::DecompressFile(static_cast<const std::vector<uint8_t>*>(nullptr), temp / "out", &noBytes);
    Zip::DecompressFile(&bytes, "", &noBytesOut);
    Zip::DecompressFile(std::unique_ptr<std::istream>(), temp / "out", &noStream);
    Zip::DecompressFile(std::make_unique<std::istringstream>("x"), "", &noStreamOut);
    for (RecordingUnzip* callback : {&noPath, &noOut, &noBytes, &noBytesOut, &noStream, &noStreamOut}) {
        // Unlike a null callback, a missing input or output path can be reported, so each callback
        // gets one failed finish and nothing else.
        EXPECT_EQ(callback->calls, std::vector<std::string>{"finish:0"});
    }
    // The valid output path was passed to several of these calls, and none of them may create it
    // before its arguments are accepted.
    EXPECT_FALSE(fs::exists(temp / "out"));
}

// The hostile set: each case writes nothing outside its output folder and
// ends as the failure table says.
struct HostileCase {
    // Also becomes part of the generated test name, so it must stay distinct once its spaces are
    // turned into underscores.
    const char* name;
    // Builds the archive at path; may prepare the output folder.
    void (*make)(const TempFolder& temp, const std::string& path);
    // Structure errors reach callers of the byte and stream forms.
    bool structureError;
};

const HostileCase hostileCases[] = {
    {"zip slip",
     [](const TempFolder&, const std::string& path) {
         // The good entry comes first and is extracted, then the second would resolve from out/ to
         // temp/outside/x. This shows that the bad entry fails without undoing earlier ones.
         WriteRawArchive(path, {{"ok", "ok"}, {"../outside/x", "x"}});
     },
     false},
    {"deep zip slip",
     [](const TempFolder&, const std::string& path) {
         // Starts inside a real folder, so checking only for a leading ".." would not catch it:
         // out/d/../../outside/x is again temp/outside/x.
         WriteRawArchive(path, {{"d/", ""}, {"d/../../outside/x", "x"}});
     },
     false},
    {"absolute path",
     [](const TempFolder& temp, const std::string& path) {
         // Joining an absolute path to the output folder can discard the folder altogether, so
         // this needs a case apart from the ".." ones.
         WriteRawArchive(path, {{temp / "outside/x", "x"}});
     },
     false},
    {"symbolic link entry",
     [](const TempFolder& temp, const std::string& path) {
         fs::create_directories(temp / "linksrc");
         fs::create_symlink(temp / "outside", temp / "linksrc/link");
         // The -y option stores the link itself instead of the file it points to. A failed ASSERT
         // here leaves only this lambda, not the test that called it.
         ASSERT_TRUE(RunShell("cd " + temp / "linksrc" + " && zip -y -q " + path + " link"));
     },
     false},
    {"link already in the output folder",
     [](const TempFolder& temp, const std::string& path) {
         fs::create_directories(temp / "out");
         // The names in this archive are harmless. The danger is on disk: following the existing
         // link would put d/x into temp/outside.
         fs::create_symlink(temp / "outside", temp / "out/d");
         WriteRawArchive(path, {{"d/", ""}, {"d/x", "x"}});
     },
     false},
    {"link as the file itself",
     [](const TempFolder& temp, const std::string& path) {
         fs::create_directories(temp / "out");
         // The link points to a file that does not exist yet, so opening it for writing and
         // following it would create outside/x.
         fs::create_symlink(temp / "outside/x", temp / "out/x");
         WriteRawArchive(path, {{"x", "x"}});
     },
     false},
    {"wrong password",
     [](const TempFolder&, const std::string& path) {
         // The archive is well formed, so this counts as a failure of an entry and reaches the
         // callback in all three forms.
         WriteRawArchive(path, {{"x", "content"}}, "other99");
     },
     false},
    {"truncated file",
     [](const TempFolder& temp, const std::string& path) {
         WriteRawArchive(temp / "whole.zip", {{"x", std::string(5000, 'x')}, {"y", "y"}});
         std::vector<uint8_t> bytes = ReadBytes(temp / "whole.zip");
         // The directory of a zip stands at its end, so keeping the first half loses it and the
         // archive cannot be opened at all.
         bytes.resize(bytes.size() / 2);
         WriteFile(path, bytes);
     },
     true},
    {"not a zip",
     [](const TempFolder&, const std::string& path) { WriteFile(path, std::string("this is not an archive\n")); },
     true},
};

// GoogleTest finds this by overload and uses it in failure messages. Without it the struct would
// be printed as raw bytes.
void PrintTo(const HostileCase& hostile, std::ostream* out) { *out << hostile.name; }

enum class Form { File, Bytes, Stream };

void PrintTo(Form form, std::ostream* out) {
    *out << (form == Form::File ? "file" : form == Form::Bytes ? "bytes" : "stream");
}

class ZipHostile : public ::testing::TestWithParam<std::tuple<HostileCase, Form>> {};

TEST_P(ZipHostile, WritesNothingOutsideAndFails) {
    const auto& [hostile, form] = GetParam();
    TempFolder temp;
    // Created in advance so that an escaping write would succeed and be seen, instead of failing
    // for lack of a folder.
    fs::create_directories(temp / "outside");
    hostile.make(temp, temp / "hostile.zip");
    // Read for all three forms, so each of them works on the same archive content.
    std::vector<uint8_t> bytes = ReadBytes(temp / "hostile.zip");

    LogCapture log;
    RecordingUnzip unzip;
    bool threw = false;
    try {
        switch (form) {
            case Form::File: Zip::DecompressFile(temp / "hostile.zip", temp / "out", &unzip, password); break;
            case Form::Bytes: Zip::DecompressFile(&bytes, temp / "out", &unzip, password); break;
            case Form::Stream:
                Zip::DecompressFile(std::make_unique<std::ifstream>(temp / "hostile.zip", std::ios::binary),
                                    temp / "out", &unzip, password);
                break;
        }
    } catch (const Platform::ZipError&) {
        threw = true;
    }
    EXPECT_TRUE(ListTree(temp / "outside").empty()) << "written outside the output folder";
    EXPECT_FALSE(fs::exists(temp / "x"));
    // A broken archive structure is thrown to the caller by the byte and stream forms, without a
    // finish call. The file form turns the same error into a log line and "finish:0", as entry
    // failures are reported in each form.
    if (hostile.structureError && form != Form::File) {
        EXPECT_TRUE(threw);
        EXPECT_EQ(unzip.finishCount, 0);
    } else {
        EXPECT_FALSE(threw);
        EXPECT_EQ(unzip.finishCount, 1);
        EXPECT_FALSE(unzip.lastResult);
        EXPECT_TRUE(log.Contains(LogLevel::Error, "[ZipUtility.UnzipFile]: "));
    }
    EXPECT_FALSE(log.Contains(password));
    // A post call means that a file was completed. Only the harmless "ok" entry of the first case
    // may have one, so any other post is a failure even when nothing landed outside.
    for (const auto& call : unzip.calls) EXPECT_EQ(call.rfind("post:", 0) == 0 && call != "post:ok", false) << call;
}

// Nine cases times three forms give 27 tests, each with a fresh temporary folder.
INSTANTIATE_TEST_SUITE_P(Cases, ZipHostile,
                         ::testing::Combine(::testing::ValuesIn(hostileCases),
                                            ::testing::Values(Form::File, Form::Bytes, Form::Stream)),
                         [](const auto& testInfo) {
                             std::string name = std::get<0>(testInfo.param).name;
                             for (char& c : name) {
                                 // GoogleTest accepts only letters, digits and underscores in
                                 // these names, so "zip slip" in the file form becomes
                                 // zip_slip_file.
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             const Form form = std::get<1>(testInfo.param);
                             return name + (form == Form::File ? "_file" : form == Form::Bytes ? "_bytes" : "_stream");
                         });

// Interoperability with Info-ZIP and 7-Zip, in both directions.
TEST(ZipInterop, OurPasswordArchiveExtractsWithUnzipAnd7z) {
    TempFolder temp;
    MakeTree(temp);
    RecordingZip zip;
    Zip::Compress({temp / "src/a", temp / "src/top.txt"}, temp / "p.zip", &zip, password);
    ASSERT_TRUE(zip.lastResult);
    ASSERT_TRUE(RunShell("unzip -q -P " + password + " " + temp / "p.zip" + " -d " + temp / "unzip"));
    ExpectSameTree(temp / "src", temp / "unzip");
    ASSERT_TRUE(RunShell("7z x -y -p" + password + " -o" + temp / "7z" + " " + temp / "p.zip"));
    ExpectSameTree(temp / "src", temp / "7z");
    // Shows that the archive is really encrypted: the two successes above would also occur if the
    // password had been ignored.
    EXPECT_FALSE(RunShell("unzip -q -P wrong000 " + temp / "p.zip" + " -d " + temp / "wrong"));
}

struct ToolCase {
    const char* name;
    const char* command;  // run inside src/, writing ../tool.zip
};

void PrintTo(const ToolCase& tool, std::ostream* out) { *out << tool.command; }

class ZipToolArchive : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ZipToolArchive, ExtractsWithTheRightPasswordOnly) {
    TempFolder temp;
    MakeTree(temp);
    // Adds an entry without content to the usual tree, a boundary case for both the stored and the
    // deflated variants.
    WriteFile(temp / "src/empty", std::string());
    std::string command = GetParam().command;
    // Replaces the first "PW" in the command, so each command must contain it and no earlier text
    // may match. A missing placeholder makes replace throw.
    command.replace(command.find("PW"), 2, password);
    ASSERT_TRUE(RunShell("cd " + temp / "src" + " && " + command));
    std::vector<uint8_t> bytes = ReadBytes(temp / "tool.zip");

    RecordingUnzip unzip;
    Zip::DecompressFile(&bytes, temp / "out", &unzip, password);
    EXPECT_TRUE(unzip.lastResult);
    ExpectSameTree(temp / "src", temp / "out");

    RecordingUnzip wrong;
    LogCapture log;
    // Which entry fails is left open here, and only the overall result is checked.
    Zip::DecompressFile(&bytes, temp / "wrong", &wrong, "zz999999");
    EXPECT_FALSE(wrong.lastResult);
}

// Each tool is used with and without compression. Stored entries have no deflate data that would
// fail to decode under a wrong key, so a wrong password has to be noticed in another way.
INSTANTIATE_TEST_SUITE_P(
    Tools, ZipToolArchive,
    ::testing::Values(ToolCase{"zip_deflate", "zip -q -r -P PW ../tool.zip a top.txt empty"},
                      ToolCase{"zip_stored", "zip -q -r -0 -P PW ../tool.zip a top.txt empty"},
                      ToolCase{"sevenzip_zipcrypto", "7z a -tzip -mem=ZipCrypto -pPW ../tool.zip a top.txt empty"},
                      ToolCase{"sevenzip_stored", "7z a -tzip -mx=0 -mem=ZipCrypto -pPW ../tool.zip a top.txt empty"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A full disk ends the extraction as a failure of the entry being written.
TEST(ZipDiskFull, ExtractionFailsCleanly) {
    TempFolder temp;
    const std::string mountPoint = temp / "small";
    fs::create_directories(mountPoint);
    // Mounting needs privileges that a test run may lack, so the outcome selects between a real 1
    // MiB file system and the size limit below.
    const bool mounted = ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m") == 0;
    struct rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // The default action of SIGXFSZ ends the process. When it is ignored, a write past the limit
    // returns an error that the extraction can handle.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    if (!mounted) {
        // Without a small file system, a file-size limit makes writes fail the same way.
        struct rlimit limit = saved;
        // Lowers only the soft limit, so the process can raise it again afterwards. At 1 MiB,
        // "small" fits and the 4 MiB "big" does not.
        limit.rlim_cur = 1024 * 1024;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    // In the fallback this file is itself written under the limit, so it has to stay below 1 MiB.
    // The repeated letter compresses to far less than that.
    WriteRawArchive(temp / "big.zip", {{"small", "fits"}, {"big", std::string(4 * 1024 * 1024, 'b')}, {"after", "a"}},
                    password);
    std::vector<uint8_t> bytes = ReadBytes(temp / "big.zip");

    LogCapture log;
    RecordingUnzip unzip;
    // The archive is passed as bytes and only the output lies under the mount point, so running
    // out of space can hit nothing but the extracted files.
    Zip::DecompressFile(&bytes, mountPoint + "/out", &unzip, password);

    // The limit and the signal handler apply to the whole process, and a mounted folder cannot be
    // removed with the temporary one. All of it is undone before the results are checked.
    if (mounted) {
        ::umount(mountPoint.c_str());
    } else {
        ::setrlimit(RLIMIT_FSIZE, &saved);
    }
    std::signal(SIGXFSZ, previousHandler);
    // "small" is complete, "big" is announced but not posted, and "after" is not tried although it
    // would be tiny: the first failed write ends the run.
    EXPECT_EQ(unzip.calls, (std::vector<std::string>{"pre:small", "post:small", "pre:big", "finish:0"}));
    EXPECT_TRUE(log.Contains(LogLevel::Error, "[ZipUtility.UnzipFile]: big: "));
}
