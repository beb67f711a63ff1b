// launcher-pack: the content team's tool. Builds a content release (pack
// archives, MD5 lists, "HotUpdateConfig.json" and the package) from a
// description and folders; checks a release before it ships; shows what a
// device on one release does when the next is published; signs and
// publishes it.
//
// One command per file (BuildCommand.cpp, CheckCommand.cpp, ...); this file
// only picks the command by its name. A new command is one row of Commands,
// whose text and options are its rows of the overview.

#include <cstring>
#include <iostream>
#include <ostream>
#include <string>

#include "CommandLine.h"
#include "Commands.h"
#include "platform/base/build_info/BuildInfo.h"

namespace {

struct Command {
    const char* name;
    int (*run)(int, char**);
    // The overview's row: what the command does, then its main options.
    const char* what;
    const char* usage;
};

// One row a command, in the order a release goes through them.
const Command Commands[] = {
    {"build", LauncherPack::BuildCommand, "builds a release",
     "--description FILE --content DIR --out RELEASE --cdn ORIGIN --settings FILE [--previous OLD] "
     "[--signing-key KEY]"},
    {"check", LauncherPack::CheckCommand, "checks a release before it ships; exit 1 on a problem",
     "RELEASE --settings FILE [--previous OLD] [--json]"},
    {"diff", LauncherPack::DiffCommand, "what a device on OLD does when NEW is published, and what it costs",
     "OLD NEW [--settings FILE] [--json]"},
    {"sign", LauncherPack::SignCommand, "signs a release again, its archives untouched",
     "RELEASE --signing-key KEY [--expires T] [--release-number N]"},
    {"publish", LauncherPack::PublishCommand, "publishes a release into the one CDN tree, its answer last",
     "RELEASE --to ROOT [--dry-run] [--prune N]"},
    {"keygen", LauncherPack::KeygenCommand, "makes a release signing key pair",
     "--out DIR (release-signing.key, .pub)"},
    {"keys", LauncherPack::KeysCommand, "writes and signs the key lists that rotate the signing keys",
     "init|rotate --chain DIR ..."},
};

// The options under a command's row, broken between words so that the
// overview fits an 80-column terminal.
void PrintUsage(std::ostream& out, const std::string& usage) {
    constexpr size_t Indent = 12;
    constexpr size_t Width = 79;
    size_t column = 0;
    size_t at = 0;
    while (at < usage.size()) {
        size_t end = usage.find(' ', at);
        if (end == std::string::npos) end = usage.size();
        const std::string word = usage.substr(at, end - at);
        if (column == 0) {
            out << std::string(Indent, ' ') << word;
            column = Indent + word.size();
        } else if (column + 1 + word.size() > Width) {
            out << "\n" << std::string(Indent, ' ') << word;
            column = Indent + word.size();
        } else {
            out << ' ' << word;
            column += 1 + word.size();
        }
        at = end + 1;
    }
    out << "\n";
}

void PrintOverview(std::ostream& out) {
    out << "launcher-pack: builds, checks, compares, signs and publishes content releases.\n"
           "\n"
           "Usage: launcher-pack COMMAND [options]\n"
           "       ('launcher-pack COMMAND --help' lists a command's options)\n"
           "\n";
    for (const Command& command : Commands) {
        std::string name = command.name;
        out << "  " << name << std::string(name.size() < 10 ? 10 - name.size() : 1, ' ') << command.what << "\n";
        PrintUsage(out, command.usage);
    }
    out << "  --version the version and the source revision it was built from\n"
           "\n"
           "'launcher-pack --description ...' without a command builds, as\n"
           "'launcher-pack build'.\n"
           "Exit codes: 0 done (check: no problem), 1 failed (check: problems found),\n"
           "2 bad command line.\n";
}

std::string CommandNames() {
    std::string names;
    for (const Command& command : Commands) names += (names.empty() ? "" : ", ") + std::string(command.name);
    return names;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 1) {
        PrintOverview(std::cerr);
        return LauncherPack::BadCommandLine;
    }
    std::string command = argv[1];
    if (command == "-h" || command == "--help" || command == "help") {
        PrintOverview(std::cout);
        return 0;
    }
    if (command == "--version") {
        std::cout << Platform::BuildInfo::VersionLine("launcher-pack") << "\n";
        return 0;
    }
    for (const Command& known : Commands)
        if (command == known.name) return known.run(argc - 1, argv + 1);
    // "launcher-pack --description ..." (no command) builds, as it always has.
    if (command.rfind("-", 0) == 0) return LauncherPack::BuildCommand(argc, argv);
    std::cerr << "launcher-pack: unknown command " << command << " (commands: " << CommandNames() << "; see --help)\n";
    return LauncherPack::BadCommandLine;
}
