// Type-checked reads of parsed document values. A document that passed its schema may
// still hold a value of an unexpected kind where the schema allows any: every read here
// checks the kind and the range first and refuses with a clear error instead of reading.
#pragma once

#include <cstdint>
#include <string>

#include "impexp/json/rapidjson.h"
#include "impexp/parser/JSONStringParser.h"

namespace impexp::jsonvalue {

// The member of an object, or null when the value is no object or has no such member.
const rapidjson::Value* member(const rapidjson::Value& object, const char* name);

// Refusals name what was read: ERR_INVALID_VALUE with a comment and the parameter name.
[[noreturn]] void refuse(const char* what, const char* comment);

// The text of a string value; anything else is refused.
std::string text(const rapidjson::Value& value, const char* what);
// A string member's text, or `fallback` when the member is absent; a present member
// that is no string is refused.
std::string textOr(const rapidjson::Value& object, const char* name, const std::string& fallback);

// An integer from -2^31 to 2^31-1.
int32_t int32(const rapidjson::Value& value, const char* what);
// An integer from -2^31 to 2^32-1: a 32-bit value written signed or unsigned.
uint32_t bits32(const rapidjson::Value& value, const char* what);
// Any JSON integer as 64 bits (values above 2^63-1 wrap as two's complement).
int64_t int64(const rapidjson::Value& value, const char* what);
// Any number of `document`; integers are converted, the integer -0 to -0.0.
double number(const JsonDocument& document, const rapidjson::Value& value, const char* what);

// The session takes names and texts as C strings, which end at U+0000: a text of the document
// that holds one would reach the session as another text, or as none. Such a text is refused
// before anything of the session changes, with this comment.
constexpr const char* kNulInTextComment = "A name or text of the document cannot hold the character U+0000";
bool holdsNul(const std::string& text);
// Refuses `text` of the member `what` when it holds U+0000: ERR_INVALID_VALUE with the comment,
// the parameter name and the text as written.
void refuseNul(const char* what, const std::string& text);
// The text as the document writes it, every U+0000 as \u0000, for a report item (which would end
// at the first U+0000).
std::string asWritten(const std::string& text);

// An attribute's identifier, an integer from 0 to 4294967295; 0 when `id` is null or no integer
// (the schema refuses those where it must). An integer outside that range names no attribute, and
// taking a part of it would apply the item to another one: it is refused with ERR_INVALID_ATTRIBUTE,
// naming the id as written and the item's channel (`channel`, as the document writes it).
uint32_t attributeIdOr0(const rapidjson::Value* id, const std::string& channel);
// The refusal of an id outside that range, `written` as the document writes it.
[[noreturn]] void refuseIdOutsideTheRange(const std::string& written, const std::string& channel);

// The document's own channel list: its "session" "channels" text, "" when it has none.
std::string channelList(const rapidjson::Value& root);

}  // namespace impexp::jsonvalue
