/*
 * Checks that a mistyped key is matched to the closest known one and that the message for an
 * unknown key offers it as a suggestion.
 */
#include "platform/base/NearestName.h"

#include <gtest/gtest.h>

namespace {

TEST(NearestName, ATypoNamesTheKeyItWasMeantToBe) {
    const std::vector<std::string_view> description = {"GameVer",  "ShopVer", "Packs",    "AssetName",
                                                       "AssetVer", "Folder",  "InPackage"};
    // Each typo is one small slip from its key, though several keys share parts, such as AssetName
    // and AssetVer.
    struct Case {
        const char* typo;
        const char* nearest;
    } cases[] = {
        {"InPakage", "InPackage"},   // a letter left out
        {"AsestName", "AssetName"},  // two letters swapped
        {"inpackage", "InPackage"},  // the case of letters
        {"ShopVers", "ShopVer"},     // a letter too many
        {"Folders", "Folder"},
    };
    for (const auto& c : cases) EXPECT_EQ(Platform::NearestName(c.typo, description), c.nearest) << c.typo;
    EXPECT_EQ(Platform::UnknownKeyMessage("InPakage", description), "unknown key InPakage; did you mean InPackage?");
    // With no known keys there is nothing to suggest, so the question is left off.
    EXPECT_EQ(Platform::UnknownKeyMessage("x", {}), "unknown key x");
}

}  // namespace
