#include "impexp/parser/JSONStringParser.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "impexp/importexport/ErrorReport.h"
#include "impexp/importexport/errors.h"
#include "impexp/parser/JsonValues.h"
#include "impexp/parser/SchemaFeed.h"
#include "support/qvmxl_errors.h"

namespace impexp {
namespace {

constexpr const char* kSiteFile = "impexp/parser/JSONStringParser";
constexpr const char* kInvalidJson = "Invalid JSON File!!!";

[[noreturn]] void raiseCorrupted() {
    static const qverr::ErrorSite site = IMPEXP_SITE(kSiteFile, 78, "errors::corruptedFormat");
    ErrorReport report(errors::corruptedFormat, site);
    report.items().addComment(kInvalidJson);
    report.raise();
}

// Just past the quote that closes the string whose text starts at `p`, or null when the text
// ends first. An escaped character never closes the string.
const char* stringEnd(const char* p) {
    for (;;) {
        p += std::strcspn(p, "\"\\");
        if (*p == '\0') {
            return nullptr;
        }
        if (*p++ == '"') {
            return p;
        }
        if (*p++ == '\0') {
            return nullptr;
        }
    }
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Where the number of JSON's grammar that starts at `p` ends, or null when none starts there.
const char* numberEnd(const char* p) {
    p += *p == '-' ? 1 : 0;
    if (*p == '0') {
        ++p;
    } else if (isDigit(*p)) {
        while (isDigit(*p)) {
            ++p;
        }
    } else {
        return nullptr;
    }
    if (*p == '.') {
        if (!isDigit(*++p)) {
            return nullptr;
        }
        while (isDigit(*p)) {
            ++p;
        }
    }
    if (*p == 'e' || *p == 'E') {
        ++p;
        p += *p == '+' || *p == '-' ? 1 : 0;
        if (!isDigit(*p)) {
            return nullptr;
        }
        while (isDigit(*p)) {
            ++p;
        }
    }
    return p;
}

// Whether the JSON library may refuse the number [begin, end) as too large although its value
// is in range: it gives up on more than about 308 integer digits and on a positive exponent
// above about 308, before it sees the digits that bring the value back. Up to 300 is safe.
bool beyondTheLibrary(const char* begin, const char* end) {
    const char* digits = begin + (*begin == '-' ? 1 : 0);
    const char* p = digits;
    while (p < end && isDigit(*p)) {
        ++p;
    }
    if (p - digits > 300) {
        return true;
    }
    while (p < end && *p != 'e' && *p != 'E') {
        ++p;
    }
    if (p == end || *++p == '-') {
        return false;
    }
    p += *p == '+' ? 1 : 0;
    unsigned exponent = 0;
    for (; p < end; ++p) {
        exponent = exponent * 10 + static_cast<unsigned>(*p - '0');
        if (exponent > 300) {
            return true;
        }
    }
    return false;
}

// A number of the text that the JSON library is given as "0", with its place among all numbers.
struct ReplacedNumber {
    size_t ordinal;
    const char* text;
    size_t length;
};

// The numbers of `text` the library may refuse although they are in range, each replaced by "0"
// in `replaced` (left empty when there are none). Only text that parses up to such a number
// matters: the scan stops where the text can no longer be JSON. A whole number is replaced by a
// whole number, so the library takes the changed text exactly where it takes the original.
std::vector<ReplacedNumber> replaceLongNumbers(const char* text, std::string& replaced) {
    std::vector<ReplacedNumber> numbers;
    size_t ordinal = 0;
    const char* copied = text;
    const char* p = text;
    for (;;) {
        p += std::strcspn(p, "\"-0123456789");
        if (*p == '\0') {
            break;
        }
        if (*p == '"') {
            p = stringEnd(p + 1);
            if (p == nullptr) {
                break;
            }
            continue;
        }
        const char* end = numberEnd(p);
        // A number is followed by a separator, a closing bracket, blank or the end; anything
        // that could go on a number is no JSON.
        if (end == nullptr || (*end != '\0' && std::strchr("0123456789.eE+-", *end) != nullptr)) {
            break;
        }
        if (beyondTheLibrary(p, end)) {
            numbers.push_back(ReplacedNumber{ordinal, p, static_cast<size_t>(end - p)});
            replaced.append(copied, p).append(1, '0');
            copied = end;
        }
        ++ordinal;
        p = end;
    }
    if (!numbers.empty()) {
        replaced.append(copied);
    }
    return numbers;
}

// The double nearest to a number text of JSON's grammar, correctly rounded whatever its length
// and whatever the process's locale; false for a text beyond the largest double, which is no
// number the document can hold.
bool nearestDouble(const char* text, size_t length, double& value) {
    static const locale_t plain = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    // The conversion reads up to a NUL, which a number in the text being parsed is not followed by.
    char near[64];
    std::string far;
    const char* terminated = near;
    if (length < sizeof near) {
        std::memcpy(near, text, length);
        near[length] = '\0';
    } else {
        far.assign(text, length);
        terminated = far.c_str();
    }
    value = plain != static_cast<locale_t>(nullptr) ? strtod_l(terminated, nullptr, plain)
                                                    : strtod(terminated, nullptr);
    return std::isfinite(value);
}

// The first member name an object of the text writes twice, where the parse left it (a text
// parsed in place keeps every name in the document's copy of the text).
struct TwiceWritten {
    const char* name = nullptr;
    rapidjson::SizeType length = 0;
};

// The member names of every open object. JSON leaves the meaning of an object that writes a name
// twice to its reader, and a lookup by name takes the first without a word: a hand edit that adds
// a member instead of changing it would be lost.
class MemberNames {
  public:
    void open() {
        if (depth_ == frames_.size()) {
            frames_.emplace_back();
        }
        Frame& frame = frames_[depth_++];
        frame.names.clear();
        if (!frame.many.empty()) {
            frame.many.clear();
        }
    }
    void close() { --depth_; }
    // Adds a name to the innermost open object; false when it has it already.
    bool add(std::string_view name) {
        Frame& frame = frames_[depth_ - 1];
        if (!frame.many.empty()) {
            return frame.many.insert(name).second;
        }
        if (std::find(frame.names.begin(), frame.names.end(), name) != frame.names.end()) {
            return false;
        }
        frame.names.push_back(name);
        // An item has a handful of members; an object of many is searched by hash, not in turn.
        if (frame.names.size() > kSearchedInTurn) {
            frame.many.insert(frame.names.begin(), frame.names.end());
        }
        return true;
    }

  private:
    static constexpr size_t kSearchedInTurn = 16;
    struct Frame {
        std::vector<std::string_view> names;
        std::unordered_set<std::string_view> many;
    };
    std::vector<Frame> frames_;
    size_t depth_ = 0;
};

// Hands every parse event to the document and, in the same pass, to the schema's validator, and
// converts each number from its text, exactly: the JSON library's own conversion may be off by
// one unit in the last place, and its precise one reads past its tables on some very small
// numbers. Integers become the same kinds of value the library makes of them, anything else the
// double nearest to the text. The validator sees each value as the document holds it, the events
// a walk over the finished document would give, in the same order (but for the items SchemaFeed
// spares it): it stops at the same first fault. Once it refused, the text is still read to its
// end: a text that is no JSON is refused as such, whatever the schema found before the fault.
class ExactNumbers {
  public:
    ExactNumbers(rapidjson::Document& document, SchemaFeed& validation,
                 const std::vector<ReplacedNumber>& replaced, std::vector<size_t>& minusZeros,
                 std::map<size_t, std::string>& wideIntegers, TwiceWritten& twice)
        : document_(document),
          validation_(validation),
          replaced_(replaced),
          minusZeros_(minusZeros),
          wideIntegers_(wideIntegers),
          twice_(twice) {}

    bool Null() {
        feed(ParseEvent::kNull);
        return document_.Null();
    }
    bool Bool(bool b) {
        ParseEvent event;
        event.kind = ParseEvent::kBool;
        event.flag = b;
        validation_.feed(event);
        return document_.Bool(b);
    }
    bool Int(int i) {
        feedSigned(ParseEvent::kInt, i);
        return document_.Int(i);
    }
    bool Uint(unsigned u) {
        feedUnsigned(ParseEvent::kUint, u);
        return document_.Uint(u);
    }
    bool Int64(int64_t i) {
        feedSigned(ParseEvent::kInt64, i);
        return document_.Int64(i);
    }
    bool Uint64(uint64_t u) {
        feedUnsigned(ParseEvent::kUint64, u);
        return document_.Uint64(u);
    }
    bool Double(double d) {
        ParseEvent event;
        event.kind = ParseEvent::kDouble;
        event.real = d;
        validation_.feed(event);
        return document_.Double(d);
    }
    bool String(const char* text, rapidjson::SizeType length, bool copy) {
        feedText(ParseEvent::kString, text, length);
        return document_.String(text, length, copy);
    }
    // The library's reader recurses once per level: it stops at the first level past the bound,
    // before it goes deeper.
    bool StartObject() {
        if (!deeper()) {
            return false;
        }
        feed(ParseEvent::kStartObject);
        names_.open();
        return document_.StartObject();
    }
    bool Key(const char* text, rapidjson::SizeType length, bool copy) {
        if (!names_.add(std::string_view(text, length)) && twice_.name == nullptr) {
            twice_ = TwiceWritten{text, length};
        }
        feedText(ParseEvent::kKey, text, length);
        return document_.Key(text, length, copy);
    }
    bool EndObject(rapidjson::SizeType members) {
        --depth_;
        names_.close();
        feedEnd(ParseEvent::kEndObject, members);
        return document_.EndObject(members);
    }
    bool StartArray() {
        if (!deeper()) {
            return false;
        }
        feed(ParseEvent::kStartArray);
        return document_.StartArray();
    }
    bool EndArray(rapidjson::SizeType elements) {
        --depth_;
        feedEnd(ParseEvent::kEndArray, elements);
        return document_.EndArray(elements);
    }

    // `text` is a number of JSON's grammar, `length` characters long.
    bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
        const size_t ordinal = numbers_++;
        if (next_ < replaced_.size() && replaced_[next_].ordinal == ordinal) {
            const ReplacedNumber& written = replaced_[next_++];
            // The library must see the "0" that stands for the number; anything else means the
            // scan and the library disagree, and no value read here could be trusted.
            if (length != 1 || text[0] != '0') {
                return false;
            }
            return nearest(ordinal, written.text, written.length);
        }
        const char* const end = text + length;
        if (length <= 20 &&
            std::find_if(text, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; }) == end) {
            const bool minus = text[0] == '-';
            uint64_t magnitude = 0;
            bool fits = true;
            for (const char* p = text + (minus ? 1 : 0); p < end; ++p) {
                const auto digit = static_cast<uint64_t>(*p - '0');
                if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
                    fits = false;
                    break;
                }
                magnitude = magnitude * 10 + digit;
            }
            if (fits && !minus) {
                return magnitude <= std::numeric_limits<uint32_t>::max()
                           ? Uint(static_cast<uint32_t>(magnitude))
                           : Uint64(magnitude);
            }
            if (fits && magnitude == 0) {
                minusZeros_.push_back(ordinal);
            }
            if (fits && magnitude <= uint64_t{1} << 31) {
                return Int(static_cast<int32_t>(-static_cast<int64_t>(magnitude)));
            }
            if (fits && magnitude <= uint64_t{1} << 63) {
                return Int64(static_cast<int64_t>(0 - magnitude));
            }
        }
        return nearest(ordinal, text, length);
    }

  private:
    // An integer written past 64 bits is kept as written: the document can only hold it as a
    // double, which the schema takes for another type than an integer.
    bool nearest(size_t ordinal, const char* text, size_t length) {
        const char* const end = text + length;
        if (std::find_if(text, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; }) == end) {
            wideIntegers_.emplace(ordinal, std::string(text, length));
        }
        double value = 0;
        return nearestDouble(text, length, value) && Double(value);
    }

    bool deeper() { return ++depth_ <= kMaxJsonNesting; }

    void feed(ParseEvent::Kind kind) {
        ParseEvent event;
        event.kind = kind;
        validation_.feed(event);
    }
    void feedSigned(ParseEvent::Kind kind, int64_t value) {
        ParseEvent event;
        event.kind = kind;
        event.integer = value;
        validation_.feed(event);
    }
    void feedUnsigned(ParseEvent::Kind kind, uint64_t value) {
        ParseEvent event;
        event.kind = kind;
        event.unsignedInteger = value;
        validation_.feed(event);
    }
    void feedText(ParseEvent::Kind kind, const char* text, rapidjson::SizeType length) {
        ParseEvent event;
        event.kind = kind;
        event.text = text;
        event.length = length;
        validation_.feed(event);
    }
    void feedEnd(ParseEvent::Kind kind, rapidjson::SizeType count) {
        ParseEvent event;
        event.kind = kind;
        event.length = count;
        validation_.feed(event);
    }

    rapidjson::Document& document_;
    SchemaFeed& validation_;
    const std::vector<ReplacedNumber>& replaced_;
    size_t next_ = 0;
    size_t numbers_ = 0;
    size_t depth_ = 0;
    std::vector<size_t>& minusZeros_;
    std::map<size_t, std::string>& wideIntegers_;
    TwiceWritten& twice_;
    MemberNames names_;
};

// Gathers the number values whose places among all numbers, in document order, are `ordinals`
// (ascending). Recurses once per level: the parse bounds the document's depth.
void findNumbers(const rapidjson::Value& value, const std::vector<size_t>& ordinals, size_t& ordinal,
                 size_t& next, std::unordered_set<const rapidjson::Value*>& found) {
    if (next == ordinals.size()) {
        return;
    }
    if (value.IsNumber()) {
        if (ordinal++ == ordinals[next]) {
            found.insert(&value);
            ++next;
        }
    } else if (value.IsArray()) {
        for (const auto& element : value.GetArray()) {
            findNumbers(element, ordinals, ordinal, next, found);
        }
    } else if (value.IsObject()) {
        for (const auto& member : value.GetObject()) {
            findNumbers(member.value, ordinals, ordinal, next, found);
        }
    }
}

// The place among all numbers, in document order, of the number `target`; false when the walk
// does not meet it. Recurses once per level: the parse bounds the document's depth.
bool numberOrdinal(const rapidjson::Value& value, const rapidjson::Value* target, size_t& ordinal) {
    if (&value == target) {
        return true;
    }
    if (value.IsNumber()) {
        ++ordinal;
    } else if (value.IsArray()) {
        for (const auto& element : value.GetArray()) {
            if (numberOrdinal(element, target, ordinal)) {
                return true;
            }
        }
    } else if (value.IsObject()) {
        for (const auto& member : value.GetObject()) {
            if (numberOrdinal(member.value, target, ordinal)) {
                return true;
            }
        }
    }
    return false;
}

// Where the schema refused an attribute id for its type because it is an integer written past
// 64 bits, the refusal of any id outside the attribute ids' range, naming it as written: an
// item's "id" (of the attributes, a sequence's commit step or steps) or an element of a
// sequence's "attributeIds". The item's or the sequence's channel goes with it.
void refuseWideId(const rapidjson::Value& document, const rapidjson::Pointer& refused,
                  const std::string& keyword, const std::map<size_t, std::string>& wideIntegers) {
    const size_t tokens = refused.GetTokenCount();
    if (wideIntegers.empty() || keyword != "type" || tokens < 2) {
        return;
    }
    const auto token = [&refused](size_t i) {
        const rapidjson::Pointer::Token& t = refused.GetTokens()[i];
        return std::string(t.name, t.length);
    };
    size_t owner = 0;  // tokens of the object that holds the channel
    if (token(tokens - 1) == "id") {
        owner = tokens - 1;
    } else if (token(tokens - 2) == "attributeIds" && tokens >= 3 && token(0) == "advancedSequences") {
        owner = tokens - 2;
    } else {
        return;
    }
    if (token(0) != "attributes" && token(0) != "advancedSequences") {
        return;
    }
    const rapidjson::Value* id = refused.Get(document);
    size_t ordinal = 0;
    if (id == nullptr || !numberOrdinal(document, id, ordinal)) {
        return;
    }
    const auto written = wideIntegers.find(ordinal);
    if (written == wideIntegers.end()) {
        return;
    }
    const rapidjson::Pointer ownerPointer(refused.GetTokens(), owner);
    const rapidjson::Value* holder = ownerPointer.Get(document);
    const rapidjson::Value* channel = holder != nullptr ? jsonvalue::member(*holder, "channel") : nullptr;
    jsonvalue::refuseIdOutsideTheRange(written->second,
                                       channel != nullptr && channel->IsString()
                                           ? std::string(channel->GetString(), channel->GetStringLength())
                                           : std::string());
}

std::string uriFragment(const rapidjson::Pointer& pointer) {
    rapidjson::StringBuffer buffer;
    pointer.StringifyUriFragment(buffer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// One step of the way down to a value: a member's name, or an element's place when `name` is null.
struct PathStep {
    const char* name;
    rapidjson::SizeType length;
};

// The steps from `value` down to the object holding the member whose name the parse left at
// `name`, appended to `path`; false when no such member is under `value`. Recurses once per level:
// the parse bounds the document's depth.
bool pathToMember(const rapidjson::Value& value, const char* name, std::vector<PathStep>& path) {
    if (value.IsObject()) {
        for (const auto& member : value.GetObject()) {
            if (member.name.GetString() == name) {
                return true;
            }
            path.push_back(PathStep{member.name.GetString(), member.name.GetStringLength()});
            if (pathToMember(member.value, name, path)) {
                return true;
            }
            path.pop_back();
        }
    } else if (value.IsArray()) {
        for (rapidjson::SizeType i = 0; i < value.Size(); ++i) {
            path.push_back(PathStep{nullptr, i});
            if (pathToMember(value[i], name, path)) {
                return true;
            }
            path.pop_back();
        }
    }
    return false;
}

// Refuses a document of which an object writes a member twice, naming the member and the object's
// place, before anything reads it.
[[noreturn]] void refuseMemberWrittenTwice(const rapidjson::Value& document, const TwiceWritten& twice) {
    std::vector<PathStep> path;
    rapidjson::Pointer object;
    if (pathToMember(document, twice.name, path)) {
        for (const PathStep& step : path) {
            object =
                step.name != nullptr ? object.Append(step.name, step.length) : object.Append(step.length);
        }
    }
    const std::string text =
        "The object at " + uriFragment(object) + " writes its member \"" +
        jsonvalue::asWritten(std::string(twice.name, twice.length)) +
        "\" twice: which of the two was meant nobody can tell, and a reader would take one "
        "without a word. Write each member of an object once. Nothing was changed.";
    static const qverr::ErrorSite site = IMPEXP_SITE(kSiteFile, 86, "errors::corruptedFormat");
    ErrorReport report(errors::corruptedFormat, site);
    report.items().addElaboration(text.c_str());
    report.raise();
}

rapidjson::Document parsedSchema(const std::string& text) {
    rapidjson::Document schema;
    schema.Parse(text.c_str(), text.size());
    return schema;
}

}  // namespace

JSONStringParser::JSONStringParser(const std::string& schema)
    : schemaText_(parsedSchema(schema)),
      schema_(schemaText_),
      skipAttributeItems_(attributeItemsMaySkip(schemaText_)) {}

JsonDocumentPtr JSONStringParser::parse(const char* text) {
    if (text == nullptr) {
        static const qverr::ErrorSite site = IMPEXP_SITE(kSiteFile, 54, "qvmxl::kErrorNULLPtr");
        ErrorReport report(qvmxl::kErrorNULLPtr, site);
        report.items().addComment(kInvalidJson);
        report.raise();
    }

    auto document = std::make_shared<JsonDocument>();
    std::vector<size_t> minusZeros;
    std::map<size_t, std::string> wideIntegers;
    std::vector<ReplacedNumber> replaced;
    bool parsed = false;
    bool valid = false;
    std::optional<rapidjson::SchemaValidator> validator;
    // The document's copy of the text is parsed in place: its strings and keys stay where the
    // parse decoded them, instead of being copied twice more. The caller's text stays as it was,
    // for the search for long numbers.
    TwiceWritten twice;
    auto read = [&](rapidjson::Document& handler) {
        minusZeros.clear();
        wideIntegers.clear();
        twice = TwiceWritten();
        validator.emplace(schema_, nullptr, 1024, 256);
        rapidjson::InsituStringStream stream(document->text_.data());
        rapidjson::Reader reader;
        SchemaFeed validation(*validator, skipAttributeItems_);
        ExactNumbers numbers(handler, validation, replaced, minusZeros, wideIntegers, twice);
        constexpr unsigned kFlags = rapidjson::kParseInsituFlag | rapidjson::kParseNumbersAsStringsFlag;
        parsed = !reader.Parse<kFlags>(stream, numbers).IsError();
        valid = validation.valid();
        return parsed;
    };
    document->text_.assign(text);
    // A text is searched for the numbers the library may refuse only where it does not parse as
    // it stands: where it does, the library refused none of them, and a long number it took was
    // read from its own text, as one put in place of it would be. A failed parse leaves nothing
    // of the document that refers to its copy of the text.
    document->Populate(read);
    if (!parsed) {
        std::string replacedText;
        replaced = replaceLongNumbers(text, replacedText);
        if (!replaced.empty()) {
            document->text_ = std::move(replacedText);
            document->Populate(read);
        }
    }
    if (!parsed) {
        raiseCorrupted();
    }
    if (twice.name != nullptr) {
        refuseMemberWrittenTwice(*document, twice);
    }
    size_t ordinal = 0;
    size_t next = 0;
    findNumbers(*document, minusZeros, ordinal, next, document->minusZeros_);

    if (!valid) {
        const std::string rule = uriFragment(validator->GetInvalidSchemaPointer());
        const std::string keyword = validator->GetInvalidSchemaKeyword();
        refuseWideId(*document, validator->GetInvalidDocumentPointer(), keyword, wideIntegers);
        const std::string path = uriFragment(validator->GetInvalidDocumentPointer());
        static const qverr::ErrorSite site = IMPEXP_SITE(kSiteFile, 104, "errors::invalidSchema");
        ErrorReport report(errors::invalidSchema, site);
        report.items()
            .addUsage(kUsageSchemaRuleViolation, rule.c_str())
            .addUsage(kUsageSchemaViolationType, keyword.c_str())
            .addUsage(kUsageSchemaErrorPath, path.c_str());
        report.raise();
    }
    return document;
}

}  // namespace impexp
