/*
 * Checks how a pack's two download templates turn into real addresses, and how a book built from
 * several packs gives those addresses back. The first test runs a table through PackAddresses::Of
 * and compares both addresses and the de-duplicated list. The second asks a PackAddressBook for
 * packs it was built from and for packs it never saw. No network is involved: the addresses are
 * only compared as text.
 */
#include "hot_update/PackAddresses.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Framework::Inner;

namespace {

AssetHotUpdateData Pack(const std::string& name, const std::string& folder, const std::string& primary,
                        const std::string& backup) {
    AssetHotUpdateData pack;
    pack.AssetName = name;
    pack.FolderName = folder;
    pack.DownloadUrl = primary;
    pack.DownloadUrl_Backup = backup;
    return pack;
}

}  // namespace

TEST(PackAddresses, TheTemplatesAreFilledWithTheFolderNameAndASameBackupCountsOnce) {
    struct Case {
        const char* name;
        AssetHotUpdateData pack;
        PackAddresses addresses;
        // Expected result of Distinct(), primary first. Equality is judged after filling in: for
        // Art the backup template with {0} becomes Art_3.zip, the same text as the primary without
        // a placeholder, so one entry remains although the templates differ.
        std::vector<std::string> distinct;
    } cases[] = {
        {"two hosts",
         Pack("Voices", "Voices_2", "https://cdn.example/{0}.zip", "https://backup.example/{0}.zip"),
         {"https://cdn.example/Voices_2.zip", "https://backup.example/Voices_2.zip"},
         {"https://cdn.example/Voices_2.zip", "https://backup.example/Voices_2.zip"}},
        {"one host for both",
         Pack("Music", "Music_1", "https://cdn.example/{0}/a.zip", "https://cdn.example/{0}/a.zip"),
         {"https://cdn.example/Music_1/a.zip", "https://cdn.example/Music_1/a.zip"},
         {"https://cdn.example/Music_1/a.zip"}},
        {"templates that differ but fill in alike",
         Pack("Art", "Art_3", "https://cdn.example/Art_3.zip", "https://cdn.example/{0}.zip"),
         {"https://cdn.example/Art_3.zip", "https://cdn.example/Art_3.zip"},
         {"https://cdn.example/Art_3.zip"}},
    };
    for (const Case& c : cases) {
        PackAddresses addresses = PackAddresses::Of(c.pack);
        EXPECT_EQ(addresses.primary, c.addresses.primary) << c.name;
        EXPECT_EQ(addresses.backup, c.addresses.backup) << c.name;
        EXPECT_EQ(addresses.Distinct(), c.distinct) << c.name;
    }
}

TEST(PackAddresses, TheBookGivesEachPackTheAddressesOfTheConfigurationItWasMadeFrom) {
    const AssetHotUpdateData voices =
        Pack("Voices", "Voices_2", "https://cdn.example/{0}.zip", "https://backup.example/{0}.zip");
    const AssetHotUpdateData music =
        Pack("Music", "Music_1", "https://cdn.example/{0}.zip", "https://cdn.example/{0}.zip");
    PackAddressBook book({voices, music});
    EXPECT_EQ(book.For(voices).primary, "https://cdn.example/Voices_2.zip");
    EXPECT_EQ(book.For(voices).backup, "https://backup.example/Voices_2.zip");
    EXPECT_EQ(book.For(music).Distinct(), std::vector<std::string>{"https://cdn.example/Music_1.zip"});
    // A pack it was not made from is resolved from its own templates.
    const AssetHotUpdateData art =
        Pack("Art", "Art_3", "https://cdn.example/{0}.zip", "https://backup.example/{0}.zip");
    EXPECT_EQ(book.For(art).backup, "https://backup.example/Art_3.zip");
    // An empty book resolves a pack in the same way, so a lookup does not depend on the book
    // having been filled.
    EXPECT_EQ(PackAddressBook().For(voices).primary, "https://cdn.example/Voices_2.zip");
}
