#pragma once

// What launcher-pack's commands share on the command line: reading it with
// the exit codes its help promises (0 after --help or --version, 2 for a bad
// command line), `--version`, and the archive password's options.
//
// Each command is one function in a file of its own (BuildCommand.cpp,
// CheckCommand.cpp, DiffCommand.cpp, ...), declared in Commands.h; main.cpp
// picks one by its name.

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

namespace LauncherPack {

// The exit code of a bad command line, for every command.
inline constexpr int BadCommandLine = 2;

// Adds --version (the version and the source revision) to a command.
void AddVersionFlag(CLI::App& app);

// Reads the command line into the app's options. None when the command is
// to run; otherwise the exit code to end with: 0 after --help or --version
// (printed), 2 after a bad command line (the error printed on standard
// error, with a pointer to --help).
std::optional<int> ParseCommandLine(CLI::App& app, int argc, char** argv);

// Options for the archive password shared by build and check. The password
// itself is never printed.
struct PasswordSource {
    std::string settingsPath;
    std::string passwordFile;

    void AddTo(CLI::App& app);

    // The password; none after saying on standard error why it cannot be had.
    std::optional<std::string> Load() const;
};

}  // namespace LauncherPack
