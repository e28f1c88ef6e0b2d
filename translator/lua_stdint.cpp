// The "stdint" module: Lua numbers are doubles and cannot hold every 64-bit integer, so
// the scripts get two userdata types holding one exactly.
//
// Lua raises errors by a long jump through these functions: nothing here owns a resource
// or has a destructor.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <lua.hpp>

#include "translator/lua_modules.h"

namespace {

constexpr const char* kU64 = "u64";
constexpr const char* kI64 = "i64";
// Both powers of two are exact as doubles, while 2^63 - 1 and 2^64 - 1 are not, so the range
// checks use these as exclusive upper bounds.
constexpr double kTwoPow63 = 9223372036854775808.0;
constexpr double kTwoPow64 = 18446744073709551616.0;

// Both Lua types store the same uint64_t cell; this record tells the shared code which metatable
// name to check and whether to read the bits as signed.
struct TypeInfo {
    const char* name;
    bool isSigned;
};

const TypeInfo kUnsigned{kU64, false};
const TypeInfo kSigned{kI64, true};

// Lua's collector owns the cell, and plain bits need no finalizer. The metatable must already be
// registered under the type's name, which opening the module does.
void pushValue(lua_State* L, const TypeInfo& type, uint64_t bits) {
    auto* cell = static_cast<uint64_t*>(lua_newuserdata(L, sizeof(uint64_t)));
    *cell = bits;
    luaL_getmetatable(L, type.name);
    lua_setmetatable(L, -2);
}

// NaN, infinities and doubles outside the type's range have no 64-bit value.
uint64_t bitsFromNumber(lua_State* L, const TypeInfo& type, double value) {
    if (type.isSigned) {
        // The condition is written as a negated "inside" test so that NaN, which fails every
        // comparison, is refused too. The cast below would be undefined for such values. Fractions
        // are cut toward zero.
        if (!(value >= -kTwoPow63 && value < kTwoPow63)) {
            luaL_error(L, "number out of the range of %s", type.name);
        }
        return static_cast<uint64_t>(static_cast<int64_t>(value));
    }
    // Negative numbers are accepted for u64 and wrap: -1 becomes 18446744073709551615.
    if (!(value >= -kTwoPow63 && value < kTwoPow64)) {
        luaL_error(L, "number out of the range of %s", type.name);
    }
    if (value < kTwoPow63) {
        return static_cast<uint64_t>(static_cast<int64_t>(value));
    }
    // Values from 2^63 up do not fit int64_t, so the upper half is moved down, converted and given
    // its top bit back: 2^63 + 2048 converts as 2048 with bit 63 set.
    return static_cast<uint64_t>(static_cast<int64_t>(value - kTwoPow63)) | (uint64_t{1} << 63);
}

// Base 0 lets the prefix choose the radix: "0x10" gives 16 and "010" gives 8. Values beyond the
// type's range come back as its nearest limit, as strtoll and strtoull define.
uint64_t bitsFromString(lua_State* L, const TypeInfo& type, const char* text) {
    char* end = nullptr;
    uint64_t bits = 0;
    if (type.isSigned) {
        bits = static_cast<uint64_t>(std::strtoll(text, &end, 0));
    } else {
        bits = std::strtoull(text, &end, 0);
    }
    if (end == text) {
        luaL_error(L, "Unable to parse a number out of \"%s\"", text);
    }
    return bits;
}

int construct(lua_State* L, const TypeInfo& type) {
    uint64_t bits = 0;
    if (lua_gettop(L) == 1) {
        // lua_type keeps numeric strings apart from numbers, so digits a double would lose
        // survive: "9007199254740993" is kept exactly, while the same number literal arrives as
        // 9007199254740992.
        switch (lua_type(L, 1)) {
            case LUA_TNUMBER:
                bits = bitsFromNumber(L, type, lua_tonumber(L, 1));
                break;
            case LUA_TSTRING:
                bits = bitsFromString(L, type, lua_tostring(L, 1));
                break;
            default:
                return luaL_error(L, "%s constructor arg must be a number or a string", type.name);
        }
    }
    pushValue(L, type, bits);
    return 1;
}

int newU64(lua_State* L) {
    return construct(L, kUnsigned);
}

int newI64(lua_State* L) {
    return construct(L, kSigned);
}

// Lua calls a metamethod when either side has one, so a plain number may stand at either index and
// is converted to the type. Strings are refused, and mixing u64 with i64 fails the metatable
// check.
uint64_t operand(lua_State* L, int index, const TypeInfo& type) {
    switch (lua_type(L, index)) {
        case LUA_TNUMBER:
            return bitsFromNumber(L, type, lua_tonumber(L, index));
        case LUA_TUSERDATA:
            return *static_cast<uint64_t*>(luaL_checkudata(L, index, type.name));
        default:
            luaL_error(L, "Can't get a %s from argument", type.name);
            return 0;
    }
}

uint64_t self(lua_State* L, const TypeInfo& type) {
    return *static_cast<uint64_t*>(luaL_checkudata(L, 1, type.name));
}

enum class Op { kAdd, kSub, kMul, kDiv, kMod };

int arithmetic(lua_State* L, const TypeInfo& type, Op op) {
    const uint64_t a = operand(L, 1, type);
    const uint64_t b = operand(L, 2, type);
    uint64_t result = 0;
    // Sum, difference and product have the same low 64 bits for both types, so they are computed
    // unsigned, where wrapping is defined. For u64, 3 - 5 gives 18446744073709551614.
    switch (op) {
        case Op::kAdd:
            result = a + b;
            break;
        case Op::kSub:
            result = a - b;
            break;
        case Op::kMul:
            result = a * b;
            break;
        case Op::kDiv:
        case Op::kMod: {
            if (b == 0) {
                return luaL_error(L, "%s division by zero", type.name);
            }
            // Division does depend on the sign. It truncates toward zero, so i64 -7 / 2 gives -3
            // and -7 % 2 gives -1, where Lua's own % on plain numbers gives 1.
            if (type.isSigned) {
                const auto x = static_cast<int64_t>(a);
                const auto y = static_cast<int64_t>(b);
                // The quotient 2^63 has no int64_t value, and C++ leaves both / and % undefined
                // for this pair, so both raise an error.
                if (x == INT64_MIN && y == -1) {
                    return luaL_error(L, "%s division overflow", type.name);
                }
                result = static_cast<uint64_t>(op == Op::kDiv ? x / y : x % y);
            } else {
                result = op == Op::kDiv ? a / b : a % b;
            }
            break;
        }
    }
    pushValue(L, type, result);
    return 1;
}

// A lua_CFunction receives nothing but the state, so type and operator are fixed as template
// arguments, one function per metatable entry.
template <const TypeInfo& T, Op O>
int arithmeticOf(lua_State* L) {
    return arithmetic(L, T, O);
}

template <const TypeInfo& T>
int negate(lua_State* L) {
    pushValue(L, T, uint64_t{0} - operand(L, 1, T));
    return 1;
}

// Lua 5.1 calls __eq just for two userdata sharing the same handler, so a script comparing a u64
// with a plain number gets false without coming here.
template <const TypeInfo& T>
int equal(lua_State* L) {
    lua_pushboolean(L, operand(L, 1, T) == operand(L, 2, T));
    return 1;
}

template <const TypeInfo& T>
int lessThan(lua_State* L) {
    const uint64_t a = operand(L, 1, T);
    const uint64_t b = operand(L, 2, T);
    lua_pushboolean(L, T.isSigned ? static_cast<int64_t>(a) < static_cast<int64_t>(b) : a < b);
    return 1;
}

template <const TypeInfo& T>
int toText(lua_State* L) {
    const uint64_t bits = self(L, T);
    char text[32];
    const int length = T.isSigned ? std::snprintf(text, sizeof text, "%" PRId64, static_cast<int64_t>(bits))
                                  : std::snprintf(text, sizeof text, "%" PRIu64, bits);
    if (length < 0 || static_cast<size_t>(length) >= sizeof text) {
        return luaL_error(L, "Failed to convert %s to string", T.name);
    }
    lua_pushlstring(L, text, static_cast<size_t>(length));
    return 1;
}

// Prints the raw bit pattern in lower case without a prefix, so i64 -1 gives ffffffffffffffff.
template <const TypeInfo& T>
int hexText(lua_State* L) {
    const uint64_t bits = self(L, T);
    char text[24];
    const int length = std::snprintf(text, sizeof text, "%" PRIx64, bits);
    if (length < 0 || static_cast<size_t>(length) >= sizeof text) {
        return luaL_error(L, "Failed to print hex value of %s", T.name);
    }
    lua_pushlstring(L, text, static_cast<size_t>(length));
    return 1;
}

template <const TypeInfo& T>
void fillMetatable(lua_State* L) {
    // A metatable of that name made before (by another opening) is left as it is.
    if (luaL_newmetatable(L, T.name) == 0) {
        // luaL_newmetatable pushes the existing table even when it returns 0, so it has to come
        // off the stack.
        lua_pop(L, 1);
        return;
    }
    const luaL_Reg members[] = {
        {"__tostring", &toText<T>},
        {"__add", &arithmeticOf<T, Op::kAdd>},
        {"__sub", &arithmeticOf<T, Op::kSub>},
        {"__mul", &arithmeticOf<T, Op::kMul>},
        {"__div", &arithmeticOf<T, Op::kDiv>},
        {"__mod", &arithmeticOf<T, Op::kMod>},
        {"__unm", &negate<T>},
        {"__eq", &equal<T>},
        {"__lt", &lessThan<T>},
        {nullptr, nullptr},
    };
    luaL_register(L, nullptr, members);
    // __index is a table rather than a function, so scripts write value:hexstring().
    lua_newtable(L);
    lua_pushcfunction(L, &hexText<T>);
    lua_setfield(L, -2, "hexstring");
    lua_setfield(L, -2, "__index");
    lua_pop(L, 1);
}

}  // namespace

int luaopen_stdint(lua_State* L) {
    fillMetatable<kUnsigned>(L);
    fillMetatable<kSigned>(L);
    const luaL_Reg constructors[] = {{"u64", &newU64}, {"i64", &newI64}, {nullptr, nullptr}};
    // Registering under a name leaves the module table on the stack, which is the one result
    // returned.
    luaL_register(L, "stdint", constructors);
    return 1;
}
