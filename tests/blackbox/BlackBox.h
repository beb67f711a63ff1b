#pragma once

// The black-box fault matrix: the real launcher executable, run against the
// demo's releases served by the real dev server (with a fault switched on),
// and the ending of each run classified from the outside.
//
// Every run starts in an empty working folder, with HOME, the XDG folders and
// TMPDIR pointing at empty folders of the run's own; after the run those must
// still be empty, and nothing else in the world's folder may have changed
// except the data folder and the run's log, events and report files.
//
// A run ends in one of:
// - a verified install: exit 0, the game started, and every file that the
//   installed "HotUpdateConfig.json" lists is present with its MD5 (computed
//   here with OpenSSL, the package read with libzip: nothing of the
//   launcher's own code is trusted);
// - a named outcome: exit 10 or 20 with the reason in the report's message
//   and a dialog or an error line of the log saying why (a dialog that came
//   back after automatic answers until the launcher gave up is one), or a
//   stop by a signal (129, 130, 143) that the report calls "interrupted";
// - a hang (--max-seconds ran out, or it had to be killed), a loop (the same
//   dialog again and again), a failure reported as success (exit 0 without a
//   verified install, "hotpatch_finish" saying "True" without one, or an
//   installed configuration that lists files that are not there), or an
//   ending without a reason. Those are faults.
//
// Everything runs on the test's thread.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../e2e/DemoWorld.h"
#include "support/ChildProcess.h"

namespace BlackBox {

namespace fs = std::filesystem;

struct RunOptions {
    // The dialogs' answers in order (--answer); none: --auto, unless
    // autoConfirm is off (then any dialog ends the run with 20).
    std::vector<std::string> answers;
    bool autoConfirm = true;
    // The hang bound (--max-seconds).
    double maxSeconds = 20;
    // The data folder; empty: the world's.
    fs::path dataFolder;
    // The local SDK's profile (--sdk-profile), a JSON text; empty: none.
    std::string sdkProfile;
    // Runs the launcher where permission bits bind, as for any player: as
    // root, without its capabilities (through setpriv), so that a folder or
    // file without write permission refuses it. Check PermissionsBind first.
    bool withoutPrivileges = false;
    // Pins the launcher to one CPU (taskset), as on a loaded or single-core
    // phone: a network thread's answer then often lands before the main
    // thread's next step. -1: not pinned.
    int cpu = -1;
};

// The first CPU this process may run on, for RunOptions::cpu, and whether
// taskset is there to pin a launch (else the test should skip).
int FirstAllowedCpu();
bool CanPinToACpu();

// Whether a launch withoutPrivileges is refused the writes that permission
// bits forbid; when not, why (the test should skip).
bool PermissionsBind(std::string& why);

struct RunResult {
    std::string command;          // the launcher's command line, for a reproduction
    std::optional<int> exitCode;  // none: it had to be killed
    std::string output;           // standard output and standard error
    std::string log;
    std::string events;
    nlohmann::json report;                 // null when none was written
    std::vector<std::string> dialogs;      // contents, in the order shown
    std::vector<std::string> strayWrites;  // what appeared or changed outside the data folder
    fs::path dataFolder;
    fs::path outFolder;  // the log, events and report
};

enum class Ending { VerifiedInstall, NamedOutcome, Hang, Loop, FalseSuccess, Unnamed };
std::string ToString(Ending ending);

struct Expect {
    bool installAllowed = true;
    bool namedAllowed = true;
    // A verified install must be of the configuration the server offers.
    bool servedVersion = true;
    // A named outcome must show one of these texts in a dialog or the
    // report's message; empty: any reason.
    std::vector<std::string> namedTexts;
};

struct Verdict {
    Ending ending = Ending::Unnamed;
    std::string why;                    // the reason of a named outcome, or what went wrong
    std::vector<std::string> problems;  // every rule the run broke; empty: sound
    bool Sound() const { return problems.empty(); }
    std::string Describe() const;
};

class World {
public:
    World();
    ~World();

    E2e::DemoWorld& Demo() { return demo; }
    fs::path Root() const { return demo.Data().parent_path(); }
    fs::path Data() const { return demo.Data(); }
    fs::path Served() const { return Root() / "served"; }
    fs::path ServedConfigFile() const { return Served() / "HotUpdateConfig.json"; }
    nlohmann::json ServedConfig() const;
    void WriteServedConfig(const nlohmann::json& config);
    // The served configuration's pack of that name (a reference into config).
    static nlohmann::json& Pack(nlohmann::json& config, const std::string& name);

    // Starts the dev server with the faults, makes the releases v1 and v2 for
    // its origin, installs v1's package and serves v2. False on any failure.
    bool Start(const std::vector<std::string>& serverFaults = {});
    // The server again on the same port, with other faults.
    bool Restart(const std::vector<std::string>& serverFaults = {});
    const std::vector<std::string>& ServerFaults() const { return faults; }

    // Runs the launcher to its end.
    RunResult Launch(const RunOptions& options = {});
    // Starts a run and leaves it going; Finish collects it.
    std::unique_ptr<TestSupport::ChildProcess> StartLaunch(const RunOptions& options = {});
    RunResult Finish(TestSupport::ChildProcess& child);

    // Classifies the run's ending and checks every rule.
    Verdict Judge(const RunResult& run, const Expect& expect = {}) const;

    // The settings file the launcher reads (JSON), to change a key.
    fs::path SettingsFile() const { return Root() / "settings.json"; }

private:
    struct Snapshot;
    std::vector<std::string> ChangedOutside(const Snapshot& before, const fs::path& runFolder,
                                            const fs::path& dataFolder) const;

    E2e::DemoWorld demo;
    std::vector<std::string> faults;
    int runs = 0;
    struct Pending;
    std::unique_ptr<Pending> pending;
};

// Judges the run, prints its line of the matrix ("[matrix] CASE: ENDING"),
// and fails the test with the reproduction when the run broke a rule.
Verdict ExpectSound(const World& world, const std::string& name, const RunResult& run, const Expect& expect = {});

// Problems of the data folder's install, each a line; empty: every file the
// installed configuration lists is there with its MD5 (in the data folder,
// or in the package when the package ships that pack's version).
std::vector<std::string> VerifyInstall(const fs::path& data, const fs::path& package);

std::string Md5OfFile(const fs::path& path);
std::string Md5OfBytes(const std::string& bytes);
// An entry of a zip file; none when it is not there.
std::optional<std::string> ZipEntry(const fs::path& zip, const std::string& name);
using TestSupport::ReadText;
inline void WriteText(const fs::path& path, const std::string& text) { TestSupport::WriteFile(path, text); }
// Joins a command line, quoting where needed, for a reproduction.
std::string CommandLine(const std::vector<std::string>& arguments);

}  // namespace BlackBox
