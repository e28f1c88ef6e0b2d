// The one way this layer includes RapidJSON: a failed library assertion raises instead
// of ending the process, and std::string is accepted where the library takes text.
//
// Every reader still checks the type and range of a value before it reads it; the
// assertion is the last line of defence, never a path a valid call takes.
#pragma once

#include <stdexcept>

namespace impexp {

// Raised when the JSON library's own precondition check fails.
class JsonAssertion : public std::logic_error {
  public:
    explicit JsonAssertion(const char* condition) : std::logic_error(condition) {}
};

[[noreturn]] void failJsonAssertion(const char* condition);

}  // namespace impexp

#ifdef RAPIDJSON_ASSERT
#error "RapidJSON must be included through impexp/json/rapidjson.h"
#endif
#define RAPIDJSON_ASSERT(x) ((x) ? static_cast<void>(0) : ::impexp::failJsonAssertion(#x))
#define RAPIDJSON_HAS_STDSTRING 1

#include <rapidjson/document.h>
#include <rapidjson/pointer.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/schema.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
