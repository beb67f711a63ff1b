#include "DataFolder.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "hot_update/HotUpdateConfig.h"
#include "platform/os/fs/FileSystem.h"

namespace {

std::optional<std::filesystem::path> AbsoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    std::filesystem::path path(value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

// The folder refuses the lock file, or its file system cannot lock: the run
// goes on without the lock. A full disk or quota (no inode left for the
// file) and a failing disk are the update's own disk stop to tell, with its
// dialog. Anything else (a folder or a dangling link where the file goes)
// is no matter of the disk, and refused.
bool LockCannotBeKept(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS:
        case ENOSPC:
        case EDQUOT:
        case EIO:
        case ENOLCK:
        case EOPNOTSUPP: return true;
        default: return false;
    }
}

}  // namespace

std::optional<std::string> DefaultDataFolder(const std::string& appName) {
    // Normalising works on the text alone, without following links: "/data/./x" with the app
    // "game" gives "/data/x/game".
    if (auto dataHome = AbsoluteVariable("XDG_DATA_HOME")) return (*dataHome / appName).lexically_normal().string();
    if (auto home = AbsoluteVariable("HOME")) return (*home / ".local" / "share" / appName).lexically_normal().string();
    return std::nullopt;
}

DataFolderLock LockDataFolder(const std::string& folder) {
    using Platform::FileSystem::LockedFile;
    DataFolderLock lock;
    std::string path = Platform::FileSystem::Join(folder, std::string(Framework::Inner::DataFolderLockFileName));
    auto opened = LockedFile::Open(path);
    if (!opened) {
        const Platform::Failure& failure = opened.GetFailure();
        lock.error = failure.text;
        if (LockedFile::IsHeldByAnother(failure)) {
            lock.outcome = DataFolderLock::Outcome::InUse;
            // The holder writes its id right after taking the lock; give it
            // a moment when it has not yet.
            for (int attempt = 0; attempt < 20; ++attempt) {
                std::string text = Platform::FileSystem::ReadAllText(path).value_or("");
                size_t end = text.find_first_not_of("0123456789");
                std::string id = text.substr(0, end);
                if (!id.empty()) {
                    lock.holder = id;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            return lock;
        }
        lock.outcome =
            LockCannotBeKept(failure.systemError) ? DataFolderLock::Outcome::Unlocked : DataFolderLock::Outcome::Failed;
        return lock;
    }
    lock.file = std::move(*opened);
    lock.outcome = DataFolderLock::Outcome::Held;
    // Only for the message of a second launcher: the lock holds without it.
    if (auto wrote = lock.file.Replace(std::to_string(::getpid()) + "\n"); !wrote) lock.error = wrote.Error();
    return lock;
}
