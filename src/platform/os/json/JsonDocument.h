#pragma once

// A JSON text read for a person: when it is not JSON, the failure says
// where (line and column); when it is, the place of every value is kept, so
// that a later complaint about a value ("unknown key", "must be a string")
// can point at its line as well.
//
//     auto document = Json::Document::Parse(text);
//     if (!document) return Fail(path + ":" + document.Error());   // "a.json:3:7: syntax error ..."
//     for (auto& [key, value] : document->Root().items())
//         if (!Known(key)) return Fail(document->Where(path, "/" + key) + "unknown key " + key);
//
// Places are named by JSON pointer (RFC 6901): "" is the whole text,
// "/Packs/2/AssetName" the key AssetName of the third element of Packs.
// Lines and columns count from 1; a column counts characters (UTF-8 code
// points), not bytes.
//
// Plain values; any thread.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Result.h"
#include "platform/os/json/Json.h"

namespace Platform::Json {

struct TextPosition {
    size_t line = 1;
    size_t column = 1;
};

class Document {
public:
    // The failure reads "LINE:COLUMN: what is wrong", e.g.
    // "3:7: syntax error while parsing object - unexpected '}'".
    static Result<Document> Parse(std::string_view text);

    const Value& Root() const { return root; }

    // Where the value at the pointer is written: for an object's member, its
    // key; for an array's element, its first character. The text's start for
    // a pointer the text does not hold.
    TextPosition PositionOf(const std::string& pointer) const;

    // "LINE:COLUMN" of the value at the pointer.
    std::string LineColumn(const std::string& pointer) const;

    // "FILE:LINE:COLUMN: ", to put before a message about that value.
    std::string Where(const std::string& file, const std::string& pointer) const;

    // The pointer of an object's member or an array's element, escaped.
    static std::string Member(const std::string& pointer, std::string_view key);
    static std::string Element(const std::string& pointer, size_t index);

private:
    Value root;
    std::map<std::string, TextPosition> positions;
};

// Compares a document's shape with a model: the JSON of a record with one
// element in each array. Every key the model's object does not have is an
// unknown key (named with the nearest known one), every value of another
// JSON type than the model's is of the wrong type; an array's elements are
// compared with the model's first element. Keys the model has and the
// document lacks are fine. One line per problem, "FILE:LINE:COLUMN: what",
// in the document's order.
std::vector<std::string> ShapeProblems(const Document& document, const Value& model, const std::string& file);

// The line and column of a byte offset in a text.
TextPosition PositionAt(std::string_view text, size_t offset);

}  // namespace Platform::Json
