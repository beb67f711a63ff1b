#pragma once

#include <optional>
#include <string>

// Where the launcher keeps the app's persistent data when --data-dir is not
// given: the XDG base-directory convention's data home, in a folder named
// after the app (its identifier, as the phone names an app's data folder).
//   $XDG_DATA_HOME/<app>/      when XDG_DATA_HOME is set to an absolute path
//   $HOME/.local/share/<app>/  otherwise
// A relative or empty XDG_DATA_HOME is ignored, as the convention asks. None
// when HOME is needed and not set (or not absolute).
std::optional<std::string> DefaultDataFolder(const std::string& appName);

#include "platform/os/fs/LockedFile.h"

// How the lock on the data folder went.
struct DataFolderLock {
    enum class Outcome {
        Held,      // this launcher holds the folder; `file` keeps it until the process ends
        InUse,     // another launcher holds it; `holder` is its process id, when it could be read
        Unlocked,  // the folder refuses the lock file (read-only, another user's, a full disk or
                   // quota, a failing disk) or cannot lock (ENOLCK, EOPNOTSUPP): the run goes on
                   // without it and meets the refused writes as it would anyway; `error` says why
        Failed,    // something else stands in the way (a folder of that name, ...); `error` says what
    };
    Outcome outcome = Outcome::Failed;
    Platform::FileSystem::LockedFile file;
    std::string holder;
    std::string error;
};

// Takes the exclusive lock of the data folder, its file named by
// DataFolderLockFileName, and writes this process's id into it for a
// second launcher to name. Nothing else in the folder is read or written.
// The lock ends with the process, however it ends.
DataFolderLock LockDataFolder(const std::string& folder);
