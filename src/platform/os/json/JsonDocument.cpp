#include "platform/os/json/JsonDocument.h"

#include <cctype>
#include <iterator>
#include <vector>

#include "platform/base/NearestName.h"

namespace Platform::Json {

namespace {

// Walks the text like a plain const char* and leaves, at each character the
// parser reads, a note of where it is: that is how a value's place is known
// while the parser reports it.
class TrackingIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackingIterator() = default;
    TrackingIterator(const char* at, const char** lastRead) : at(at), lastRead(lastRead) {}

    reference operator*() const {
        *lastRead = at;
        return *at;
    }
    TrackingIterator& operator++() {
        ++at;
        return *this;
    }
    TrackingIterator operator++(int) {
        TrackingIterator before = *this;
        ++at;
        return before;
    }
    bool operator==(const TrackingIterator& other) const { return at == other.at; }

private:
    const char* at = nullptr;
    const char** lastRead = nullptr;
};

// The line and column of offsets asked for in increasing order, each found
// from the last one: the whole text is walked once, however many values it
// holds. An offset before the last one is walked to from the start.
class PositionCursor {
public:
    explicit PositionCursor(std::string_view text) : text(text) {}

    TextPosition At(size_t target) {
        if (target > text.size()) target = text.size();
        if (target < offset) {
            offset = 0;
            position = TextPosition{};
        }
        for (; offset < target; ++offset) {
            unsigned char c = static_cast<unsigned char>(text[offset]);
            if (c == '\n') {
                ++position.line;
                position.column = 1;
            } else if ((c & 0xC0) != 0x80) {
                ++position.column;
            }
        }
        return position;
    }

private:
    std::string_view text;
    size_t offset = 0;
    TextPosition position;
};

// Records the place of every value by its pointer; the value itself is
// built by a separate, ordinary parse.
class PositionRecorder {
public:
    PositionRecorder(std::string_view text, const char** lastRead, std::map<std::string, TextPosition>& positions)
        : text(text), cursor(text), lastRead(lastRead), positions(positions) {}

    bool null() { return Scalar(); }
    bool boolean(bool) { return Scalar(); }
    bool number_integer(Value::number_integer_t) { return Scalar(); }
    bool number_unsigned(Value::number_unsigned_t) { return Scalar(); }
    bool number_float(Value::number_float_t, const Value::string_t&) { return Scalar(); }
    bool string(Value::string_t&) { return Scalar(); }
    bool binary(Value::binary_t&) { return Scalar(); }
    bool start_object(std::size_t) { return Open(false); }
    bool end_object() { return Close(); }
    bool start_array(std::size_t) { return Open(true); }
    bool end_array() { return Close(); }

    bool key(Value::string_t& name) {
        // The parser has just read the key's closing quote; the key starts
        // at the opening one.
        size_t start = OpeningQuote(Offset());
        Frame& frame = frames.back();
        frame.key = name;
        positions.emplace(Document::Member(frame.pointer, name), cursor.At(start));
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) {
        failurePosition = cursor.At(TokenStart(position));
        failure = error.what();
        // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..." keeps only
        // what is wrong; the place is given in our own form.
        if (size_t colon = failure.find(": "); colon != std::string::npos) failure = failure.substr(colon + 2);
        return false;
    }

    std::string failure;
    TextPosition failurePosition;

private:
    struct Frame {
        std::string pointer;
        bool isArray = false;
        size_t nextIndex = 0;
        std::string key;
    };

    // The parser stops at the offending token's last character (or the one
    // after an unfinished literal); a person looks for the token's first.
    size_t TokenStart(size_t position) const {
        if (position > text.size() || position == 0) return text.size();  // the end of the input
        size_t at = position - 1;
        auto isLiteral = [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.';
        };
        if (at > 0 && static_cast<unsigned char>(text[at]) <= ' ' && isLiteral(text[at - 1])) --at;
        if (text[at] == '"') return OpeningQuote(at);
        while (at > 0 && isLiteral(text[at]) && isLiteral(text[at - 1])) --at;
        return at;
    }

    // The opening quote of the string whose closing quote is at end.
    size_t OpeningQuote(size_t end) const {
        size_t start = end;
        while (start > 0) {
            --start;
            if (text[start] != '"') continue;
            size_t backslashes = 0;
            while (start > backslashes && text[start - 1 - backslashes] == '\\') ++backslashes;
            if (backslashes % 2 == 0) return start;
        }
        return end;
    }

    size_t Offset() const { return *lastRead ? static_cast<size_t>(*lastRead - text.data()) : 0; }

    // The pointer of the value that starts now; records an element's place.
    std::string Begin() {
        if (frames.empty()) return "";
        Frame& frame = frames.back();
        if (!frame.isArray) return Document::Member(frame.pointer, frame.key);
        std::string pointer = Document::Element(frame.pointer, frame.nextIndex++);
        positions.emplace(pointer, cursor.At(Offset()));
        return pointer;
    }

    bool Scalar() {
        Begin();
        return true;
    }
    bool Open(bool isArray) {
        frames.push_back(Frame{Begin(), isArray, 0, {}});
        return true;
    }
    bool Close() {
        frames.pop_back();
        return true;
    }

    std::string_view text;
    PositionCursor cursor;
    const char** lastRead;
    std::map<std::string, TextPosition>& positions;
    std::vector<Frame> frames;
};

const char* TypeName(const Value& value) {
    switch (value.type()) {
        case Value::value_t::string: return "a string";
        case Value::value_t::boolean: return "true or false";
        case Value::value_t::number_integer:
        case Value::value_t::number_unsigned: return "an integer";
        case Value::value_t::number_float: return "a number";
        case Value::value_t::array: return "an array";
        case Value::value_t::object: return "an object";
        default: return "null";
    }
}

bool SameType(const Value& value, const Value& model) {
    if (model.is_number_integer()) return value.is_number_integer();  // unsigned ones too
    if (model.is_number_float()) return value.is_number();
    if (model.is_null()) return true;
    return value.type() == model.type();
}

void CompareShape(const Document& document, const Value& value, const Value& model, const std::string& pointer,
                  const std::string& name, const std::string& file, std::vector<std::string>& problems) {
    if (!SameType(value, model)) {
        problems.push_back(document.Where(file, pointer) + name + " must be " + TypeName(model) + ", not " +
                           TypeName(value));
        return;
    }
    if (value.is_object()) {
        std::vector<std::string_view> known;
        for (const auto& item : model.items()) known.push_back(item.key());
        for (const auto& item : value.items()) {
            std::string member = Document::Member(pointer, item.key());
            auto found = model.find(item.key());
            if (found == model.end()) {
                problems.push_back(document.Where(file, member) + UnknownKeyMessage(item.key(), known));
                continue;
            }
            CompareShape(document, item.value(), *found, member, item.key(), file, problems);
        }
    } else if (value.is_array() && !model.empty()) {
        for (size_t index = 0; index < value.size(); ++index)
            CompareShape(document, value[index], model[0], Document::Element(pointer, index),
                         name + "[" + std::to_string(index) + "]", file, problems);
    }
}

}  // namespace

std::vector<std::string> ShapeProblems(const Document& document, const Value& model, const std::string& file) {
    std::vector<std::string> problems;
    CompareShape(document, document.Root(), model, "", "the document", file, problems);
    return problems;
}

TextPosition PositionAt(std::string_view text, size_t offset) { return PositionCursor(text).At(offset); }

Result<Document> Document::Parse(std::string_view text) {
    Document document;
    const char* lastRead = nullptr;
    PositionRecorder recorder(text, &lastRead, document.positions);
    TrackingIterator begin(text.data(), &lastRead);
    TrackingIterator end(text.data() + text.size(), &lastRead);
    if (!Value::sax_parse(begin, end, &recorder)) {
        if (recorder.failure.empty()) return Fail("1:1: not JSON");
        return Fail(std::to_string(recorder.failurePosition.line) + ":" +
                    std::to_string(recorder.failurePosition.column) + ": " + recorder.failure);
    }
    std::optional<Value> value = Json::Parse(text);
    if (!value) return Fail("1:1: not JSON");
    document.root = std::move(*value);
    return document;
}

TextPosition Document::PositionOf(const std::string& pointer) const {
    auto found = positions.find(pointer);
    return found == positions.end() ? TextPosition{} : found->second;
}

std::string Document::LineColumn(const std::string& pointer) const {
    TextPosition position = PositionOf(pointer);
    return std::to_string(position.line) + ":" + std::to_string(position.column);
}

std::string Document::Where(const std::string& file, const std::string& pointer) const {
    return file + ":" + LineColumn(pointer) + ": ";
}

std::string Document::Member(const std::string& pointer, std::string_view key) {
    std::string out = pointer + "/";
    for (char c : key) {
        if (c == '~')
            out += "~0";
        else if (c == '/')
            out += "~1";
        else
            out += c;
    }
    return out;
}

std::string Document::Element(const std::string& pointer, size_t index) {
    return pointer + "/" + std::to_string(index);
}

}  // namespace Platform::Json
