// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
#pragma once

#include <cstdint>

#include "support/dsc/string.h"

namespace qv::dsc {

String Base64Encode(const void* bytes, uint32_t length);
// Strict: any fault raises exception::DeserializationError and gives no output.
String Base64Decode(const String& text);

}  // namespace qv::dsc
