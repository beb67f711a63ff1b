/*
 * Ties parsed JSON back to places in its text, written as line:column and counted from one.
 * Parsing gives either a document or an error that opens with the place of the break. From a
 * document, a JSON Pointer leads to the place of a key or element, and Where puts a file name in
 * front of it. ShapeProblems reports departures from a model value with the same kind of place.
 */
#include "platform/os/json/JsonDocument.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Platform::Json::Document;
using Platform::Json::Value;

TEST(JsonDocument, ATextThatIsNotJsonSaysWhereItBreaks) {
    struct Case {
        const char* text;
        const char* failure;
    } cases[] = {
        {"{\n  \"a\": 1,\n  \"b\": tru\n}", "3:8: syntax error while parsing value - invalid literal"},
        {"{\"a\": 1", "1:8: syntax error while parsing object - unexpected end of input; expected '}'"},
        {"", "1:1: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
        // Columns count characters, not bytes.
        {"{\"名前\": }", "1:8: syntax error while parsing value - unexpected '}'; expected '[', '{', or a literal"},
    };
    for (const auto& c : cases) {
        auto document = Document::Parse(c.text);
        ASSERT_FALSE(document) << c.text;
        // Only the head of the message is compared; the parser may add more after it.
        EXPECT_EQ(document.Error().substr(0, std::string(c.failure).size()), c.failure) << c.text;
    }
}

TEST(JsonDocument, EveryKeyAndElementHasItsPlace) {
    const char* text =
        "{\n  \"Packs\": [\n    {\"AssetName\": \"a\", \"a/b~c\": 1},\n    {\"AssetName\": \"b\"}\n  ]\n}";
    auto document = Document::Parse(text);
    ASSERT_TRUE(document) << document.Error();
    EXPECT_EQ(document->Root()["Packs"][1]["AssetName"], "b");
    // A member is placed at the opening quote of its key, not at its value. An array element has
    // no key and is placed at its first character.
    EXPECT_EQ(document->LineColumn("/Packs"), "2:3");
    EXPECT_EQ(document->LineColumn("/Packs/0"), "3:5");
    EXPECT_EQ(document->LineColumn("/Packs/0/AssetName"), "3:6");
    // In a JSON Pointer / separates steps and ~ starts an escape, so this key has to be escaped
    // before it can be one step.
    EXPECT_EQ(document->LineColumn(Document::Member("/Packs/0", "a/b~c")), "3:24");
    EXPECT_EQ(document->LineColumn("/Packs/1/AssetName"), "4:6");
    EXPECT_EQ(document->Where("r.json", "/Packs/1"), "r.json:4:5: ");
    // A pointer the text does not hold: its start.
    EXPECT_EQ(document->LineColumn("/Nothing"), "1:1");
}

TEST(JsonDocument, PlacesHoldAtTheEndOfALargeTextOnOneLine) {
    // A release's configuration of thousands of files, written without
    // line breaks: the places near its end, and a break at its very end.
    std::string text = "{\"MD5Codes\": [";
    const int count = 20000;
    for (int i = 0; i < count; ++i) text += (i ? ", " : "") + std::string("{\"fileName\": \"f\"}");
    std::string whole = text + "]}";
    auto document = Document::Parse(whole);
    ASSERT_TRUE(document) << document.Error();
    // rfind gives a zero-based offset while columns start at one: the brace is at last + 1 and the
    // key's quote at last + 2.
    const size_t last = text.rfind('{');
    EXPECT_EQ(document->LineColumn("/MD5Codes/" + std::to_string(count - 1)), "1:" + std::to_string(last + 1));
    EXPECT_EQ(document->LineColumn("/MD5Codes/" + std::to_string(count - 1) + "/fileName"),
              "1:" + std::to_string(last + 2));
    EXPECT_EQ(document->LineColumn("/MD5Codes/0/fileName"), "1:16");

    // The array is still open here, so the added brace is itself the break, at column text.size()
    // + 1.
    auto broken = Document::Parse(text + "}");
    ASSERT_FALSE(broken);
    const std::string place = "1:" + std::to_string(text.size() + 1) + ": ";
    EXPECT_EQ(broken.Error().substr(0, place.size()), place);
}

TEST(JsonDocument, ShapeProblemsNameUnknownKeysWithTheNearestAndWrongTypes) {
    // The types in the model count, not its values. The single element of Packs is the shape for
    // each element of the document's list.
    Value model = Value::parse(R"({"GameVer": "", "ShopVer": 0, "Packs": [{"AssetName": "", "InPackage": false}]})");
    const char* text =
        "{\"GameVer\": \"1\", \"ShopVer\": \"1\",\n"
        " \"Packs\": [{\"AssetName\": \"A\", \"InPakage\": true}, {\"AssetName\": 7}], \"Extra\": []}";
    auto document = Document::Parse(text);
    ASSERT_TRUE(document) << document.Error();
    // Problems come in text order, each placed at its key. A missing InPackage is not reported,
    // and the nearest known key is offered even when it is far off, as Packs is for Extra.
    std::vector<std::string> expected = {
        "d.json:1:18: ShopVer must be an integer, not a string",
        "d.json:2:31: unknown key InPakage; did you mean InPackage?",
        "d.json:2:51: AssetName must be a string, not an integer",
        "d.json:2:69: unknown key Extra; did you mean Packs?",
    };
    std::vector<std::string> problems = Platform::Json::ShapeProblems(*document, model, "d.json");
    EXPECT_EQ(problems, expected);
}

}  // namespace
