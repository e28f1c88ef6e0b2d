// The Lua translator "mxlator_<driver>": a plain translator record whose operations run
// the embedded translator scripts inside a private Lua 5.1 state, one state per record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "koivi/xlator.h"
#include "support/status.h"

struct lua_State;

namespace qvxlatorlua {

// The record handed to translator sessions and to the outside manager. Its first four
// fields are the translator interface (interfaceSize, destroy, getStaticDesc,
// getDynamicDesc) at their fixed offsets; the Lua state follows.
struct LocalXlator {
    qvxlator::Xlator interface;
    lua_State* luaState;
};
static_assert(offsetof(LocalXlator, interface) == 0, "the interface leads the record");

// One script held in the library: the file name decides the module name and whether it is
// loaded at all (only ".lua" and ".luac").
struct EmbeddedScript {
    const char* fileName;
    const unsigned char* bytes;
    size_t length;
};

// The scripts of every translator state, in preload order (generated at build time).
extern const EmbeddedScript kEmbeddedScripts[];
extern const size_t kEmbeddedScriptCount;

// Creates the record and its Lua state; null with a negative status on failure (also when
// the status already held an error).
qvxlator::Xlator* createLocalXlator(const char* name, const char* registrationInfo,
                                    qverr::Status& status) noexcept;

// Compiles every script into package.preload of the state; 0 when all of them loaded. A
// script that fails is reported on standard error and the others are still loaded.
int preloadEmbeddedModules(lua_State* L, const EmbeddedScript* scripts, size_t count);

// Splits a language word into the language (bits 0 to 7) and the development environment
// (bits 8 to 11).
constexpr int32_t languageOf(uint32_t languageWord) noexcept {
    return static_cast<int32_t>(languageWord & 0xFFu);
}
constexpr int32_t adeOf(uint32_t languageWord) noexcept {
    return static_cast<int32_t>((languageWord >> 8) & 0xFu);
}

}  // namespace qvxlatorlua
