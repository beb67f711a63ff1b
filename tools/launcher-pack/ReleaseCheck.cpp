/*
 * Checks a release folder against its own configuration, package, statement and, when one is
 * given, the release before it, and turns the findings into a summary, a text or JSON.
 * Checker::Run reads the server's configuration, plans which archive entries to read, has
 * EntryReading digest them on several threads, and then runs the checks on the calling thread, so
 * that the findings come in a fixed order. The plan fills the shared list of sources, and tasks
 * and archives refer to it by position, so planning has to end before the reading begins. The
 * later checks pick up the digests by source and entry number. The functions at the end count and
 * group the findings by pack and kind.
 */
#include "ReleaseCheck.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "Jobs.h"
#include "Names.h"
#include "ReleaseDiff.h"
#include "ReleaseHistory.h"
#include "ReleaseSigning.h"
#include "archive/OutputFolder.h"
#include "hot_update/HotUpdateConfig.h"
#include "hot_update/KeyList.h"
#include "hot_update/PackageNames.h"
#include "hot_update/ReleaseStatement.h"
#include "hot_update/ReleaseTrust.h"
#include "hot_update/UpdatePlan.h"
#include "launch/HotUpdateDownloadHandler.h"
#include "platform/base/Format.h"
#include "platform/engine/assets/AssetBundle.h"
#include "platform/os/crypto/Base64.h"
#include "platform/os/crypto/Md5.h"
#include "platform/os/fs/FileSystem.h"
#include "platform/os/json/Json.h"
#include "platform/os/zip/ZipReader.h"

namespace LauncherPack {

namespace {

namespace fs = std::filesystem;
using Framework::Inner::AssetHotUpdateData;
using Framework::Inner::EntryBundleFileName;
using Framework::Inner::EntryObjectName;
using Framework::Inner::File2MD5Code;
using Framework::Inner::HotUpdateConfig;

// The size of the buffer an entry is read through, so that a large entry takes no more memory than
// a small one unless its content is kept.
constexpr size_t ReadChunk = 64 * 1024;
// Entries at least this large are read first, largest first, so that no
// thread is left with one long entry while the others have finished.
constexpr uint64_t LargeEntryBytes = 4 * 1024 * 1024;
// Readers one thread keeps open at once (each holds its archive's
// directory in memory).
constexpr size_t ReadersPerThread = 4;

// The bundle's path below the package's assets folder. In the pack's own archive the bundle lies
// at the root, which is why CheckArchive compares with EntryBundleFileName alone.
std::string EntryBundlePath() { return HotUpdateDownloadHandler::MainAssetBundleName + "/" + EntryBundleFileName; }

// Seconds since the epoch, used where options.now is not positive. A positive options.now thus
// sets the time of the trust and expiry checks, but CheckStatement is not given it.
int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The path below the cdn/ folder that an address names; none when it is on
// none of the origins.
std::optional<std::string> CdnPath(const std::string& url, const std::vector<std::string>& origins) {
    // An origin ending in "/r/" and an address going on with "/r/v1/a.zip?x=1" give "v1/a.zip":
    // the origin loses its last slash, the rest starts at the slash after it, and the query and
    // the leading slash are cut off at the end.
    std::string rest;
    if (!origins.empty()) {
        bool matched = false;
        for (const std::string& origin : origins) {
            std::string prefix = origin;
            while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
            // The slash after the prefix is required, since otherwise an origin ending in "/cdn"
            // would also match an address under "/cdn2/". The first origin that matches decides,
            // so with one origin inside another their order matters.
            if (url.compare(0, prefix.size(), prefix) == 0 && url.size() > prefix.size() && url[prefix.size()] == '/') {
                rest = url.substr(prefix.size());
                matched = true;
                break;
            }
        }
        if (!matched) return std::nullopt;
    } else {
        // Without origins any host will do and the whole path after it counts. The search starts
        // three characters on, behind "://", so that the scheme's own slashes are not taken for
        // the path's.
        size_t scheme = url.find("://");
        if (scheme == std::string::npos) return std::nullopt;
        size_t path = url.find('/', scheme + 3);
        if (path == std::string::npos) return std::nullopt;
        rest = url.substr(path);
    }
    // Without a query or fragment the search gives npos, and substr then keeps the whole text. An
    // address that ends at the origin's slash gives an empty path, not none, and the caller's name
    // check has to judge it.
    rest = rest.substr(0, rest.find_first_of("?#"));
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    return rest;
}

// The pack a line names first (`pack "Music": ...`), for lines made
// elsewhere; empty when it names none.
std::string PackNamedIn(const std::string& line) {
    size_t start = line.find("pack \"");
    if (start == std::string::npos) return "";
    // "pack " has five characters, so this is the opening quote. The loop after it steps over a
    // backslash together with the character behind it, so that an escaped quote inside the name
    // does not end it.
    size_t quote = start + 5;
    size_t end = quote + 1;
    while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
    // Reached when no closing quote follows; a backslash as the last character takes end one past
    // the size, hence the comparison with >=.
    if (end >= line.size()) return "";
    // The quoted part is parsed as a JSON string, quotes included, which undoes the escapes.
    // Parsing is told not to throw, so text that is no JSON string ends as an empty name.
    Platform::Json::Value name = Platform::Json::Value::parse(line.substr(quote, end - quote + 1), nullptr, false);
    return name.is_string() ? name.get<std::string>() : "";
}

// A release's signature file, as launcher-pack writes it.
struct SignatureFile {
    // A signature file can name its signer here, in the list of signatures, or in both; AsServed
    // passes on both forms and SignersOf merges them.
    std::string signingKey;
    std::string signature;
    std::vector<Framework::Inner::WireSignature> signatures;
};
LAUNCHER_JSON_RECORD(SignatureFile, signingKey, signature, signatures)

// ---- reading entries on several threads ----

// An archive whose entries are read ahead: a pack's archive in cdn/ (with the
// password) or the package (without).
struct Source {
    fs::path path;
    // Decides whether a worker's reader is given the archive password after opening.
    bool encrypted = false;
};

// source is a position in the list of sources and index the entry's position in that archive.
// Together they are the key under which the result is found again, so a pair is planned once.
struct EntryTask {
    size_t source = 0;
    uint64_t index = 0;
    uint64_t size = 0;  // declared, for the progress and the order
    // Has to be decided here, before the reading, because the content is dropped chunk by chunk
    // otherwise.
    bool keep = false;  // the content is wanted (the entry bundle)
};

// An entry read to its end: its MD5, or why it could not be read, and
// whether that was the archive's structure.
struct EntryRead {
    // Empty until the entry has been tried. The checks dereference it without asking, so each way
    // out of a read has to set it, failures included.
    std::optional<Platform::Result<std::string>> digest;
    // Tells a broken archive from a single bad entry: on damage the checks give up the whole
    // archive, while other failures are noted and the next entry is looked at.
    bool damage = false;
    std::string content;
};

// Reads every task's entry on `jobs` threads, each with readers of its own
// (a reader belongs to one thread). The calling thread tells the progress
// while it waits. Work that is not a task (the statement's digests) runs
// first, on one of the threads.
class EntryReading {
public:
    // Takes copies of its own, so the caller's list of sources may change afterwards without an
    // effect on the threads.
    EntryReading(std::vector<Source> sources, std::vector<EntryTask> tasks, std::string password)
        : sources(std::move(sources)), tasks(std::move(tasks)), password(std::move(password)) {
        // Here "this->" is needed: the plain name would mean the parameter, which has been moved
        // from and is empty. The results get their full size before a thread starts, so no element
        // moves while the threads write to them.
        reads.resize(this->tasks.size());
        for (size_t i = 0; i < this->tasks.size(); ++i) byEntry[{this->tasks[i].source, this->tasks[i].index}] = i;
    }

    // The workers share one counter over a sorted list of task numbers and stop when it passes the
    // end. jobs must be at least 1: with 0 the wait below would be over at once, and the digests
    // would stay unset.
    void Run(unsigned jobs, const std::function<void()>& beside, Progress& progress) {
        // Large entries first, largest first; the rest in the archives' order,
        // which keeps each thread on few archives at a time.
        std::vector<size_t> order(tasks.size());
        // The task numbers are sorted, not the tasks, because reads and byEntry go by a task's
        // original position.
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        // With tasks of 1, 5, 2 and 9 MiB the partition gives the order 1, 3, 0, 2, and the sort
        // of its large part then gives 3, 1, 0, 2. Both steps are stable, so the small entries
        // stay in the archives' order.
        std::stable_partition(order.begin(), order.end(),
                              [this](size_t i) { return tasks[i].size >= LargeEntryBytes; });
        // The first small entry, or the end when there is none; the sort by size stops before it.
        auto large =
            std::find_if(order.begin(), order.end(), [this](size_t i) { return tasks[i].size < LargeEntryBytes; });
        std::stable_sort(order.begin(), large, [this](size_t a, size_t b) { return tasks[a].size > tasks[b].size; });
        uint64_t total = 0;
        // These are the sizes the archives declare. An entry that fails part of the way adds fewer
        // bytes, so the count need not reach the total.
        for (const EntryTask& task : tasks) total += task.size;
        progress.Start(total);

        std::atomic<size_t> next{0};
        // Starts as taken when there is no extra work, so that no worker calls an empty function,
        // which would throw.
        std::atomic<bool> besideTaken{!beside};
        std::atomic<uint64_t> bytesRead{0};
        std::mutex mutex;
        std::condition_variable finished;
        // Counts workers, not tasks, so it reaches zero only after the extra work has ended too.
        size_t running = jobs;  // guarded by mutex
        std::string label;      // guarded by mutex: the entry read last begun
        auto work = [&] {
            // exchange gives the old value, so just one worker sees false and runs the extra work
            // while the others begin on the entries. That work must therefore not touch what the
            // workers write.
            if (!besideTaken.exchange(true)) beside();
            Readers readers(*this);
            // fetch_add hands each position to one worker. A worker's last call gets a position
            // past the end, which ends its loop.
            for (size_t at = next.fetch_add(1); at < order.size(); at = next.fetch_add(1)) {
                const EntryTask& task = tasks[order[at]];
                Platform::ZipReader* reader = readers.For(task.source);
                // No other worker has this task, so its result is written without the lock.
                EntryRead& read = reads[order[at]];
                if (!reader) {
                    // The planning opened this archive, but each thread opens it anew and that can
                    // still fail. Marked as damage, it makes the check report the archive once and
                    // leave it.
                    read.digest = Platform::Result<std::string>(Platform::Fail("the archive cannot be opened"));
                    read.damage = true;
                    continue;
                }
                Platform::Result<Platform::ZipEntryInfo> info = reader->Entry(task.index);
                // A failure here only costs the progress its label; the result comes from
                // ReadEntry either way. The lock is there because the calling thread copies the
                // label.
                if (info) {
                    std::lock_guard lock(mutex);
                    label = info->entry.name;
                }
                read.digest = ReadEntry(*reader, task.index, task.keep ? &read.content : nullptr, bytesRead);
                // Asked straight after the failed read, because the reader goes on to other
                // entries and tells about its last failure only.
                read.damage = !*read.digest && reader->LastFailureIsDamage();
            }
            // The count changes under the mutex the waiting thread tests it with, so the last
            // worker's notice cannot fall between that test and the wait.
            std::lock_guard lock(mutex);
            if (--running == 0) finished.notify_all();
        };
        std::vector<std::thread> threads;
        for (unsigned i = 0; i < jobs; ++i) threads.emplace_back(work);
        {
            std::unique_lock lock(mutex);
            // wait_for gives false when 100 ms pass with workers still running, which is the
            // moment to tell the progress, and true once the last one is done.
            while (!finished.wait_for(lock, std::chrono::milliseconds(100), [&] { return running == 0; })) {
                // The label is copied under the lock and the lock given back before Advance, so
                // that slow output does not hold up workers that want to set the label.
                std::string what = label;
                lock.unlock();
                progress.Advance(bytesRead.load(), what);
                lock.lock();
            }
        }
        // The workers use this function's local variables by reference, and the results may be
        // read without a lock only once every worker has been joined.
        for (std::thread& thread : threads) thread.join();
        // Tells the final count, since the workers may have read on after the last tick of the
        // loop above.
        progress.Advance(bytesRead.load(), "");
        progress.Finish();
    }

    // The entry's read, when it was a task.
    EntryRead* Find(size_t source, uint64_t index) {
        // Meant for after Run. Checker::Read moves the result out through this pointer, so what
        // stays behind is no longer the entry's read.
        auto found = byEntry.find({source, index});
        return found == byEntry.end() ? nullptr : &reads[found->second];
    }

private:
    // The readers of one thread, the few it used last.
    class Readers {
    public:
        explicit Readers(const EntryReading& reading) : reading(reading) {}

        // Keeps the readers with the last used in front. With 3, 1, 7, 2 open, a call for 7
        // rotates the first three and leaves 7, 3, 1, 2; a call for a fifth archive drops 2. The
        // pointer stays good until its reader is dropped, and a worker uses one reader at a time.
        Platform::ZipReader* For(size_t source) {
            for (auto it = open.begin(); it != open.end(); ++it) {
                if (it->first != source) continue;
                std::rotate(open.begin(), it, it + 1);
                return open.front().second.get();
            }
            Platform::Result<std::unique_ptr<Platform::ZipReader>> opened =
                Platform::ZipReader::OpenFile(reading.sources[source].path.string());
            // The failure is not remembered, so the archive's next task on this thread tries to
            // open it again.
            if (!opened) return nullptr;
            if (reading.sources[source].encrypted) (*opened)->SetPassword(reading.password);
            // The last one is the one unused for longest. It goes before the new one comes in, so
            // no more than ReadersPerThread directories are held in the list.
            if (open.size() == ReadersPerThread) open.pop_back();
            open.insert(open.begin(), {source, std::move(*opened)});
            return open.front().second.get();
        }

    private:
        // Sources and password are constant, so the threads may share them without a lock.
        const EntryReading& reading;
        std::vector<std::pair<size_t, std::unique_ptr<Platform::ZipReader>>> open;
    };

    // The entry's MD5, reading it to its end (which checks its length and
    // CRC); why not when it cannot be read. content, when given, gets the
    // entry's bytes.
    static Platform::Result<std::string> ReadEntry(Platform::ZipReader& reader, uint64_t index, std::string* content,
                                                   std::atomic<uint64_t>& bytesRead) {
        // Works on its own reader, digest and buffer; the byte count is all it shares with other
        // threads.
        Platform::Result<std::unique_ptr<Platform::ZipEntryStream>> opened = reader.OpenEntry(index);
        if (!opened) return opened.GetFailure();
        std::unique_ptr<Platform::ZipEntryStream> stream = std::move(*opened);
        Platform::Md5 md5;
        std::vector<uint8_t> buffer(ReadChunk);
        for (;;) {
            Platform::Result<size_t> got = stream->Read(buffer.data(), buffer.size());
            if (!got) return got.GetFailure();
            // Zero bytes mean the end. An empty entry comes here at once and gets the MD5 of no
            // bytes, like any empty file.
            if (*got == 0) break;
            md5.Update(buffer.data(), *got);
            if (content) content->append(reinterpret_cast<const char*>(buffer.data()), *got);
            // Relaxed order is enough, because the number is only shown and no other data is read
            // on the strength of it.
            bytesRead.fetch_add(*got, std::memory_order_relaxed);
        }
        return md5.FinishHex();
    }

    const std::vector<Source> sources;
    const std::vector<EntryTask> tasks;
    const std::string password;
    // Each task's result, written by the one thread that ran it and read
    // after every thread has been joined.
    std::vector<EntryRead> reads;
    // From source and entry number to the position in tasks and reads. It is filled by the
    // constructor and only looked up later.
    std::map<std::pair<size_t, uint64_t>, size_t> byEntry;
};

// ---- the checks ----

class Checker {
public:
    Checker(const CheckOptions& options, Progress& progress) : options(options), progress(progress) {}

    // The order of the steps sets the order of the findings, and some steps need earlier ones, as
    // noted below. The report is moved out at the end, so a Checker serves for one run.
    CheckReport Run() {
        std::optional<HotUpdateConfig> server = ReadConfig("HotUpdateConfig.json", ReadServerText());
        // Counts the packs the configuration lists, including those whose archives turn out to be
        // missing or unreadable.
        if (server) report.packs = server->AllNormalAssets.size();
        std::vector<Archive> archives;
        if (server) archives = PlanArchives(*server);
        // The statement's digests read the archives whole, beside their
        // entries; its lines come after the content's, as they always have.
        std::vector<std::string> statementLines;
        // Also runs without a readable configuration: the list of archives is then empty, but the
        // package's entries and the statement are still read. statementLines is written by a
        // worker and used only after ReadAhead has joined it.
        ReadAhead(archives, [&] { statementLines = CheckStatement(options.release, options.publicKeys); });
        for (Archive& archive : archives) CheckArchive(archive);
        CheckPackage(server);
        // Can be judged only after both the archives and the package, since either may hold the
        // bundle and set the flag.
        if (!entryBundleSeen)
            Problem("bundle", "",
                    "no entry bundle: neither the " + HotUpdateDownloadHandler::MainAssetBundleName +
                        " pack nor the package holds " + EntryBundlePath());
        for (std::string& line : statementLines) StatementProblem(std::move(line));
        // Has to follow the statement's lines, because it looks among the problems for an expiry
        // already reported before adding one.
        CheckTrustAndExpiry();
        if (server && !options.previousRelease.empty()) CheckAgainstPrevious(*server);
        // The move is spelled out because report is a member, which a return would otherwise copy.
        return std::move(report);
    }

private:
    // An archive that opened and whose directory was read through. pack points into the server's
    // configuration, which Run keeps alive longer than the archives.
    struct Archive {
        const AssetHotUpdateData* pack = nullptr;
        std::string display;  // cdn/<path>
        size_t source = 0;
        // The calling thread's own reader, for the directory and for entries not read ahead; the
        // workers open theirs separately.
        std::unique_ptr<Platform::ZipReader> reader;
    };

    // The arguments come as kind, pack, line, but a finding is stored as pack, kind, text. An
    // empty pack stands for the release as a whole.
    void Problem(std::string kind, std::string pack, std::string line) {
        report.problems.push_back({std::move(pack), std::move(kind), std::move(line)});
    }
    // Warnings are kept apart from the problems, so a release with warnings alone is still summed
    // up as having no problem.
    void Warning(std::string kind, std::string pack, std::string line) {
        report.warnings.push_back({std::move(pack), std::move(kind), std::move(line)});
    }

    std::optional<std::string> ReadServerText() {
        auto text = Platform::FileSystem::ReadAllText(options.release.Config().string());
        if (!text) Problem("configuration", "", "HotUpdateConfig.json: missing or unreadable");
        return text;
    }

    // Reads a configuration as the launcher would and reports why it would
    // refuse it, and what it would pass over; gives the record even then
    // when its shape is right, so that the rest can still be checked.
    std::optional<HotUpdateConfig> ReadConfig(const std::string& where, const std::optional<std::string>& text,
                                              bool report = true) {
        // Silent, since whoever failed to read the text has reported it. In this method the
        // parameter report hides the member of the same name; Problem still adds to the member.
        if (!text) return std::nullopt;
        ConfigReading reading = ReadConfigText(*text, where);
        if (report)
            for (std::string& line : reading.problems) {
                // The name is taken out first, because the line is moved away in the next
                // statement.
                std::string pack = PackNamedIn(line);
                Problem("configuration", std::move(pack), std::move(line));
            }
        return std::move(reading.config);
    }

    // The archives each address names, opened; what is wrong with the
    // addresses, the sizes and the archives' structure is reported here, in
    // the configuration's order.
    std::vector<Archive> PlanArchives(const HotUpdateConfig& server) {
        std::vector<Archive> archives;
        for (const AssetHotUpdateData& pack : server.AllNormalAssets) {
            std::string where = "pack " + Quoted(pack.AssetName);
            // A set, so that a pack whose two addresses lead to the same file has its archive
            // opened and checked once, not twice.
            std::set<std::string> paths;
            using Template = std::pair<const char*, const std::string*>;
            for (auto [field, urlTemplate] : {Template{"DownloadUrl", &pack.DownloadUrl},
                                              Template{"DownloadUrl_Backup", &pack.DownloadUrl_Backup}}) {
                if (urlTemplate->empty()) {
                    // An unusable address does not end the pack: the other address is still tried,
                    // and its archive is checked if it names one.
                    Problem("address", pack.AssetName, where + ": " + field + " is empty");
                    continue;
                }
                // The address exactly as the download stage makes it.
                std::string url = Platform::Format(*urlTemplate, pack.FolderName);
                std::optional<std::string> path = CdnPath(url, options.cdnOrigins);
                // The tests build on one another: the path must exist before its name is judged,
                // and the name must be accepted before it is joined to the cdn folder to look for
                // a file.
                if (!path) {
                    Problem("address", pack.AssetName,
                            where + ": " + field + " " + url + " is on none of the CDN origins");
                } else if (!Framework::Inner::IsSafePackFileName(*path)) {
                    Problem("address", pack.AssetName, where + ": " + field + " " + url + " names no file inside cdn/");
                } else if (!fs::is_regular_file(options.release.Cdn() / *path)) {
                    Problem("address", pack.AssetName, where + ": " + field + " " + url + ": no file cdn/" + *path);
                } else {
                    paths.insert(*path);
                }
            }
            for (const std::string& path : paths) {
                Archive archive;
                archive.pack = &pack;
                archive.display = "cdn/" + path;
                fs::path file = options.release.Cdn() / path;
                std::error_code error;
                auto size = fs::file_size(file, error);
                // When the size cannot be asked, nothing is said here and opening the file has its
                // turn. A wrong size does not keep the archive from being checked further.
                if (!error && static_cast<int64_t>(size) != pack.AssetSize)
                    Problem("size", pack.AssetName,
                            where + ": AssetSize " + std::to_string(pack.AssetSize) + " but " + archive.display +
                                " has " + std::to_string(size) + " bytes");
                Platform::Result<std::unique_ptr<Platform::ZipReader>> opened =
                    Platform::ZipReader::OpenFile(file.string());
                std::optional<std::string> unreadable;
                if (!opened) {
                    unreadable = opened.Error();
                } else {
                    archive.reader = std::move(*opened);
                    archive.reader->SetPassword(options.archivePassword);
                    // Goes through the whole directory now and stops at the first bad record, so
                    // that an archive with a broken directory gets no tasks for the threads.
                    for (uint64_t index = 0; index < archive.reader->EntryCount() && !unreadable; ++index) {
                        Platform::Result<Platform::ZipEntryInfo> info = archive.reader->Entry(index);
                        if (!info) unreadable = info.Error();
                    }
                }
                if (unreadable) {
                    Problem("archive", pack.AssetName,
                            where + ": " + archive.display + " is not a readable zip archive: " + *unreadable);
                    // The archive is left out of the list, so its files are not reported as
                    // missing one by one on top of this.
                    continue;
                }
                // Taken before the push, so it is the position the new source gets: the third
                // archive gets 2.
                archive.source = sources.size();
                sources.push_back({file, true});
                archives.push_back(std::move(archive));
            }
        }
        return archives;
    }

    // The release's statement, signatures and key lists as the hot patch
    // service sends them (it serves these very files); none when the
    // release is not signed or its signature file does not read.
    std::optional<Framework::Inner::SignedStatement> AsServed() const {
        auto statement =
            Platform::FileSystem::ReadAllText((options.release.folder / Framework::Inner::StatementFileName).string());
        auto signature =
            Platform::FileSystem::ReadAllText((options.release.folder / Framework::Inner::SignatureFileName).string());
        if (!statement || !signature) return std::nullopt;
        auto file = Platform::Json::FromJson<SignatureFile>(*signature);
        if (!file) return std::nullopt;
        std::vector<Framework::Inner::SignedKeyList> lists;
        // Counts up until a file is missing or does not read: with lists 2, 3 and 5 in the folder,
        // 2 and 3 are taken and 5 is not, since the numbers must follow without a gap.
        for (int64_t version = 2;; ++version) {
            auto text =
                Platform::FileSystem::ReadAllText((options.release.folder / Framework::Inner::KeyListFolderName /
                                                   Framework::Inner::KeyListFileName(version))
                                                      .string());
            if (!text) break;
            auto list = Platform::Json::FromJson<Framework::Inner::SignedKeyList>(*text);
            if (!list) break;
            lists.push_back(std::move(*list));
        }
        // The statement goes in as the file's own bytes in Base64, not parsed and written again,
        // because a signature holds for exact bytes.
        return Framework::Inner::DecodeSignedStatement(Platform::Base64::Encode(*statement), file->signature,
                                                       file->signingKey, file->signatures, lists);
    }

    // Reads the content of every archive's file entries, and of the
    // package's packs, on several threads; the checks below then find each
    // entry's read here, in their own order.
    void ReadAhead(const std::vector<Archive>& archives, const std::function<void()>& beside) {
        std::vector<EntryTask> tasks;
        for (const Archive& archive : archives) {
            bool isEntryPack = archive.pack->AssetName == HotUpdateDownloadHandler::MainAssetBundleName;
            for (uint64_t index = 0; index < archive.reader->EntryCount(); ++index) {
                Platform::Result<Platform::ZipEntryInfo> info = archive.reader->Entry(index);
                // Unnamed entries and folders have no content to compare, and CheckArchive passes
                // over them as well. Entries it refuses for their names are read all the same;
                // their results are then not used.
                if (!info || info->entry.name.empty() || info->entry.IsDirectory()) continue;
                // The last field must agree with the keep that CheckArchive works out. If it were
                // false here and true there, the bundle would be checked with empty content.
                tasks.push_back(
                    {archive.source, index, info->entry.size, isEntryPack && info->entry.name == EntryBundleFileName});
            }
        }
        // Has to come before the reading is made: it adds the package to the sources, and
        // EntryReading copies that list.
        PlanPackageEntries(tasks);
        unsigned jobs = JobCount(options.jobs);
        reading = std::make_unique<EntryReading>(sources, std::move(tasks), options.archivePassword);
        reading->Run(jobs, beside, progress);
    }

    // The package's entries under the folders of the packs its
    // configuration lists; nothing when the package cannot be read (its
    // check says why).
    void PlanPackageEntries(std::vector<EntryTask>& tasks) {
        if (!fs::is_regular_file(options.release.Package())) return;
        auto configText = ReadPackageEntry(options.release.Package(), PackageConfigEntry);
        if (!configText) return;
        // Problems are not reported here, because CheckPackage reads the same configuration again
        // and reports them then.
        std::optional<HotUpdateConfig> package = ReadConfig(PackageConfigName(options.release), *configText, false);
        if (!package) return;
        Platform::Result<std::unique_ptr<Platform::ZipReader>> opened =
            Platform::ZipReader::OpenFile(options.release.Package().string());
        if (!opened) return;
        // Stays empty when one of the steps above gives up; the package's entries are then read
        // one after another by Read.
        packageSource = sources.size();
        sources.push_back({options.release.Package(), false});
        std::set<std::string> prefixes;
        for (const AssetHotUpdateData& pack : package->AllNormalAssets)
            if (!PackNameRefusal(pack.AssetName)) prefixes.insert("assets/" + pack.AssetName + "/");
        Platform::ZipReader& reader = **opened;
        for (uint64_t index = 0; index < reader.EntryCount(); ++index) {
            Platform::Result<Platform::ZipEntryInfo> info = reader.Entry(index);
            // Tasks planned so far are kept. CheckPackagePacks goes through the same directory and
            // reports the record that fails.
            if (!info) return;
            const std::string& name = info->entry.name;
            if (info->entry.IsDirectory()) continue;
            // For "assets/Music/a/b.ogg" the first slash is at 6 and the second at 12, so the
            // first 13 characters, "assets/Music/", are looked up. "assets/HotUpdateConfig.json"
            // has no second slash and is passed over. In a name without any slash npos + 1 wraps
            // to 0, and the search again finds nothing.
            size_t second = name.find('/', name.find('/') + 1);
            if (second == std::string::npos || !prefixes.count(name.substr(0, second + 1))) continue;
            tasks.push_back({*packageSource, index, info->entry.size, false});
        }
    }

    // The entry's read: the one made ahead, or made now.
    EntryRead Read(Platform::ZipReader& reader, std::optional<size_t> source, uint64_t index, bool keep) {
        // A result made ahead is moved out, not copied, as a kept bundle may be large. Without a
        // source number, or for an entry that was no task, the entry is read below on the calling
        // thread.
        if (reading && source)
            if (EntryRead* ahead = reading->Find(*source, index)) return std::move(*ahead);
        // Not read ahead (the entry was planned otherwise): read it here.
        EntryRead read;
        Platform::Result<std::unique_ptr<Platform::ZipEntryStream>> opened = reader.OpenEntry(index);
        if (!opened) {
            read.digest = Platform::Result<std::string>(opened.GetFailure());
            read.damage = reader.LastFailureIsDamage();
            return read;
        }
        Platform::Md5 md5;
        std::vector<uint8_t> buffer(ReadChunk);
        for (;;) {
            Platform::Result<size_t> got = (*opened)->Read(buffer.data(), buffer.size());
            if (!got) {
                read.digest = Platform::Result<std::string>(got.GetFailure());
                return read;
            }
            if (*got == 0) break;
            md5.Update(buffer.data(), *got);
            if (keep) read.content.append(reinterpret_cast<const char*>(buffer.data()), *got);
        }
        read.digest = md5.FinishHex();
        return read;
    }

    // Goes through the entries as the launcher's unpacking would meet them, collecting names and
    // digests, and then compares these with the pack's MD5 list. The comparison is reached only
    // when the archive's structure held to the end; with half the entries known, files would be
    // called missing that are there.
    void CheckArchive(Archive& archive) {
        const AssetHotUpdateData& pack = *archive.pack;
        const std::string& name0 = pack.AssetName;
        std::string where = "pack " + Quoted(pack.AssetName) + ": " + archive.display;
        bool isEntryPack = pack.AssetName == HotUpdateDownloadHandler::MainAssetBundleName;
        // Kept apart from files so that a listed file can be told to be present but unreadable: it
        // is then in files and not here.
        std::map<std::string, std::string> digests;  // file entries read to their end
        std::set<std::string> files;                 // every file entry
        std::set<std::string> folders;
        std::set<std::string> refused;        // file entries the unpacking refuses (reported)
        std::vector<std::string> unreadable;  // "name: why"
        std::optional<std::string> bundle;
        for (uint64_t index = 0; index < archive.reader->EntryCount(); ++index) {
            Platform::Result<Platform::ZipEntryInfo> read = archive.reader->Entry(index);
            if (!read) {
                Problem("archive", name0, where + " is not a readable zip archive: " + read.Error());
                return;
            }
            const Platform::ZipEntryInfo& info = *read;
            const std::string& name = info.entry.name;
            // The launcher's unpacking skips unnamed entries and refuses
            // the rest of these.
            if (name.empty()) continue;
            // A folder's entry ends in "/"; its name is checked as the
            // unpacking checks it.
            std::optional<std::string> refusal;
            // A folder's trailing slashes are cut before FileNameRefusal sees the name, so "a/b/"
            // is asked about as "a/b". A name of slashes alone becomes empty, as npos + 1 is 0. If
            // that finds no reason, the general wording stands in.
            if (!info.entry.IsDirectory())
                refusal = FileNameRefusal(name);
            else if (!Framework::Inner::OutputFolder::CheckName(name))
                refusal = FileNameRefusal(name.substr(0, name.find_last_not_of('/') + 1))
                              .value_or("a name the launcher's unpacking refuses");
            if (!refusal && info.symbolicLink) refusal = "a symbolic link";
            if (refusal) {
                Problem("entry", name0,
                        where + ": entry " + Quoted(name) + " is refused by the launcher's unpacking: " + *refusal);
                // Remembered so that the comparison with the list does not also call the file
                // missing. It never gets into files, so it is not called unlisted either.
                if (!info.entry.IsDirectory()) refused.insert(name);
                continue;
            }
            if (info.entry.IsDirectory()) {
                // The unpacking makes a folder with its missing parents.
                for (size_t end = name.find('/'); end != std::string::npos; end = name.find('/', end + 1))
                    folders.insert(name.substr(0, end));
                continue;
            }
            // The unpacking writes a second entry of a name over the
            // first: which content a device gets depends on the order.
            if (!files.insert(name).second)
                Problem("entry", name0, where + ": entry " + Quoted(name) + " is in the archive twice");
            // Looking for the direct parent is enough, because a folder's entry adds its parents
            // too: "a/b/" puts both "a" and "a/b" into the set. A file "a/b/c.txt" passes after
            // that entry and is a problem before it; a file at the root needs no folder.
            size_t slash = name.rfind('/');
            if (slash != std::string::npos && !folders.count(name.substr(0, slash)))
                Problem("entry", name0,
                        where + ": entry " + Quoted(name) + " comes before its folder's entry " +
                            Quoted(name.substr(0, slash + 1)) + ": the launcher cannot unpack it");
            bool keep = isEntryPack && name == EntryBundleFileName;
            // Present, even if unreadable: that is reported on its own.
            if (keep) entryBundleSeen = true;
            EntryRead entry = Read(*archive.reader, archive.source, index, keep);
            const Platform::Result<std::string>& digest = *entry.digest;
            // Damage makes the rest of the archive worthless, so it ends the check. A failure
            // without damage is collected, since its meaning depends on how the other entries
            // fare.
            if (!digest && entry.damage) {
                Problem("archive", name0, where + " is not a readable zip archive: " + digest.Error());
                return;
            }
            if (!digest) {
                unreadable.push_back(Quoted(name) + ": " + digest.Error());
                continue;
            }
            // With a name in the archive twice the later digest stays, just as the later file
            // stays on a device.
            digests[name] = *digest;
            if (keep) bundle = std::move(entry.content);
        }
        // When every file fails, the password is the likely cause and one line says so: three
        // failures among three files give one problem, one among three gives a line for that
        // entry. An archive without files has no failures and passes here.
        if (!unreadable.empty() && unreadable.size() == files.size()) {
            Problem("archive", name0, where + " does not open with the archive password (" + unreadable.front() + ")");
        } else {
            for (const std::string& entry : unreadable)
                Problem("unreadable", name0, where + ": entry " + entry + " (a damaged entry or another password)");
        }
        for (const File2MD5Code& listed : pack.MD5Codes) {
            // Its refusal has been reported, so neither its absence nor its digest is looked at.
            if (refused.count(listed.fileName)) continue;
            if (!files.count(listed.fileName)) {
                Problem("missing", name0,
                        where + ": listed file " + Quoted(listed.fileName) + " is not in the archive");
                continue;
            }
            // No digest for a file that is present means it could not be read, which has been
            // reported already.
            auto found = digests.find(listed.fileName);
            if (found != digests.end() && found->second != listed.md5Code)
                Problem("md5", name0,
                        where + ": file " + Quoted(listed.fileName) + " has MD5 " + found->second + ", listed " +
                            listed.md5Code);
        }
        std::set<std::string> listedNames;
        for (const File2MD5Code& listed : pack.MD5Codes) listedNames.insert(listed.fileName);
        for (const std::string& name : files)
            if (!listedNames.count(name))
                Problem("unlisted", name0, where + ": file " + Quoted(name) + " is not listed");
        // Set only when the bundle was read to its end, so a cut-off bundle is not tried.
        if (bundle) CheckEntryBundle(name0, where + ": " + EntryBundleFileName, *bundle);
    }

    void CheckEntryBundle(const std::string& pack, const std::string& where, const std::string& bytes) {
        // Set even when the bundle then fails to load: what is wrong with it is reported here, and
        // Run must not add that there is none. For the package this is the place where the flag is
        // set.
        entryBundleSeen = true;
        Platform::Result<Platform::AssetBundle> bundle = Platform::AssetBundle::LoadFromMemory(bytes);
        if (!bundle) {
            Problem("bundle", pack, where + ": the entry bundle cannot be loaded: " + bundle.Error());
        } else if (!bundle->LoadAsset(EntryObjectName)) {
            Problem("bundle", pack, where + ": the entry bundle holds no " + Quoted(EntryObjectName));
        }
    }

    void CheckPackage(const std::optional<HotUpdateConfig>& server) {
        std::string where = options.release.packageName;
        if (!fs::is_regular_file(options.release.Package())) {
            Problem("package", "", where + ": missing");
            return;
        }
        // A package without a readable configuration is still searched for the entry bundle
        // further down.
        auto configText = ReadPackageEntry(options.release.Package(), PackageConfigEntry);
        if (!configText) {
            Problem("package", "", where + ": " + configText.Error());
        } else {
            std::string configName = PackageConfigName(options.release);
            std::optional<HotUpdateConfig> package = ReadConfig(configName, *configText);
            if (package && server && Framework::Inner::PackageReplacesInstalled(*package, server)) {
                Problem("package", "",
                        Platform::Format("ShopVer: the package's configuration has {0} and the server's {1}: every "
                                         "start after an update would remove the installed packs and adopt the "
                                         "package's configuration again",
                                         package->ShopVer, server->ShopVer));
            }
            // Needs the package's configuration alone, so it runs even when the server's could not
            // be read.
            if (package) CheckPackagePacks(*package);
            // A device with the package has its packs as installed: the
            // server's must follow them as any next release would.
            if (package && server)
                for (const std::string& line : VersionProblems(*package, *server))
                    Problem("version", PackNamedIn(line), "the package's and the server's configuration: " + line);
        }
        std::string bundlePath = "assets/" + EntryBundlePath();
        // There are three outcomes: the package could not be searched, it was searched and holds
        // no bundle, or the bundle's bytes. The second is no problem here, because the bundle may
        // come with its pack; Run decides that.
        auto bundle = FindPackageEntry(options.release.Package(), bundlePath);
        if (!bundle) {
            Problem("bundle", "", where + ": " + bundlePath + ": " + bundle.Error());
        } else if (*bundle) {
            CheckEntryBundle("", where + ": " + bundlePath, **bundle);
        }
    }

    // The packs the package's configuration lists are the device's installed
    // packs until it downloads others: the package must hold each, under
    // assets/<AssetName>/, with exactly the listed files and digests.
    void CheckPackagePacks(const HotUpdateConfig& package) {
        Platform::Result<std::unique_ptr<Platform::ZipReader>> opened =
            Platform::ZipReader::OpenFile(options.release.Package().string());
        const std::string& packageName = options.release.packageName;
        if (!opened) {
            Problem("package", "", packageName + " is not a readable zip archive: " + opened.Error());
            return;
        }
        std::unique_ptr<Platform::ZipReader> reader = std::move(*opened);
        for (const AssetHotUpdateData& pack : package.AllNormalAssets) {
            if (PackNameRefusal(pack.AssetName)) continue;  // reported with the configuration
            const std::string& name0 = pack.AssetName;
            std::string prefix = "assets/" + pack.AssetName + "/";
            std::string where = "pack " + Quoted(pack.AssetName) + ": " + packageName + "!/" + prefix;
            // An empty digest marks an entry that is present but could not be read.
            std::map<std::string, std::string> digests;  // below the prefix
            // Set by any entry below the prefix, the folder's own included, so a pack without
            // files counts as held if its folder is there.
            bool held = false;
            for (uint64_t index = 0; index < reader->EntryCount(); ++index) {
                Platform::Result<Platform::ZipEntryInfo> info = reader->Entry(index);
                if (!info) {
                    Problem("package", "", packageName + " is not a readable zip archive: " + info.Error());
                    return;
                }
                const std::string& name = info->entry.name;
                if (name.compare(0, prefix.size(), prefix) != 0) continue;
                held = true;
                if (info->entry.IsDirectory()) continue;
                // Looked up before this entry is added, so the first of two equal names passes and
                // the second is reported.
                if (digests.count(name.substr(prefix.size())))
                    Problem("entry", name0, where + ": entry " + Quoted(name) + " is in the package twice");
                EntryRead entry = Read(*reader, packageSource, index, false);
                const Platform::Result<std::string>& digest = *entry.digest;
                if (!digest && entry.damage) {
                    Problem("package", "", packageName + " is not a readable zip archive: " + digest.Error());
                    return;
                }
                if (!digest) {
                    Problem("unreadable", name0,
                            where + ": entry " + Quoted(name) + " cannot be read: " + digest.Error());
                    // Keeps the file from being called missing below, and the MD5 comparison
                    // passes over an empty digest.
                    digests[name.substr(prefix.size())] = "";
                    continue;
                }
                digests[name.substr(prefix.size())] = *digest;
            }
            if (!held) {
                Problem("package", name0,
                        PackageConfigName(options.release) + ": pack " + Quoted(pack.AssetName) +
                            " is listed, but the package does not hold it (no " + prefix +
                            "): a new device counts it as installed and never downloads it");
                // One line for the whole pack is enough; going on would report each listed file as
                // missing.
                continue;
            }
            for (const File2MD5Code& listed : pack.MD5Codes) {
                auto found = digests.find(listed.fileName);
                if (found == digests.end()) {
                    Problem("missing", name0,
                            where + ": listed file " + Quoted(listed.fileName) + " is not in the package");
                    continue;
                }
                if (!found->second.empty() && found->second != listed.md5Code)
                    Problem("md5", name0,
                            where + ": file " + Quoted(listed.fileName) + " has MD5 " + found->second + ", listed " +
                                listed.md5Code);
                // Files found in the list are taken out, so what is left after the loop is what
                // the list does not name.
                digests.erase(found);
            }
            for (const auto& [name, digest] : digests)
                Problem("unlisted", name0, where + ": file " + Quoted(name) + " is not listed");
        }
    }

    // A line of the statement's check, of its kind.
    void StatementProblem(std::string line) {
        std::string pack = PackNamedIn(line);
        // rfind from position 0 tests whether the line starts with this text. Both the statement's
        // check and CheckTrustAndExpiry are recognised by this wording, so it cannot change in one
        // place alone.
        if (line.rfind("statement: expired at ", 0) == 0) {
            line += ": every device refuses the release; re-sign it with launcher-pack sign " +
                    options.release.folder.string() + " --signing-key KEY --expires 30d";
            Problem("expiry", "", std::move(line));
            return;
        }
        Problem("statement", std::move(pack), std::move(line));
    }

    // The release as a device with these settings checks it on its first
    // launch: the settings' keys, then the key lists the release carries
    // (keys/), and a threshold of the keys in force signing the statement.
    void CheckTrust(bool signedRelease) {
        using Framework::Inner::ReleaseRefusal;
        // Also none when the statement is there but the signature file is missing or does not
        // read, and the release then counts as unsigned.
        std::optional<Framework::Inner::SignedStatement> served = AsServed();
        if (!signedRelease || !served) {
            Problem("trust", "",
                    "statement: the release is not signed, but the launcher's settings list releasePublicKeys: "
                    "every device refuses it (unsigned)");
            return;
        }
        auto config = Platform::FileSystem::ReadAllText(options.release.Config().string());
        if (!config) return;  // reported with the configuration
        // Only the settings' keys are filled in; the rest keeps its defaults, which stands for a
        // device that has accepted no release yet.
        Framework::Inner::DeviceReleaseState device;
        device.settingsKeys = *options.launcherKeys;
        int64_t now = options.now > 0 ? options.now : Now();
        Framework::Inner::ReleaseCheck checked = Framework::Inner::CheckServerRelease(device, *config, *served, now);
        const Framework::Inner::ReleaseVerdict& verdict = checked.verdict;
        std::string signers;
        for (const std::string& key : SignersOf()) signers += (signers.empty() ? "" : ", ") + key;
        std::string trusted;
        for (const Settings::PublicKey& key : *options.launcherKeys)
            trusted += (trusted.empty() ? "" : ", ") + key.base64;
        // The refusals about the signature or its key share one message, with the launcher's
        // reason inside it, because what helps to mend them is the same pair of lists: who signed
        // and who is trusted.
        switch (verdict.refusal) {
            case ReleaseRefusal::Unsigned:
            case ReleaseRefusal::UnknownKey:
            case ReleaseRefusal::RevokedKey:
            case ReleaseRefusal::TooFewSignatures:
            case ReleaseRefusal::BadSignature:
                Problem("trust", "",
                        "statement: signed by a key the launcher does not trust: " + signers + " (" + verdict.reason +
                            "; the settings' releasePublicKeys hold " + trusted +
                            ", with the key lists in keys/ after them): every device refuses the release");
                break;
            case ReleaseRefusal::KeyChain:
                Problem("trust", "",
                        "statement: the release's key lists (keys/) are refused by the launcher: " + verdict.reason +
                            ": every device refuses the release");
                break;
            case ReleaseRefusal::TooLong:
                Problem("statement", "", "statement: " + verdict.reason + ": every device refuses the release");
                break;
            default:
                // Accepted; or refused for what the statement's own check
                // reports (digest, expiry, a statement that does not read).
                break;
        }
    }

    // The keys the signature file names, base64, the single one first.
    std::vector<std::string> SignersOf() const {
        // A missing or unreadable signature file gives an empty list. A key that is named both
        // alone and in the list of signatures is taken once.
        std::vector<std::string> keys;
        auto text =
            Platform::FileSystem::ReadAllText((options.release.folder / Framework::Inner::SignatureFileName).string());
        auto file = text ? Platform::Json::FromJson<SignatureFile>(*text) : std::nullopt;
        if (!file) return keys;
        if (!file->signingKey.empty()) keys.push_back(file->signingKey);
        for (const auto& signature : file->signatures)
            if (std::find(keys.begin(), keys.end(), signature.key) == keys.end()) keys.push_back(signature.key);
        return keys;
    }

    // The launcher's own keys, and a statement that runs out soon.
    void CheckTrustAndExpiry() {
        fs::path statementPath = options.release.folder / Framework::Inner::StatementFileName;
        bool signedRelease = fs::exists(statementPath);
        // Comes before the test for a statement, because an unsigned release is a problem just
        // when the launcher has keys of its own. Without such keys it passes.
        if (options.launcherKeys && !options.launcherKeys->empty()) CheckTrust(signedRelease);
        if (!signedRelease) return;
        auto text = Platform::FileSystem::ReadAllText(statementPath.string());
        auto statement = text ? Platform::Json::FromJson<Framework::Inner::ReleaseStatement>(*text) : std::nullopt;
        if (!statement) return;  // the statement's check says so
        auto expires = Framework::Inner::ParseUtcTime(statement->expires);
        int64_t now = options.now > 0 ? options.now : Now();
        if (!expires) return;
        // The moment of expiry itself already counts as expired, so the time left is at least one
        // second further down.
        if (*expires <= now) {
            // The statement's own check reports it when the clock agrees.
            bool reported = std::any_of(report.problems.begin(), report.problems.end(),
                                        [](const CheckFinding& finding) { return finding.kind == "expiry"; });
            // Needed when options.now and the system clock disagree: the statement's check may
            // have found it still valid. The text starts as StatementProblem expects, so it is
            // filed as an expiry.
            if (!reported) StatementProblem("statement: expired at " + statement->expires);
            return;
        }
        int64_t left = *expires - now;
        // Days are rounded to the nearest and hours up: 216000 seconds, two and a half days, plus
        // 43200 make 3 days, and 3601 seconds plus 3599 make 2 hours. A single second left is
        // still told as 1 hour.
        if (left <= ExpiryWarningDays * 86400) {
            // Rounded, for a person: "in 10 days", "in 5 hours".
            std::string in = left >= 86400 ? std::to_string((left + 43200) / 86400) + " days"
                                           : std::to_string((left + 3599) / 3600) + " hours";
            Warning("expiry", "",
                    "statement: expires at " + statement->expires + ", in " + in +
                        ": re-sign it before then with launcher-pack sign " + options.release.folder.string() +
                        " --signing-key KEY --expires 30d");
        }
    }

    // What devices on the previous release would get wrong with this one.
    void CheckAgainstPrevious(const HotUpdateConfig& server) {
        // The rules for versions are the same that CheckPackage applies between the package and
        // the server, here with the previous release as the older side. The ending names where the
        // older values come from.
        ReleaseFolder previous{options.previousRelease};
        std::string from = " (from --previous " + options.previousRelease + ")";
        auto previousConfig = ReadServerConfig(previous);
        if (!previousConfig) {
            Problem("version", "", "--previous: " + previousConfig.Error());
            return;
        }
        for (std::string& line : VersionProblems(*previousConfig, server))
            Problem("version", PackNamedIn(line), line + from);
        auto oldNumber = ReadReleaseNumber(previous.folder);
        auto newNumber = ReadReleaseNumber(options.release.folder);
        if (!oldNumber || !newNumber) return;  // an unreadable statement is reported on its own
        // A number of zero or less becomes none, so that ReleaseNumberProblem can tell a release
        // without a number from one with a low number.
        auto number = [](int64_t value) { return value > 0 ? std::optional<int64_t>(value) : std::nullopt; };
        if (auto line = ReleaseNumberProblem(number(*oldNumber), number(*newNumber)))
            Problem("version", "", *line + from);
    }

    // A reference, so the caller's options have to outlive the run; CheckRelease makes the Checker
    // and uses it up in one statement.
    const CheckOptions& options;
    Progress& progress;
    CheckReport report;
    // Only ever added to, since archives, tasks and packageSource hold positions in it.
    std::vector<Source> sources;
    std::optional<size_t> packageSource;
    std::unique_ptr<EntryReading> reading;
    bool entryBundleSeen = false;
};

// key is the kind a finding carries, and the other two are its wording for one and for several.
struct Kind {
    const char* key;
    const char* one;
    const char* many;
};

// In the order a release is best mended in.
const Kind Kinds[] = {
    {"configuration", "configuration problem", "configuration problems"},
    {"address", "address problem", "address problems"},
    {"archive", "unreadable archive", "unreadable archives"},
    {"size", "wrong AssetSize", "wrong AssetSizes"},
    {"entry", "entry the launcher refuses", "entries the launcher refuses"},
    {"unreadable", "unreadable entry", "unreadable entries"},
    {"md5", "file with another MD5", "files with another MD5"},
    {"missing", "listed file missing", "listed files missing"},
    {"unlisted", "unlisted file", "unlisted files"},
    {"bundle", "entry bundle problem", "entry bundle problems"},
    {"package", "package problem", "package problems"},
    {"version", "version problem", "version problems"},
    {"statement", "statement problem", "statement problems"},
    {"trust", "untrusted signature", "untrusted signatures"},
    {"expiry", "statement expiry", "statement expiries"},
};

// The kinds found, with their counts, in the order first found.
std::vector<std::pair<std::string, size_t>> CountKinds(const std::vector<CheckFinding>& findings) {
    // A list searched from the front, not a map, because the order in which the kinds were first
    // found has to be kept.
    std::vector<std::pair<std::string, size_t>> counts;
    for (const CheckFinding& finding : findings) {
        auto found = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == finding.kind; });
        if (found == counts.end())
            counts.emplace_back(finding.kind, 1);
        else
            ++found->second;
    }
    return counts;
}

// Zero takes the plural: "0 packs", "1 pack", "2 packs".
std::string Counted(size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The line without the `pack "NAME": ` it starts with, under the pack's
// heading.
std::string WithoutPack(const CheckFinding& finding) {
    if (finding.pack.empty()) return finding.text;
    // Built with the same quoting as the lines themselves, or the prefix would not match. A line
    // that names its pack further on, behind other words, is kept whole.
    std::string prefix = "pack " + Quoted(finding.pack) + ": ";
    return finding.text.rfind(prefix, 0) == 0 ? finding.text.substr(prefix.size()) : finding.text;
}

// Prints a heading for each pack, below it one for each kind, and below that the lines. The
// findings of a pack are gathered from the whole list, so they need not stand next to each other.
void Grouped(std::string& out, const std::vector<CheckFinding>& findings, const std::string& indent) {
    std::vector<std::string> packs;  // in the order first found; "" the release
    for (const CheckFinding& finding : findings)
        if (std::find(packs.begin(), packs.end(), finding.pack) == packs.end()) packs.push_back(finding.pack);
    for (const std::string& pack : packs) {
        out += indent + (pack.empty() ? std::string("the release") : "pack " + Quoted(pack)) + ":\n";
        std::vector<CheckFinding> ofPack;
        for (const CheckFinding& finding : findings)
            if (finding.pack == pack) ofPack.push_back(finding);
        for (const auto& [kind, count] : CountKinds(ofPack)) {
            out += indent + "  " + KindName(kind, count) + " (" + std::to_string(count) + "):\n";
            size_t shown = 0;
            for (const CheckFinding& finding : ofPack) {
                if (finding.kind != kind) continue;
                // The comparison uses the count before this line, so MaxLinesPerKind lines are
                // printed and the next finding turns into the remark: three over the limit give
                // "and 3 more". Exactly at the limit no further finding comes and no remark is
                // printed.
                if (shown++ == MaxLinesPerKind) {
                    out += indent + "    and " + std::to_string(count - MaxLinesPerKind) + " more\n";
                    break;
                }
                out += indent + "    " + WithoutPack(finding) + "\n";
            }
        }
    }
}

}  // namespace

std::string KindName(const std::string& kind, size_t count) {
    for (const Kind& known : Kinds)
        if (kind == known.key) return count == 1 ? known.one : known.many;
    // A kind missing from the table is shown by its key, so a new kind still appears, though
    // without a plural.
    return kind;
}

CheckReport CheckRelease(const CheckOptions& options, Progress& progress) { return Checker(options, progress).Run(); }

std::string CheckSummary(const CheckReport& report) {
    std::set<std::string> packs;
    bool release = false;
    for (const CheckFinding& finding : report.problems) {
        // The release itself is kept out of the set of packs, or it would be counted as one more
        // pack.
        if (finding.pack.empty())
            release = true;
        else
            packs.insert(finding.pack);
    }
    std::string line;
    if (report.problems.empty()) {
        line = "no problem in " + Counted(report.packs, "pack", "packs");
    } else {
        // Two unlisted files in one pack and a statement problem give "3 problems in 1 pack and
        // the release: 2 unlisted files, 1 statement problem".
        line = Counted(report.problems.size(), "problem", "problems") + " in ";
        if (!packs.empty()) line += Counted(packs.size(), "pack", "packs") + (release ? " and " : "");
        if (release) line += "the release";
        line += ":";
        std::vector<std::pair<std::string, size_t>> counts = CountKinds(report.problems);
        // The kinds in the order a release is best mended in.
        std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
            // The rank is the position in Kinds. A kind not in the table gets the table's length
            // and so comes last, and the stable sort leaves several such kinds in the order found.
            auto rank = [](const std::string& key) {
                return std::find_if(std::begin(Kinds), std::end(Kinds), [&](const Kind& k) { return key == k.key; }) -
                       std::begin(Kinds);
            };
            return rank(a.first) < rank(b.first);
        });
        for (size_t i = 0; i < counts.size(); ++i)
            line +=
                (i ? ", " : " ") + std::to_string(counts[i].second) + " " + KindName(counts[i].first, counts[i].second);
    }
    // Added in both cases, so a release without problems still shows that there are warnings.
    if (!report.warnings.empty()) line += "; " + Counted(report.warnings.size(), "warning", "warnings");
    return line;
}

// The summary comes first, then the problems by pack and then, if there are any, the warnings,
// indented below a heading of their own.
std::string CheckText(const CheckReport& report) {
    std::string out = CheckSummary(report) + "\n";
    Grouped(out, report.problems, "");
    if (!report.warnings.empty()) {
        out += "warnings (" + std::to_string(report.warnings.size()) + "):\n";
        Grouped(out, report.warnings, "  ");
    }
    return out;
}

std::string CheckJson(const CheckReport& report, const std::string& releaseFolder) {
    using Platform::Json::Value;
    auto list = [](const std::vector<CheckFinding>& findings) {
        Value out = Value::array();
        for (const CheckFinding& finding : findings) {
            Value item = Value::object();
            // null stands for the release as a whole, so that a reader need not treat an empty
            // name as special.
            item["pack"] = finding.pack.empty() ? Value(nullptr) : Value(finding.pack);
            item["kind"] = finding.kind;
            item["text"] = finding.text;
            out.push_back(std::move(item));
        }
        return out;
    };
    Value out = Value::object();
    out["release"] = releaseFolder;
    // The same sentence the text report begins with, so both outputs give the same counts.
    out["summary"] = CheckSummary(report);
    out["packs"] = report.packs;
    out["problems"] = list(report.problems);
    out["warnings"] = list(report.warnings);
    return Platform::Json::Dump(out, Platform::Json::Layout::Indented) + "\n";
}

}  // namespace LauncherPack
