// Parses a document text and validates it against a schema before anything reads it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_set>

#include <boost/noncopyable.hpp>

#include "impexp/json/rapidjson.h"

namespace impexp {

// A parsed document. JSON writes a negative zero also as the integer -0, which the JSON library
// keeps as the integer 0: integer reads and the schema see 0 there, as they always did, and the
// document remembers the place, so that a real read there keeps the sign the text gave.
class JsonDocument : public rapidjson::Document {
  public:
    // A number value of this document as a double, -0.0 where the text wrote the integer -0.
    // requires: value.IsNumber().
    double real(const rapidjson::Value& value) const {
        if (!minusZeros_.empty() && value.IsInt() && value.GetInt() == 0 && minusZeros_.count(&value) != 0) {
            return -0.0;
        }
        return value.GetDouble();
    }

  private:
    friend class JSONStringParser;
    std::unordered_set<const rapidjson::Value*> minusZeros_;
    // The text the document was parsed from, in place: its strings and keys are kept there.
    std::string text_;
};

using JsonDocumentPtr = std::shared_ptr<JsonDocument>;

// Deepest nesting of objects and arrays a document may have; the root object is level 1.
constexpr size_t kMaxJsonNesting = 64;

class JSONStringParserInterface {
  public:
    virtual ~JSONStringParserInterface() = default;
    // The text ends at its first NUL. Raises kErrorNULLPtr for a null text,
    // errors::corruptedFormat for anything but one well-formed JSON value nested at most
    // kMaxJsonNesting deep (a number beyond the largest double included), errors::invalidSchema
    // for a value the schema refuses. Every other number of JSON's grammar, of any length, is
    // read as its text's nearest double, or as the integer it writes.
    virtual JsonDocumentPtr parse(const char* text) = 0;
};

// Reads the schema once, for every document it parses after. One parse at a time: the schema's
// pattern search keeps its working state in the schema.
class JSONStringParser : public JSONStringParserInterface, private boost::noncopyable {
  public:
    explicit JSONStringParser(const std::string& schema);

    JsonDocumentPtr parse(const char* text) override;

  private:
    rapidjson::Document schemaText_;
    rapidjson::SchemaDocument schema_;
    // Whether the validator may be spared the attribute items it takes anyway (SchemaFeed).
    bool skipAttributeItems_;
};

}  // namespace impexp
