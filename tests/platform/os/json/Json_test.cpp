/*
 * Fixes the contract between C++ records and JSON text. LAUNCHER_JSON_RECORD lists a struct's
 * fields, and from that list ToJson writes them, FromJson reads them and FieldNames names them.
 * Reading gives an optional: a wrong type, a number out of range or a bad nested part loses the
 * whole record, while absent and unknown keys do not. The sample structs cover scalars, nesting,
 * lists, an optional and a record with its own check.
 */
#include "platform/os/json/Json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace JsonTestRecords {

// zeta is declared before alpha so that output sorted by key would differ from declaration order.
struct Leaf {
    std::string zeta;
    // A default other than zero tells a field that was left alone from one that was zeroed.
    int32_t alpha = 7;
    bool operator==(const Leaf&) const = default;
};
LAUNCHER_JSON_RECORD(Leaf, zeta, alpha)

struct Tree {
    std::string name = "default";
    int64_t big = 0;
    uint32_t small = 0;
    bool flag = false;
    double ratio = 0;
    Leaf single;
    std::vector<Leaf> leaves;
    std::vector<std::string> tags;
    // Declared last, so its null ends the output of a default Tree; the test for null cuts off
    // exactly that tail.
    std::optional<Leaf> maybe;
    bool operator==(const Tree&) const = default;
};
LAUNCHER_JSON_RECORD(Tree, name, big, small, flag, ratio, single, leaves, tags, maybe)

// Only even numbers are valid.
struct Even {
    int32_t value = 0;
};
LAUNCHER_JSON_RECORD(Even, value)
inline bool LauncherJsonValidateRecord(const Even& even) { return even.value % 2 == 0; }

// Puts the checked record inside a list, to show that the check also runs on nested records.
struct Holder {
    std::vector<Even> items;
};
LAUNCHER_JSON_RECORD(Holder, items)

}  // namespace JsonTestRecords

namespace {

using JsonTestRecords::Leaf;
using JsonTestRecords::Tree;
using Platform::Json::FromJson;
using Platform::Json::Layout;
using Platform::Json::ToJson;

// Each field differs from its default, so one dropped in writing or reading breaks the equality.
// small is above the signed 32-bit maximum of 2147483647, and 0.5 is exact in binary, so ratio can
// be compared with ==.
Tree SampleTree() {
    Tree tree;
    tree.name = "森林 forest";
    tree.big = std::numeric_limits<int64_t>::max();
    tree.small = 4000000000u;
    tree.flag = true;
    tree.ratio = 0.5;
    tree.single = {"s", -3};
    tree.leaves = {{"a", 1}, {"b", 2}};
    tree.tags = {"x", "y"};
    tree.maybe = Leaf{"m", 9};
    return tree;
}

TEST(Json, CompactOutputKeepsDeclarationOrderAndWritesUtf8AsIs) {
    Leaf leaf{"中文", 5};
    EXPECT_EQ(ToJson(leaf), "{\"zeta\":\"中文\",\"alpha\":5}");
}

TEST(Json, IndentedOutputPutsOneKeyOnALine) {
    Leaf leaf{"z", 1};
    EXPECT_EQ(ToJson(leaf, Layout::Indented), "{\n    \"zeta\": \"z\",\n    \"alpha\": 1\n}");
}

TEST(Json, NestedRecordsAndListsRoundTripInBothLayouts) {
    Tree tree = SampleTree();
    for (Layout layout : {Layout::Compact, Layout::Indented}) {
        auto back = FromJson<Tree>(ToJson(tree, layout));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, tree);
    }
}

TEST(Json, SixtyFourBitIntegersAreExact) {
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so a detour through floating point
    // would lose it. The last value, 4294967297, needs more than 32 bits.
    for (int64_t value : {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min(),
                          int64_t{9007199254740993}, int64_t{4294967296} + 1}) {
        Tree tree;
        tree.big = value;
        std::string text = ToJson(tree);
        // The comma ends the number, so a longer run of digits cannot match. It is there only
        // while big is not the last field.
        EXPECT_NE(text.find("\"big\":" + std::to_string(value) + ","), std::string::npos) << text;
        auto back = FromJson<Tree>(text);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->big, value);
    }
}

TEST(Json, AbsentKeysKeepDefaultsAndUnknownKeysAreIgnored) {
    // single is present but empty, and its alpha still keeps 7: defaults hold inside nested
    // records too.
    auto tree = FromJson<Tree>(R"({"small": 3, "unknown": [1, 2], "single": {}})");
    ASSERT_TRUE(tree.has_value());
    EXPECT_EQ(tree->name, "default");
    EXPECT_EQ(tree->small, 3u);
    EXPECT_EQ(tree->single.alpha, 7);
    EXPECT_FALSE(tree->maybe.has_value());
}

TEST(Json, NullGivesNoneForAnOptionalField) {
    auto tree = FromJson<Tree>(R"({"maybe": null})");
    ASSERT_TRUE(tree.has_value());
    EXPECT_FALSE(tree->maybe.has_value());
    std::string empty = ToJson(Tree{});
    // The 13 characters are the quoted key (7), the colon (1), null (4) and the brace (1). An
    // empty optional is written as null, not left out.
    EXPECT_EQ(empty.substr(empty.size() - 13), "\"maybe\":null}");
}

TEST(Json, TextsThatAreNotSuchARecordGiveNoRecord) {
    // Integers are tried one step past their limits: 9223372036854775808 for int64_t, 4294967296
    // for uint32_t and 2147483648 for int32_t. An integer field refuses 2.0 although its value is
    // whole, and null is refused for a string although an optional takes it.
    const char* cases[] = {
        "",
        "not json",
        "{\"name\": \"unterminated}",
        "[1, 2]",
        "\"just a string\"",
        "null",
        R"({"name": 5})",
        R"({"name": null})",
        R"({"big": "12"})",
        R"({"big": 1.5})",
        R"({"big": 2.0})",
        R"({"big": 9223372036854775808})",
        R"({"small": -1})",
        R"({"small": 4294967296})",
        R"({"flag": 1})",
        R"({"ratio": "0.5"})",
        R"({"single": []})",
        R"({"single": {"alpha": 2147483648}})",
        R"({"leaves": {}})",
        R"({"leaves": [{"zeta": 1}]})",
        R"({"leaves": [{"zeta": "ok"}, 3]})",
        R"({"tags": ["a", 2]})",
        R"({"maybe": 4})",
        "{\"name\": \"a\"} trailing",
    };
    for (const char* text : cases) {
        EXPECT_FALSE(FromJson<Tree>(text).has_value()) << text;
    }
}

TEST(Json, AnyJsonWhitespaceIsAccepted) {
    // Whitespace after the closing brace is accepted too, unlike the trailing word in the list of
    // refused texts.
    auto leaf = FromJson<Leaf>(" \n\t{ \"zeta\" :\r\n \"q\" , \"alpha\":\t-2 }\n ");
    ASSERT_TRUE(leaf.has_value());
    EXPECT_EQ(*leaf, (Leaf{"q", -2}));
}

TEST(Json, ARecordsOwnCheckRejectsItWhereverItIsRead) {
    using JsonTestRecords::Even;
    using JsonTestRecords::Holder;
    EXPECT_TRUE(FromJson<Even>(R"({"value": 4})").has_value());
    EXPECT_FALSE(FromJson<Even>(R"({"value": 3})").has_value());
    EXPECT_TRUE(FromJson<Holder>(R"({"items": [{"value": 2}, {"value": 0}]})").has_value());
    // One odd item loses the whole Holder, its valid neighbour included.
    EXPECT_FALSE(FromJson<Holder>(R"({"items": [{"value": 2}, {"value": 1}]})").has_value());
}

TEST(Json, FieldNamesAreListedInDeclarationOrder) {
    auto names = Platform::Json::FieldNames<Leaf>();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "zeta");
    EXPECT_EQ(names[1], "alpha");
}

}  // namespace
