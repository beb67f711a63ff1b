// launcher-pack keys init|rotate: the key lists that let devices trust new
// release signing keys, and drop lost or stolen ones, without a new package.

#include <iostream>

#include "CommandLine.h"
#include "Commands.h"
#include "KeyChain.h"

namespace LauncherPack {

// Offers init and rotate over one key chain folder and turns their outcome into an exit code. Both
// subcommands bind --chain to the same variable; beyond that, init fills a list of keys and rotate
// fills a Rotation. After parsing, the subcommand that was named picks InitKeyChain or
// RotateKeyChain, and the returned Status decides between 0 and 1.
int KeysCommand(int argc, char** argv) {
    CLI::App app{
        "Writes and signs the key lists of a key chain folder. Version 1 is the launcher settings' "
        "releasePublicKeys (threshold 1); each later list must be signed by a threshold of the keys of the "
        "list before it and by a threshold of its own keys. Copy the chain's lists into each release's keys/ "
        "folder: the hot patch answer sends them, and devices adopt the newest that holds.",
        "launcher-pack keys"};
    // Exactly one subcommand has to be named; the choice below depends on it, as it takes "not
    // init" to mean rotate.
    app.require_subcommand(1);
    std::string chain;
    std::vector<std::string> initKeys;
    CLI::App* init = app.add_subcommand("init", "writes version 1 of a chain: the keys the package trusts");
    init->add_option("--chain", chain, "the key chain folder (made if missing)")->required();
    init->add_option("--key", initKeys,
                     "a public key of the launcher settings' releasePublicKeys (base64, or a .pub file); once per key")
        ->required();
    Rotation rotation;
    // Stays empty when --threshold is absent, and RotateKeyChain then takes over the newest list's
    // threshold. A given 0 is a value like others and is refused there.
    std::optional<int64_t> threshold;
    CLI::App* rotate =
        app.add_subcommand("rotate", "writes the chain's next key list, from the newest one's keys, and signs it");
    rotate->add_option("--chain", chain, "the key chain folder")->required();
    rotate->add_option("--add", rotation.add, "a public key to trust (base64, or a .pub file); repeatable");
    rotate->add_option("--remove", rotation.remove,
                       "a public key to revoke (base64, or a .pub file); repeatable. A release it signed is "
                       "refused from then on, and the release floor it raised is dropped");
    rotate->add_option("--threshold", threshold,
                       "how many distinct keys of the new list must sign a release and the list after it "
                       "(default: the newest list's)");
    rotate
        ->add_option("--signing-key", rotation.signingKeyPaths,
                     "a private key to sign the new list with; repeatable: a threshold of the newest list's keys "
                     "and a threshold of the new list's own keys must sign")
        ->required();
    // The default shown in the help is read from rotation.expires at this point, so it must
    // already hold DefaultKeyListExpiry, which Rotation's initializer sees to.
    rotate
        ->add_option("--expires", rotation.expires,
                     "how long the new list may be in force (365d, 12h, ...) or until when (UTC); rotate again "
                     "before then")
        ->capture_default_str();
    AddVersionFlag(app);
    app.footer(
        "See docs/signed-releases.md (Rotating a signing key).\n"
        "Exit codes: 0 written, 1 not written (one line on standard error), 2 bad command line.");
    if (auto exit = ParseCommandLine(app, argc, argv)) return *exit;
    // Has to follow the parsing, which is what fills threshold.
    rotation.threshold = threshold;
    std::vector<std::string> lines;
    Platform::Status done =
        init->parsed() ? InitKeyChain(chain, initKeys, lines) : RotateKeyChain(chain, rotation, lines);
    // Printing before the test of done shows no false success: both functions add their lines only
    // after the list is written, so a failure leaves this loop empty.
    for (const std::string& line : lines) std::cout << line << "\n";
    if (!done) {
        std::cerr << "launcher-pack: " << done.Error() << "\n";
        // Covers whatever the chain functions refuse, such as a key that cannot be loaded or too
        // few signatures; exit code 2 comes only from ParseCommandLine.
        return 1;
    }
    return 0;
}

}  // namespace LauncherPack
