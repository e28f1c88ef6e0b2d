// Parses a document text and validates it against a schema before anything reads it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <boost/noncopyable.hpp>

#include "impexp/json/rapidjson.h"

namespace impexp {

using JsonDocumentPtr = std::shared_ptr<rapidjson::Document>;

// Deepest nesting of objects and arrays a document may have; the root object is level 1.
constexpr size_t kMaxJsonNesting = 64;

class JSONStringParserInterface {
  public:
    virtual ~JSONStringParserInterface() = default;
    // The text ends at its first NUL. Raises kErrorNULLPtr for a null text,
    // errors::corruptedFormat for anything but one well-formed JSON value nested at most
    // kMaxJsonNesting deep, errors::invalidSchema for a value the schema refuses.
    virtual JsonDocumentPtr parse(const char* text) = 0;
};

class JSONStringParser : public JSONStringParserInterface, private boost::noncopyable {
  public:
    explicit JSONStringParser(std::string schema);

    JsonDocumentPtr parse(const char* text) override;

  private:
    std::string schema_;
};

// The deepest nesting of the text up to its first NUL, counting only brackets outside
// strings. Stops counting once the limit is passed. Reads the text once, never recursing.
size_t jsonNestingDepth(const char* text, size_t limit) noexcept;

}  // namespace impexp
