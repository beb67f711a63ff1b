/*
 * Pins down the JSON form of an update configuration, the checks applied when such text is read,
 * and the edits made to its pack list by name. Pack builds a bare entry and SampleConfig a record
 * with values at the edges. Most tests send a record through ToJsonText and FromJsonText, which
 * answers with an empty optional for text it refuses; the last one takes the same text through
 * files on disk. Each test builds its own configuration, so the tests share no state and may run
 * in any order.
 */
#include "hot_update/HotUpdateConfig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/os/fs/FileSystem.h"
#include "support/TempFolder.h"

namespace {

using Framework::Inner::AssetHotUpdateData;
using Framework::Inner::File2MD5Code;
using Framework::Inner::HotUpdateConfig;
using Platform::Json::Layout;
namespace FS = Platform::FileSystem;

// Leaves the other fields at their defaults, so a pack built here can be told from its neighbours
// by name and folder alone.
AssetHotUpdateData Pack(std::string name, std::string folder = "") {
    AssetHotUpdateData pack;
    pack.AssetName = std::move(name);
    pack.FolderName = std::move(folder);
    return pack;
}

// The values are ones a careless round trip would damage: text outside ASCII, a negative number, a
// size that needs 64 bits, a file name with folders in it, and a second pack whose file list is
// empty.
HotUpdateConfig SampleConfig() {
    HotUpdateConfig config;
    config.GameVer = "1.2.3 正式版";
    config.GameVerInnerCode = 123;
    config.ShopVer = 7;
    config.VersionAccumulate = -4;
    // The largest signed 32-bit value. One more, 2147483648, is refused for GameVerInnerCode in
    // the test of unreadable texts below.
    config.HotUpdateVersion = 2147483647;
    config.WxTextureCDN = "https://cdn.example/wx";
    AssetHotUpdateData big;
    big.AssetName = "NormalAsset";
    big.AssetSize = 6000000000LL;  // above 2^32
    big.AssetVer = "1.00";
    big.FolderName = "normal";
    big.DownloadUrl = "https://cdn.example/{0}/NormalAsset.zip";
    big.DownloadUrl_Backup = "https://backup.example/{0}/NormalAsset.zip";
    big.DownloadUrl_Oversea = "https://o.example/{0}";
    big.DownloadUrl_Backup_Oversea = "https://ob.example/{0}";
    big.MD5Codes = {File2MD5Code("gameentry_assets.unity3d", "0123456789abcdef0123456789abcdef"),
                    File2MD5Code("sub/dir/file.bin", "ffffffffffffffffffffffffffffffff")};
    config.AllNormalAssets = {big, Pack("Audio", "audio")};
    return config;
}

TEST(HotUpdateConfig, NewRecordsAreEmpty) {
    HotUpdateConfig config;
    EXPECT_EQ(config.GameVer, "");
    EXPECT_EQ(config.GameVerInnerCode, 0);
    EXPECT_EQ(config.ShopVer, 0);
    EXPECT_TRUE(config.AllNormalAssets.empty());
    AssetHotUpdateData pack;
    EXPECT_EQ(pack.AssetSize, 0);
    EXPECT_TRUE(pack.MD5Codes.empty());
    // Both arguments are strings, so swapping them would still compile; the two checks below fix
    // the order as name first, digest second.
    File2MD5Code file("a.txt", "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(file.fileName, "a.txt");
    EXPECT_EQ(file.md5Code, "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(HotUpdateConfig, WrittenAndReadAgainItComparesEqualInBothLayouts) {
    HotUpdateConfig config = SampleConfig();
    for (Layout layout : {Layout::Compact, Layout::Indented}) {
        auto back = HotUpdateConfig::FromJsonText(config.ToJsonText(layout));
        // Stops the test here when the text was refused, because the next lines dereference the
        // optional.
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, config);
        // Cut to 32 bits, this size would come back as 6000000000 - 4294967296 = 1705032704.
        EXPECT_EQ(back->AllNormalAssets[0].AssetSize, 6000000000LL);
    }
}

TEST(HotUpdateConfig, CompactTextHoldsEveryKeyInOrder) {
    HotUpdateConfig config;
    config.GameVer = "1";
    // The reference is to the entry inside the configuration: what is set through it appears in
    // the text below.
    AssetHotUpdateData& pack = config.AddNewAssetHotUpdateData("P");
    // Exactly 2^32, so a writer that kept only the low 32 bits would print 0.
    pack.AssetSize = 4294967296LL;
    pack.MD5Codes = {File2MD5Code("f", "m")};
    // The whole text is compared, so the order of the keys, the lack of spaces and the writing of
    // empty and zero fields are all fixed. Leaving out a default value or moving a key fails here.
    EXPECT_EQ(config.ToJsonText(Layout::Compact),
              R"({"GameVer":"1","GameVerInnerCode":0,"ShopVer":0,"VersionAccumulate":0,"HotUpdateVersion":0,)"
              R"("WxTextureCDN":"","AllNormalAssets":[{"AssetName":"P","AssetSize":4294967296,"AssetVer":"",)"
              R"("FolderName":"","DownloadUrl":"","DownloadUrl_Backup":"","DownloadUrl_Oversea":"",)"
              R"("DownloadUrl_Backup_Oversea":"","MD5Codes":[{"fileName":"f","md5Code":"m"}]}]})");
    std::string indented = config.ToJsonText(Layout::Indented);
    EXPECT_NE(indented.find("\n    \"GameVerInnerCode\": 0,\n"), std::string::npos) << indented;
}

TEST(HotUpdateConfig, TextsThatAreNotAConfigurationGiveNoRecord) {
    // After the empty text and the one that is not JSON come values of the wrong type at the top
    // level, in a pack and in a file entry, then a number one above the 32-bit range. A single bad
    // value, however deep, refuses the whole text.
    const char* cases[] = {
        "",
        "<html>502 Bad Gateway</html>",
        R"({"GameVer": 1})",
        R"({"ShopVer": "7"})",
        R"({"AllNormalAssets": {}})",
        R"({"AllNormalAssets": [{"AssetSize": "12"}]})",
        R"({"AllNormalAssets": [{"AssetName": "a", "MD5Codes": [{"fileName": 3}]}]})",
        R"({"GameVerInnerCode": 2147483648})",
    };
    for (const char* text : cases) EXPECT_FALSE(HotUpdateConfig::FromJsonText(text).has_value()) << text;
}

TEST(HotUpdateConfig, NamesThatWouldReachOutsideTheirFolderMakeTheConfigurationUnreadable) {
    // Writing does not check names, so a bad one reaches the text and it is the reading that must
    // refuse it.
    auto withPack = [](const std::string& assetName, const std::string& fileName) {
        HotUpdateConfig config;
        AssetHotUpdateData& pack = config.AddNewAssetHotUpdateData(assetName);
        pack.MD5Codes = {File2MD5Code(fileName, "0123456789abcdef0123456789abcdef")};
        return config.ToJsonText(Layout::Compact);
    };
    // In file names ".." counts only as a whole part of the path: "..hidden/x..y" passes, "a/.."
    // does not. A backslash separates parts too, so "a\..\b" is refused though "dir\file" is fine.
    // Pack names may hold no separator at all, and the launcher's own entries are matched whole.
    // Names with a NUL are given with their length, since a plain literal would end at that byte.
    struct Case {
        std::string assetName;
        std::string fileName;
        bool readable;
    } cases[] = {
        {"NormalAsset", "a/b/c.bin", true},
        {"pack.v2", "..hidden/x..y", true},
        {"名字", "dir\\file", true},
        // Names that end in a folder could never pass the pack's check, so
        // the pack would be downloaded again after every verification.
        {"ok", "", false},
        {"ok", "dir/", false},
        {"ok", "a/.", false},
        {"ok", "./a", true},
        {"", "f", false},
        {".", "f", false},
        {"..", "f", false},
        {"../x", "f", false},
        {"a/b", "f", false},
        {"a\\b", "f", false},
        {std::string("a\0b", 3), "f", false},
        // The launcher's own entries in the data folder are no pack folders.
        {"Temp", "f", false},
        {"HotUpdateConfig.json", "f", false},
        {"AllPackData.txt", "f", false},
        {"launcher.lock", "f", false},
        {"HotUpdateRelease.json", "f", false},
        {"Staging", "f", false},
        {"Previous", "f", false},
        {"FailedReleases.json", "f", false},
        {"staging", "f", true},
        {"prefs.sqlite", "f", false},
        {"prefs.sqlite-wal", "f", false},
        {"prefs.sqlite-shm", "f", false},
        {"prefs.sqlite-journal", "f", false},
        {"ExternalStorage", "f", false},
        {"homePic", "f", false},
        {"ShareShot.png", "f", false},
        {"temp", "f", true},  // names are case-sensitive
        {"Temp2", "f", true},
        {"HotUpdateDlls", "HotUpdate.dll", true},
        {"ok", "/etc/passwd", false},
        {"ok", "\\abs", false},
        {"ok", "..", false},
        {"ok", "../escape", false},
        {"ok", "a/../../escape", false},
        {"ok", "a\\..\\b", false},
        {"ok", "a/..", false},
        {"ok", std::string("a\0/../b", 7), false},
    };
    for (const auto& c : cases) {
        std::string text = withPack(c.assetName, c.fileName);
        EXPECT_EQ(HotUpdateConfig::FromJsonText(text).has_value(), c.readable)
            << "AssetName '" << c.assetName << "' fileName '" << c.fileName << "'";
        // The serialiser's own entry point applies the same checks.
        EXPECT_EQ(Platform::Json::FromJson<HotUpdateConfig>(text).has_value(), c.readable) << c.assetName;
    }
    // An empty view, without even a terminating byte behind it.
    EXPECT_FALSE(Framework::Inner::IsSafePackFileName(std::string_view()));
    // The data pointer of a default view is null, so both checks have to go by the length before
    // they look at a character.
    EXPECT_FALSE(Framework::Inner::IsSafeAssetName(std::string_view()));
}

TEST(HotUpdateConfig, DuplicateNamesAreFoundAndRemovedFirstEntryFirst) {
    HotUpdateConfig config;
    config.AllNormalAssets = {Pack("A", "first"), Pack("B"), Pack("A", "second")};
    ASSERT_NE(config.GetAssetHotUpdateData("A"), nullptr);
    EXPECT_EQ(config.GetAssetHotUpdateData("A")->FolderName, "first");
    EXPECT_EQ(config.GetAssetHotUpdateData("a"), nullptr);  // case-sensitive

    // One call removes one entry, the first with that name: A, B, A becomes B, A, then B, and a
    // third call finds nothing and returns false.
    EXPECT_TRUE(config.RemoveAsset("A"));
    ASSERT_EQ(config.AllNormalAssets.size(), 2u);
    EXPECT_EQ(config.GetAssetHotUpdateData("A")->FolderName, "second");
    EXPECT_TRUE(config.RemoveAsset("A"));
    EXPECT_FALSE(config.RemoveAsset("A"));
    ASSERT_EQ(config.AllNormalAssets.size(), 1u);
    EXPECT_EQ(config.AllNormalAssets[0].AssetName, "B");
}

TEST(HotUpdateConfig, AddingAPackNeverLooksForAnExistingOne) {
    HotUpdateConfig config;
    // The folder is set on the first entry only. The second call must return a fresh entry, so its
    // folder is empty and the list holds two packs named A.
    config.AddNewAssetHotUpdateData("A").FolderName = "one";
    config.AddNewAssetHotUpdateData("A");
    ASSERT_EQ(config.AllNormalAssets.size(), 2u);
    EXPECT_EQ(config.AllNormalAssets[1].AssetName, "A");
    EXPECT_EQ(config.AllNormalAssets[1].FolderName, "");
    EXPECT_TRUE(config.AllNormalAssets[1].MD5Codes.empty());
}

TEST(HotUpdateConfig, SettingMD5CodesForAMissingPackAppendsAnEntryHoldingOnlyNameAndList) {
    HotUpdateConfig config;
    config.AllNormalAssets = {Pack("A", "a")};
    std::vector<File2MD5Code> codes = {File2MD5Code("x", "1"), File2MD5Code("y", "2")};
    // No pack has this name, so an entry is added at the end. Comparing it with a whole record
    // shows that its other fields keep their defaults.
    config.SetFileMD5Codes("New", codes);
    ASSERT_EQ(config.AllNormalAssets.size(), 2u);
    AssetHotUpdateData expected;
    expected.AssetName = "New";
    expected.MD5Codes = codes;
    EXPECT_EQ(config.AllNormalAssets[1], expected);

    // For a pack that exists the list is replaced, not extended, and the folder stays as it was.
    config.SetFileMD5Codes("A", {File2MD5Code("z", "3")});
    ASSERT_EQ(config.AllNormalAssets.size(), 2u);
    EXPECT_EQ(config.AllNormalAssets[0].MD5Codes, (std::vector<File2MD5Code>{File2MD5Code("z", "3")}));
    EXPECT_EQ(config.AllNormalAssets[0].FolderName, "a");
}

TEST(HotUpdateConfig, SettingTheFolderOfAMissingPackFailsAndChangesNothing) {
    HotUpdateConfig config;
    config.AllNormalAssets = {Pack("A", "a")};
    // A full copy, so that a change to any compared field would show after the failed call.
    HotUpdateConfig before = config;
    try {
        // Unlike SetFileMD5Codes, this call adds no entry for an unknown name but throws. FAIL
        // ends the test if it returns normally.
        config.SetBundleFolderName("Missing", "m");
        FAIL() << "expected a null-reference error";
    } catch (const Framework::Inner::NullReferenceException& error) {
        EXPECT_STREQ(error.what(), "Missing AssetHotUpdateData not exist in config.");
    }
    EXPECT_EQ(config, before);
    config.SetBundleFolderName("A", "renamed");
    EXPECT_EQ(config.AllNormalAssets[0].FolderName, "renamed");
}

TEST(HotUpdateConfig, PackListTextEndsEveryNameWithABar) {
    HotUpdateConfig config;
    EXPECT_EQ(config.AllPackDataText(), "");
    config.AllNormalAssets = {Pack("NormalAsset"), Pack("音效"), Pack("NormalAsset")};
    // The bar follows the last name as well, and a repeated name is written each time it occurs.
    EXPECT_EQ(config.AllPackDataText(), "NormalAsset|音效|NormalAsset|");
}

TEST(HotUpdateConfig, FilesAreWrittenWholeAndReadBack) {
    TestSupport::TempFolder temp{"launcher-config"};
    const std::string folder = temp.Text();
    std::string configPath = FS::Join(folder, "HotUpdateConfig.json");
    std::string packList = FS::Join(folder, "AllPackData.txt");
    HotUpdateConfig config = SampleConfig();

    ASSERT_TRUE(FS::WriteAllText(configPath, std::string(100000, 'x')));  // a longer earlier copy
    // Writing over the old file without cutting it would leave a tail of x after the JSON, and the
    // comparison with ToJsonText below would fail.
    ASSERT_TRUE(config.SaveJsonFile(configPath, Layout::Indented));
    auto text = FS::ReadAllText(configPath);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, config.ToJsonText(Layout::Indented));
    // An empty optional never equals a value, so a refused text fails here too.
    EXPECT_EQ(HotUpdateConfig::FromJsonText(*text), config);

    ASSERT_TRUE(config.SaveAllPackDataFile(packList));
    EXPECT_EQ(FS::ReadAllText(packList), "NormalAsset|Audio|");
    EXPECT_EQ(FS::ListFiles(folder).size(), 2u);  // no temporary file left
}

}  // namespace
