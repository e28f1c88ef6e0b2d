// The native Lua modules of the translator states.
#pragma once

struct lua_State;

// "stdint": the 64-bit integer types u64 and i64.
int luaopen_stdint(lua_State* L);
// "qvxlatorluautils": path variables, language folders and explanation-file searches.
int luaopen_qvxlatorluautils(lua_State* L);
