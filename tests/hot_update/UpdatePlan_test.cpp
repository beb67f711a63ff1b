// The planning unit alone: what is kept, downloaded and removed, in which
// order, the dialog's size, and when the package's configuration replaces
// the installed one.

#include "hot_update/UpdatePlan.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace Framework::Inner;

// Unless a size is given, a downloaded pack adds 1024 to the plan's byte total.
AssetHotUpdateData Entry(const std::string& name, const std::string& version, int64_t size = 1024) {
    AssetHotUpdateData pack;
    pack.AssetName = name;
    pack.AssetVer = version;
    pack.AssetSize = size;
    return pack;
}

// Keeps the order and any duplicates, so comparing the names also compares the order of the plan.
std::vector<std::string> Names(const std::vector<AssetHotUpdateData>& packs) {
    std::vector<std::string> names;
    for (const auto& pack : packs) names.push_back(pack.AssetName);
    return names;
}

TEST(UpdatePlan, KeepsDownloadsAndRemovesByExactVersionTextInTheDriversOrder) {
    struct Case {
        const char* what;
        std::vector<AssetHotUpdateData> server;
        std::vector<AssetHotUpdateData> device;
        std::vector<std::string> downloads;
        std::vector<std::string> deletes;
        std::vector<PackComparison> checks;
        int64_t bytes;
    };
    using enum PackComparison;
    // The plan's checks have one element for each server pack, so a pack found only on the device,
    // such as C, appears in deletes and not there. In the second case X and Y follow the device,
    // then Z is added although the server names it first; the bytes are 4 + 2 + 1 = 7. Versions
    // are compared as text for equality, not ranked: 1.00 replaces 1.0, and a server's 1 replaces
    // a device's 2.
    const Case cases[] = {
        {"kept, removed and new",
         {Entry("A", "1"), Entry("B", "1", 7)},
         {Entry("A", "1"), Entry("C", "1")},
         {"B"},
         {"C"},
         {SameVersion, NewOnServer},
         7},
        {"changed in device order, then new in server order",
         {Entry("Z", "1", 1), Entry("Y", "2", 2), Entry("X", "2", 4)},
         {Entry("X", "1"), Entry("Y", "1")},
         {"X", "Y", "Z"},
         {},
         {ChangedVersion, ChangedVersion, NewOnServer},
         7},
        {"1.0 against 1.00", {Entry("A", "1.00")}, {Entry("A", "1.0")}, {"A"}, {}, {ChangedVersion}, 1024},
        {"a lower server version", {Entry("A", "1")}, {Entry("A", "2")}, {"A"}, {}, {ChangedVersion}, 1024},
        {"case differs", {Entry("A", "v1")}, {Entry("A", "V1")}, {"A"}, {}, {ChangedVersion}, 1024},
        {"empty versions are equal", {Entry("A", "")}, {Entry("A", "")}, {}, {}, {SameVersion}, 0},
        {"nothing on the server", {}, {Entry("A", "1"), Entry("B", "1")}, {}, {"A", "B"}, {}, 0},
        {"nothing on the device",
         {Entry("A", "1", 1), Entry("B", "1", 2)},
         {},
         {"A", "B"},
         {},
         {NewOnServer, NewOnServer},
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UpdatePlan plan = UpdatePlan::Make(c.server, c.device);
        EXPECT_EQ(Names(plan.downloads), c.downloads);
        EXPECT_EQ(Names(plan.deletes), c.deletes);
        std::vector<PackComparison> comparisons;
        for (const PackCheck& check : plan.checks) comparisons.push_back(check.comparison);
        EXPECT_EQ(comparisons, c.checks);
        EXPECT_EQ(plan.needDiskSpaceSize, c.bytes);
    }
}

TEST(UpdatePlan, AChecksEntriesAreTheServersWithTheDevicesBeside) {
    // A is on both sides with different versions, N only on the server, so the two elements show a
    // filled and an empty local. The sizes 5 and 9 differ to tell whose entry is downloaded.
    UpdatePlan plan = UpdatePlan::Make({Entry("A", "2", 5), Entry("N", "1", 6)}, {Entry("A", "1", 9)});
    ASSERT_EQ(plan.checks.size(), 2u);
    EXPECT_EQ(plan.checks[0].server.AssetVer, "2");
    ASSERT_TRUE(plan.checks[0].local);
    EXPECT_EQ(plan.checks[0].local->AssetVer, "1");
    EXPECT_FALSE(plan.checks[1].local);
    EXPECT_EQ(plan.downloads[0].AssetSize, 5);  // the server's entry is what gets downloaded
}

TEST(UpdatePlan, SizesAbove32BitsAddUp) {
    // Each size is already beyond 2^32 = 4294967296, so a 32-bit step anywhere in the sum would
    // give a wrong total.
    UpdatePlan plan = UpdatePlan::Make({Entry("A", "1", 5'000'000'000), Entry("B", "1", 5'000'000'000)}, {});
    EXPECT_EQ(plan.needDiskSpaceSize, 10'000'000'000);
}

TEST(UpdatePlan, TheDialogStatesWholeMegabytesRoundedUp) {
    struct Case {
        int64_t bytes;
        int32_t megabytes;
    };
    // 1048576 bytes are exactly one megabyte, and one byte more makes 2. The largest int64_t would
    // come to 2^43 megabytes, so the result is capped at the largest int32_t; adding 1048575
    // before dividing would overflow on that input.
    const Case cases[] = {{0, 0},
                          {1, 1},
                          {1048576, 1},
                          {1048577, 2},
                          {100LL << 20, 100},
                          {std::numeric_limits<int64_t>::max(), std::numeric_limits<int32_t>::max()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(MegabytesCeiling(c.bytes), c.megabytes);
    }
    EXPECT_EQ(UpdateDialogText(1048577),
              "检查到有资源文件需要更新，资源大小约为2MB,是否进行更新？（建议在wifi环境下下载）");
}

TEST(UpdatePlan, OnlyADifferentShopVerOrNoInstalledConfigurationReplacesIt) {
    HotUpdateConfig package;
    package.ShopVer = 3;
    package.GameVerInnerCode = 1;
    HotUpdateConfig installed = package;
    installed.GameVerInnerCode = 99;  // other fields do not count
    EXPECT_FALSE(PackageReplacesInstalled(package, installed));
    // The package has ShopVer 3. Both 4 and 2 lead to a replacement, so the rule is inequality: a
    // package with the lower number replaces the installed configuration as well.
    installed.ShopVer = 4;
    EXPECT_TRUE(PackageReplacesInstalled(package, installed));
    installed.ShopVer = 2;
    EXPECT_TRUE(PackageReplacesInstalled(package, installed));
    EXPECT_TRUE(PackageReplacesInstalled(package, std::nullopt));
}

TEST(UpdatePlan, AConfigurationNamingAPackTwiceCannotBePlanned) {
    HotUpdateConfig config;
    config.AllNormalAssets = {Entry("A", "1"), Entry("B", "1")};
    EXPECT_TRUE(HasUniqueAssetNames(config));
    // The version differs from that of the first A, but the name alone makes it a duplicate.
    config.AllNormalAssets.push_back(Entry("A", "2"));
    EXPECT_FALSE(HasUniqueAssetNames(config));
}

}  // namespace
