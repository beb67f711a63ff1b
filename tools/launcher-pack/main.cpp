// launcher-pack: the content team's tool. Builds a content release (pack
// archives, MD5 lists, "HotUpdateConfig.json" and the package) from a
// description and folders; checks a release before it ships; shows what a
// device on one release does when the next is published.
//
// One command per file (BuildCommand.cpp, CheckCommand.cpp, ...); this file
// only picks the command by its name.

#include <cstring>
#include <iostream>
#include <string>

#include "CommandLine.h"
#include "Commands.h"
#include "platform/base/build_info/BuildInfo.h"

namespace {

const char* const Overview =
    "launcher-pack: builds, checks and compares content releases.\n"
    "\n"
    "  launcher-pack [build] --description FILE --content DIR --out RELEASE --cdn ORIGIN --settings FILE\n"
    "      builds a release: cdn/<FolderName>.zip per pack (password-protected), md5/, HotUpdateConfig.json\n"
    "      and the package. 'launcher-pack build --help' lists the options.\n"
    "  launcher-pack check RELEASE --settings FILE\n"
    "      checks a release before it ships; one line per problem, exit 1 when there is any.\n"
    "  launcher-pack diff OLD NEW [--json]\n"
    "      what a device on release OLD does when NEW is published: packs kept, downloaded and\n"
    "      deleted, the size the update dialog states, whether the package is replaced.\n"
    "  launcher-pack keygen --out DIR\n"
    "      makes a release signing key pair: DIR/release-signing.key (secret) and DIR/release-signing.pub.\n"
    "  launcher-pack keys init|rotate --chain DIR ...\n"
    "      writes and signs the key lists that rotate the signing keys (--add PUB, --remove PUB,\n"
    "      --threshold N, --signing-key KEY once per signature). 'launcher-pack keys --help' lists both.\n"
    "  launcher-pack sign RELEASE --signing-key FILE [--expires T] [--release-number N]\n"
    "      signs a release again (a new expiry, key or number) without touching its archives.\n"
    "  launcher-pack publish RELEASE --to ROOT [--dry-run] [--prune N]\n"
    "      publishes a release into a CDN tree that holds every release; the hot patch answer goes last.\n"
    "  launcher-pack --version\n"
    "      the version and the source revision it was built from.\n"
    "\n"
    "Exit codes: 0 done (check: no problem), 1 failed (check: problems found), 2 bad command line.\n";

struct Command {
    const char* name;
    int (*run)(int, char**);
};

const Command Commands[] = {
    {"build", LauncherPack::BuildCommand},     {"check", LauncherPack::CheckCommand},
    {"diff", LauncherPack::DiffCommand},       {"keygen", LauncherPack::KeygenCommand},
    {"keys", LauncherPack::KeysCommand},       {"sign", LauncherPack::SignCommand},
    {"publish", LauncherPack::PublishCommand},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 1) {
        std::cerr << Overview;
        return LauncherPack::BadCommandLine;
    }
    std::string command = argv[1];
    if (command == "-h" || command == "--help" || command == "help") {
        std::cout << Overview;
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
    std::cerr << "launcher-pack: unknown command " << command
              << " (commands: build, check, diff, keygen, keys, sign, publish; see --help)\n";
    return LauncherPack::BadCommandLine;
}
