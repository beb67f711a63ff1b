// launcher-pack keygen: a key pair for signing releases.

#include <iostream>

#include "CommandLine.h"
#include "Commands.h"
#include "ReleaseSigning.h"

namespace LauncherPack {

// Has GenerateKeyPair make the key pair in the folder given by --out and turns its status into the
// exit code. Parsing comes first, so --help or a missing --out ends the run before any key is
// made.
int KeygenCommand(int argc, char** argv) {
    CLI::App app{
        "Makes a key pair for signing releases: the private key (PEM, readable by its owner alone) and the "
        "public key, one line of base64 to put into the launcher settings' releasePublicKeys. Never "
        "overwrites a key.",
        "launcher-pack keygen"};
    std::string folder;
    app.add_option("--out", folder, "folder for release-signing.key and release-signing.pub")->required();
    AddVersionFlag(app);
    app.footer(
        "Exit codes: 0 made, 1 not made (a key is there already, or the folder cannot be written), 2 bad "
        "command line.");
    if (auto exit = ParseCommandLine(app, argc, argv)) return *exit;
    std::vector<std::string> lines;
    Platform::Status made = GenerateKeyPair(folder, lines);
    // Printed before the status is looked at, so lines gathered before a failure are shown as
    // well.
    for (const std::string& line : lines) std::cout << line << "\n";
    if (!made) {
        std::cerr << "launcher-pack: " << made.Error() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace LauncherPack
