// launcher-pack diff: the update driver's planning on two releases, as text
// and as JSON.

#include "ReleaseDiff.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ReleaseBuilder.h"
#include "StagedRoom.h"
#include "archive/CentralDirectory.h"
#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using TestSupport::ReadText;
using TestSupport::WriteFile;

std::vector<std::string> Names(const nlohmann::json& packs) {
    std::vector<std::string> names;
    for (const auto& pack : packs) names.push_back(pack.at("AssetName").get<std::string>());
    return names;
}

struct ReleaseDiffTest : ::testing::Test {
    TestSupport::TempFolder temp{"launcher_pack_diff"};
    fs::path root = temp.Path();

    // One of the demo's descriptions, with top-level fields changed.
    fs::path MakeRelease(const std::string& name, const std::string& demoVersion, const nlohmann::json& changes = {}) {
        fs::path demoDescription = fs::path(DEMO_CONTENT_DIR) / ("release-" + demoVersion + ".json");
        auto description = nlohmann::json::parse(ReadText(demoDescription));
        for (auto& [key, value] : changes.items()) description[key] = value;
        WriteFile(root / (name + ".json"), description.dump());
        LauncherPack::ReleaseOptions options;
        options.descriptionPath = (root / (name + ".json")).string();
        options.contentRoot = DEMO_CONTENT_DIR;
        options.outputFolder = (root / name).string();
        options.cdnOrigin = "https://127.0.0.1:4443";
        options.archivePassword = "kq204857";
        auto result = LauncherPack::BuildRelease(options);
        EXPECT_TRUE(result.status) << result.status.Error();
        return root / name;
    }

    // A release of the given packs (AssetName, AssetVer, folder under
    // content), none of them in the package.
    fs::path MakeReleaseOf(const std::string& name, const fs::path& content,
                           const std::vector<std::vector<std::string>>& packs) {
        nlohmann::json description = {{"GameVer", "1.0.0"},
                                      {"GameVerInnerCode", 100},
                                      {"ShopVer", 1},
                                      {"VersionAccumulate", 1},
                                      {"HotUpdateVersion", 1},
                                      {"WxTextureCDN", ""},
                                      {"DownloadUrl", "${CDN}/{0}.zip"},
                                      {"DownloadUrl_Backup", "${CDN_BACKUP}/{0}.zip"},
                                      {"Packs", nlohmann::json::array()}};
        for (const auto& pack : packs)
            description["Packs"].push_back(
                {{"AssetName", pack[0]}, {"AssetVer", pack[1]}, {"Folder", pack[2]}, {"InPackage", false}});
        WriteFile(root / (name + ".json"), description.dump());
        LauncherPack::ReleaseOptions options;
        options.descriptionPath = (root / (name + ".json")).string();
        options.contentRoot = content.string();
        options.outputFolder = (root / name).string();
        options.cdnOrigin = "https://127.0.0.1:4443";
        options.archivePassword = "kq204857";
        auto result = LauncherPack::BuildRelease(options);
        EXPECT_TRUE(result.status) << result.status.Error();
        return root / name;
    }

    nlohmann::json Diff(const fs::path& oldRelease, const fs::path& newRelease) {
        auto diff = LauncherPack::DiffReleases({oldRelease}, {newRelease});
        EXPECT_TRUE(diff) << diff.Error();
        return diff ? nlohmann::json::parse(LauncherPack::DiffJson(*diff)) : nlohmann::json{};
    }
};

TEST_F(ReleaseDiffTest, TheDemosUpdateKeepsDownloadsAndDeletesInTheDriversOrder) {
    fs::path v1 = MakeRelease("v1", "v1");
    fs::path v2 = MakeRelease("v2", "v2");
    nlohmann::json diff = Diff(v1, v2);
    EXPECT_EQ(diff["package"]["replaced"], false);
    EXPECT_EQ(Names(diff["kept"]), std::vector<std::string>{"Music"});
    EXPECT_EQ(Names(diff["download"]), (std::vector<std::string>{"HotUpdateDlls", "NormalAsset", "Voices"}));
    EXPECT_EQ(diff["download"][0]["installedVer"], "1");
    EXPECT_TRUE(diff["download"][2]["installedVer"].is_null());
    EXPECT_EQ(Names(diff["delete"]), std::vector<std::string>{"Maps"});
    int64_t bytes = 0;
    for (const auto& pack : diff["download"]) bytes += pack["AssetSize"].get<int64_t>();
    EXPECT_EQ(diff["downloadBytes"], bytes);
    EXPECT_EQ(diff["updateDialog"]["shown"], true);
    EXPECT_EQ(diff["updateDialog"]["megabytes"], 1);
    EXPECT_EQ(diff["updateDialog"]["text"],
              "检查到有资源文件需要更新，资源大小约为1MB,是否进行更新？（建议在wifi环境下下载）");
    EXPECT_EQ(diff["diskNeedMegabytes"], 11);

    auto text = LauncherPack::DiffText(*LauncherPack::DiffReleases({v1}, {v2}));
    EXPECT_THAT(text, HasSubstr("package: kept (ShopVer 1)"));
    EXPECT_THAT(text, HasSubstr("download (3):\n  HotUpdateDlls 1 -> 2  "));
    EXPECT_THAT(text, HasSubstr("  Voices new 1  "));
    EXPECT_THAT(text, HasSubstr("delete (1):\n  Maps 1  "));
}

// Both sizes: the whole archives, and what devices fetch entry by entry
// with the setting entryLevelUpdates. A pack that changes one file of many
// fetches that file's entry; a pack the device reads from its package has
// no folder to update, so it comes whole either way.
TEST_F(ReleaseDiffTest, ThePlanShowsTheEntryLevelSizeBesideTheWholeOne) {
    // The demo's content and a pack "Big" of twenty files, of which version
    // 2 changes one.
    fs::path content = root / "content";
    fs::copy(DEMO_CONTENT_DIR, content, fs::copy_options::recursive);
    for (int version : {1, 2}) {
        for (int i = 0; i < 20; ++i) {
            std::string text(20000, static_cast<char>('a' + i));
            for (size_t k = 0; k < text.size(); k += 7) text[k] = static_cast<char>((k * 31 + i) & 0x7f);
            if (version == 2 && i == 5) text = "changed";
            WriteFile(content / ("big" + std::to_string(version)) / ("f" + std::to_string(i) + ".txt"), text);
        }
    }
    for (bool inPackage : {true, false}) {
        SCOPED_TRACE(inPackage ? "Big in the package" : "Big downloaded");
        std::string tag = inPackage ? "-shipped" : "-downloaded";
        std::vector<fs::path> releases;
        for (int version : {1, 2}) {
            auto description = nlohmann::json::parse(
                ReadText(fs::path(DEMO_CONTENT_DIR) / ("release-v" + std::to_string(version) + ".json")));
            description["Packs"].push_back({{"AssetName", "Big"},
                                            {"AssetVer", std::to_string(version)},
                                            {"Folder", "big" + std::to_string(version)},
                                            {"InPackage", inPackage}});
            std::string name = "v" + std::to_string(version) + tag;
            WriteFile(root / (name + ".json"), description.dump());
            LauncherPack::ReleaseOptions options;
            options.descriptionPath = (root / (name + ".json")).string();
            options.contentRoot = content.string();
            options.outputFolder = (root / name).string();
            options.cdnOrigin = "https://127.0.0.1:4443";
            options.archivePassword = "kq204857";
            auto result = LauncherPack::BuildRelease(options);
            ASSERT_TRUE(result.status) << result.status.Error();
            releases.push_back(root / name);
        }
        nlohmann::json diff = Diff(releases[0], releases[1]);
        int64_t entryLevel = 0;
        for (const auto& pack : diff["download"]) {
            bool isBig = pack["AssetName"] == "Big";
            EXPECT_EQ(pack["entryLevelBytes"].is_null(), !isBig || inPackage) << pack.dump();
            if (pack["entryLevelBytes"].is_null()) {
                entryLevel += pack["AssetSize"].get<int64_t>();
                continue;
            }
            // One small entry of twenty, and the directory read to plan it,
            // as the driver reads it from the archive's end.
            EXPECT_LT(pack["entryLevelBytes"].get<int64_t>(), pack["AssetSize"].get<int64_t>() / 10);
            fs::path archive = releases[1] / "cdn" / "Big_2.zip";
            auto directory = Framework::Inner::CentralDirectory::ReadFromFile(archive.string());
            ASSERT_TRUE(directory);
            EXPECT_EQ(pack["directoryBytes"], std::min<int64_t>(pack["AssetSize"].get<int64_t>(), 22 + 65535));
            EXPECT_EQ(pack["directoryBytes"],
                      LauncherPack::DirectoryReadBytes(fs::file_size(archive), directory->end.offset));
            entryLevel += pack["entryLevelBytes"].get<int64_t>() + pack["directoryBytes"].get<int64_t>();
            EXPECT_EQ(diff["entryLevelDirectoryBytes"], pack["directoryBytes"]);
        }
        EXPECT_EQ(diff["entryLevelDownloadBytes"], entryLevel);
        if (inPackage) {
            EXPECT_EQ(diff["entryLevelDownloadBytes"], diff["downloadBytes"]);
            EXPECT_EQ(diff["entryLevelDirectoryBytes"], 0);
        }
        auto text = LauncherPack::DiffText(*LauncherPack::DiffReleases({releases[0]}, {releases[1]}));
        EXPECT_THAT(text, HasSubstr("update dialog with entryLevelUpdates: "));
        if (!inPackage) {
            EXPECT_THAT(text, HasSubstr("Big 1 -> 2  "));
        }
    }
}

TEST_F(ReleaseDiffTest, TheSameReleaseChangesNothing) {
    fs::path v1 = MakeRelease("v1", "v1");
    nlohmann::json diff = Diff(v1, v1);
    EXPECT_EQ(diff["kept"].size(), 4u);
    EXPECT_TRUE(diff["download"].empty());
    EXPECT_TRUE(diff["delete"].empty());
    EXPECT_EQ(diff["updateDialog"]["shown"], false);
    EXPECT_EQ(diff["diskNeedMegabytes"], 11);
}

TEST_F(ReleaseDiffTest, ANewShopVerReplacesThePackagesConfigurationAndPlansFromIt) {
    fs::path v1 = MakeRelease("v1", "v1");
    fs::path v2 = MakeRelease("v2-store", "v2", {{"ShopVer", 2}});
    nlohmann::json diff = Diff(v1, v2);
    EXPECT_EQ(diff["package"]["replaced"], true);
    EXPECT_EQ(diff["package"]["installedShopVer"], 1);
    EXPECT_EQ(diff["package"]["newShopVer"], 2);
    EXPECT_EQ(Names(diff["package"]["removed"]),
              (std::vector<std::string>{"HotUpdateDlls", "NormalAsset", "Maps", "Music"}));
    // NEW's package carries NEW's configuration: nothing left to download.
    EXPECT_EQ(diff["kept"].size(), 4u);
    EXPECT_TRUE(diff["download"].empty());
    EXPECT_TRUE(diff["delete"].empty());
}

TEST_F(ReleaseDiffTest, TheCommandPrintsJsonForScriptsAndTextForPeople) {
    fs::path v1 = MakeRelease("v1", "v1");
    fs::path v2 = MakeRelease("v2", "v2");
    // The tool's exit code; its standard output goes to the stream.
    auto runDiff = [&](std::vector<std::string> options, TestSupport::Stream output) {
        std::vector<std::string> arguments = {LAUNCHER_PACK_BIN, "diff", v1.string(), v2.string()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        TestSupport::ChildProcess tool({.arguments = arguments, .output = output});
        return tool.Wait(60);
    };
    ASSERT_EQ(runDiff({"--json"}, TestSupport::Stream::ToFile(root / "out.json")), 0);
    nlohmann::json diff = nlohmann::json::parse(ReadText(root / "out.json"));
    EXPECT_EQ(Names(diff["download"]), (std::vector<std::string>{"HotUpdateDlls", "NormalAsset", "Voices"}));
    // Plain UTF-8: the dialog's Chinese as it is, no \u escapes.
    EXPECT_THAT(ReadText(root / "out.json"), HasSubstr("检查到有资源文件需要更新"));
    EXPECT_EQ(ReadText(root / "out.json").find("\\u"), std::string::npos);
    ASSERT_EQ(runDiff({}, TestSupport::Stream::ToFile(root / "out.txt")), 0);
    EXPECT_THAT(ReadText(root / "out.txt"), HasSubstr("update dialog: 1 MB"));
    TestSupport::ChildProcess missing({.arguments = {LAUNCHER_PACK_BIN, "diff", v1.string(), (root / "none").string()},
                                       .output = TestSupport::Stream::Null(),
                                       .error = TestSupport::Stream::Null()});
    EXPECT_NE(missing.Wait(60), 0);
}

// The verification at each launch of NEW: one file a frame for every file of
// the packs the device reads from its folder, and a budget that takes many a
// frame; both at the settings' frame rate.
TEST_F(ReleaseDiffTest, TheLaunchsVerificationTimeIsEstimatedAtTheSettingsFrameRate) {
    fs::path v1 = MakeRelease("v1", "v1");
    fs::path v2 = MakeRelease("v2", "v2");
    auto diff = LauncherPack::DiffReleases({v1}, {v2}, {.targetFrameRate = 30, .verificationFrameBudgetMs = 0});
    ASSERT_TRUE(diff) << diff.Error();
    // v1's package ships Music 1, which v2 keeps: read from the package.
    // The other three packs come down and are verified.
    int64_t files = 0;
    for (const auto& pack : diff->newServer.AllNormalAssets)
        if (pack.AssetName != "Music") files += static_cast<int64_t>(pack.MD5Codes.size());
    const auto& verification = diff->verification;
    EXPECT_EQ(verification.files, files);
    EXPECT_EQ(verification.frameRate, 30);
    // The demo's files are small: each takes its frame.
    EXPECT_NEAR(verification.oneFilePerFrameSeconds, files / 30.0, 1e-9);
    EXPECT_FALSE(verification.budgetFromSettings);
    EXPECT_EQ(verification.budgetMs, LauncherPack::VerificationEstimate::SuggestedBudgetMs);
    EXPECT_LT(verification.withBudgetSeconds, verification.oneFilePerFrameSeconds);
    std::string text = LauncherPack::DiffText(*diff);
    EXPECT_THAT(text,
                HasSubstr("verification at each launch of NEW, an estimate: " + std::to_string(files) + " files, "));
    EXPECT_THAT(text, HasSubstr("  one file a frame (verificationFrameBudgetMs 0): "));
    EXPECT_THAT(text, HasSubstr("verificationFrameBudgetMs 8 (suggested; the settings set none): "));

    auto budgeted = LauncherPack::DiffReleases({v1}, {v2}, {.targetFrameRate = 60, .verificationFrameBudgetMs = 4});
    ASSERT_TRUE(budgeted);
    EXPECT_TRUE(budgeted->verification.budgetFromSettings);
    EXPECT_EQ(budgeted->verification.budgetMs, 4);
    auto json = nlohmann::json::parse(LauncherPack::DiffJson(*budgeted));
    EXPECT_EQ(json["verification"]["estimate"], true);
    EXPECT_EQ(json["verification"]["files"], files);
    EXPECT_EQ(json["verification"]["frameRate"], 60);
}

// With stagedInstall each pack to update is built beside the installed one
// and every stage stays until the switch: a pack fetched whole holds its
// archive in Temp and all its files; one updated entry by entry holds its
// entries file and only the changed and new files (the others are
// hard-linked); a kept pack and a dropped one take nothing.
TEST_F(ReleaseDiffTest, TheStagedInstallsRoomCountsEachChangedPacksArchiveAndNewFiles) {
    fs::path content = root / "content";
    // Twenty files of which version 2 changes one (entry by entry), two files
    // both changed (more than 60% of the archive: whole either way), a pack
    // kept, one added and one dropped.
    auto file = [](size_t size, int seed) {
        std::string text(size, static_cast<char>('a' + seed % 26));
        for (size_t k = 0; k < text.size(); k += 7) text[k] = static_cast<char>((k * 31 + seed) & 0x7f);
        return text;
    };
    for (int i = 0; i < 20; ++i) {
        std::string name = "f" + std::to_string(i) + ".txt";
        WriteFile(content / "entries1" / name, file(20000, i));
        WriteFile(content / "entries2" / name, i == 5 ? file(30000, 99) : file(20000, i));
    }
    WriteFile(content / "whole1" / "a.txt", file(5000, 1));
    WriteFile(content / "whole1" / "b.txt", file(7000, 2));
    WriteFile(content / "whole2" / "a.txt", file(6000, 3));
    WriteFile(content / "whole2" / "b.txt", file(8000, 4));
    WriteFile(content / "kept" / "k.txt", file(3000, 5));
    WriteFile(content / "added" / "n.txt", file(4000, 6));
    WriteFile(content / "added" / "sub" / "m.txt", file(2500, 7));
    WriteFile(content / "dropped" / "d.txt", file(9000, 8));
    fs::path v1 = MakeReleaseOf(
        "staged-v1", content,
        {{"Entries", "1", "entries1"}, {"Whole", "1", "whole1"}, {"Kept", "1", "kept"}, {"Dropped", "1", "dropped"}});
    fs::path v2 = MakeReleaseOf(
        "staged-v2", content,
        {{"Entries", "2", "entries2"}, {"Whole", "2", "whole2"}, {"Kept", "1", "kept"}, {"Added", "1", "added"}});
    nlohmann::json diff = Diff(v1, v2);
    ASSERT_EQ(Names(diff["download"]), (std::vector<std::string>{"Entries", "Whole", "Added"}));
    EXPECT_EQ(Names(diff["kept"]), std::vector<std::string>{"Kept"});
    EXPECT_EQ(Names(diff["delete"]), std::vector<std::string>{"Dropped"});
    auto archive = [&](const std::string& name) { return static_cast<int64_t>(fs::file_size(v2 / "cdn" / name)); };

    struct Case {
        std::string pack;
        int64_t archiveBytes;
        int64_t unpackedBytes;
        bool entryLevel;
        int64_t writtenBytes;  // entry by entry: the changed and new files
        int64_t linkedBytes;
    };
    const std::vector<Case> cases = {
        {"Entries", archive("Entries_2.zip"), 19 * 20000 + 30000, true, 30000, 19 * 20000},
        {"Whole", archive("Whole_2.zip"), 6000 + 8000, false, 0, 0},
        {"Added", archive("Added_1.zip"), 4000 + 2500, false, 0, 0},
    };
    std::map<std::string, int64_t> entriesFile;
    for (const Case& expected : cases) {
        SCOPED_TRACE(expected.pack);
        const nlohmann::json* found = nullptr;
        for (const auto& pack : diff["download"])
            if (pack["AssetName"] == expected.pack) found = &pack;
        ASSERT_NE(found, nullptr);
        const nlohmann::json& pack = *found;
        EXPECT_EQ(pack["AssetSize"], expected.archiveBytes);
        EXPECT_EQ(pack["unpackedBytes"], expected.unpackedBytes);
        EXPECT_EQ(pack["stagedBytes"], expected.archiveBytes + expected.unpackedBytes);
        if (!expected.entryLevel) {
            EXPECT_TRUE(pack["entryLevelStagedBytes"].is_null()) << pack.dump();
            EXPECT_TRUE(pack["linkedBytes"].is_null()) << pack.dump();
            continue;
        }
        // The entries file holds the directory read and the fetched entries.
        entriesFile[expected.pack] = pack["entryLevelBytes"].get<int64_t>() + pack["directoryBytes"].get<int64_t>();
        EXPECT_EQ(pack["entryLevelStagedBytes"], entriesFile[expected.pack] + expected.writtenBytes);
        EXPECT_EQ(pack["linkedBytes"], expected.linkedBytes);
    }

    // Whole, every archive stays in Temp until verification, after the last
    // pack: the sum. Entry by entry, the entries file is gone before the
    // next pack: the peak is the larger of the moment it is unpacked and the
    // end.
    const int64_t whole = [&] {
        int64_t sum = 0;
        for (const Case& pack : cases) sum += pack.archiveBytes + pack.unpackedBytes;
        return sum;
    }();
    const int64_t laterWhole =
        cases[1].archiveBytes + cases[1].unpackedBytes + cases[2].archiveBytes + cases[2].unpackedBytes;
    const int64_t entryLevel = cases[0].writtenBytes + std::max(entriesFile["Entries"], laterWhole);
    const nlohmann::json& staged = diff["stagedInstall"];
    EXPECT_EQ(staged["roomBytes"], whole);
    EXPECT_EQ(staged["entryLevelRoomBytes"], entryLevel);
    EXPECT_EQ(staged["inPlaceDiskNeedMegabytes"], diff["diskNeedMegabytes"]);
    EXPECT_EQ(staged["entryLevelInPlaceDiskNeedMegabytes"], 11);

    std::string text = LauncherPack::DiffText(*LauncherPack::DiffReleases({v1}, {v2}));
    auto mebibytes = [](int64_t bytes) {
        char out[32];
        std::snprintf(out, sizeof out, "%.1f MiB", std::ceil(bytes * 10.0 / (1024 * 1024)) / 10);
        return std::string(out);
    };
    EXPECT_THAT(text, HasSubstr("staged install: " + mebibytes(whole) +
                                " of disk room beyond the installed release (in place: 11 MiB)\n"));
    EXPECT_THAT(text, HasSubstr("staged install with entryLevelUpdates: " + mebibytes(entryLevel) +
                                " of disk room beyond the installed release (in place: 11 MiB)\n"));
    EXPECT_THAT(text, HasSubstr("  Entries: whole " + std::to_string(cases[0].archiveBytes + cases[0].unpackedBytes) +
                                " bytes (archive "));
    EXPECT_THAT(text, HasSubstr(std::to_string(19 * 20000) + " bytes hard-linked)\n"));
    EXPECT_THAT(text, HasSubstr("  Added: whole " + std::to_string(cases[2].archiveBytes + cases[2].unpackedBytes) +
                                " bytes (archive " + std::to_string(cases[2].archiveBytes) + ", files 6500)\n"));
    EXPECT_EQ(text.find("  Kept: whole"), std::string::npos);
    EXPECT_EQ(text.find("  Dropped: whole"), std::string::npos);

    // Nothing to update: no room at all.
    nlohmann::json same = Diff(v2, v2);
    EXPECT_EQ(same["stagedInstall"]["roomBytes"], 0);
    EXPECT_EQ(same["stagedInstall"]["entryLevelRoomBytes"], 0);

    // An archive whose directory cannot be read: its files count as the
    // archive's size, and the text says so.
    WriteFile(v2 / "cdn" / "Added_1.zip", std::string(static_cast<size_t>(cases[2].archiveBytes), 'x'));
    nlohmann::json unreadable = Diff(v1, v2);
    const nlohmann::json& added = unreadable["download"][2];
    EXPECT_TRUE(added["unpackedBytes"].is_null()) << added.dump();
    EXPECT_EQ(added["stagedBytes"], 2 * cases[2].archiveBytes);
    EXPECT_THAT(LauncherPack::DiffText(*LauncherPack::DiffReleases({v1}, {v2})),
                HasSubstr("  Added: whole " + std::to_string(2 * cases[2].archiveBytes) + " bytes (archive " +
                          std::to_string(cases[2].archiveBytes) + ", files " + std::to_string(cases[2].archiveBytes) +
                          ": the archive's size, its directory cannot be read: "));
}

// The order the packs come in decides whether an entries file is still in
// Temp at the peak: it is deleted once its entries are unpacked, while the
// archives of packs fetched whole stay until verification.
TEST_F(ReleaseDiffTest, AnEntriesFileCountsOnlyWhileItsPackIsUnpacked) {
    using Room = LauncherPack::StagedPackRoom;
    const Room byEntry{.assetName = "E",
                       .archiveBytes = 1000,
                       .unpackedBytes = 3000,
                       .entryLevel =
                           Room::EntryLevel{.entriesFileBytes = 500, .writtenBytes = 200, .linkedBytes = 2800}};
    const Room small{.assetName = "S", .archiveBytes = 100, .unpackedBytes = 200};
    const Room large{.assetName = "L", .archiveBytes = 400, .unpackedBytes = 600};
    struct Case {
        const char* name;
        std::vector<Room> packs;
        int64_t whole;
        int64_t entryLevel;
    };
    const std::vector<Case> cases = {
        {"entries last: its file is there at the end", {small, byEntry}, 300 + 4000, 300 + 200 + 500},
        {"entries first, a small pack after: the entries file is the peak", {byEntry, small}, 4000 + 300, 200 + 500},
        {"entries first, a large pack after: the end is the peak", {byEntry, large}, 4000 + 1000, 200 + 1000},
        {"no entry plan: whole either way", {small, large}, 1300, 1300},
        {"nothing to update", {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LauncherPack::PeakStagedRoom(c.packs, false), c.whole);
        EXPECT_EQ(LauncherPack::PeakStagedRoom(c.packs, true), c.entryLevel);
    }
}

// The help fits an 80-column terminal.
TEST_F(ReleaseDiffTest, TheHelpFitsEightyColumns) {
    TestSupport::ChildProcess help(
        {.arguments = {LAUNCHER_PACK_BIN, "diff", "--help"}, .output = TestSupport::Stream::ToFile(root / "help.txt")});
    ASSERT_EQ(help.Wait(60), 0);
    std::string text = ReadText(root / "help.txt");
    EXPECT_THAT(text, HasSubstr("stagedInstall"));
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        EXPECT_LE(end - start, 80u) << text.substr(start, end - start);
        start = end + 1;
    }
}

}  // namespace
