/*
 * Turns a failed RapidJSON assertion into an exception carrying the condition's text.
 */
#include "impexp/json/rapidjson.h"

namespace impexp {

void failJsonAssertion(const char* condition) {
    throw JsonAssertion(condition);
}

}  // namespace impexp
