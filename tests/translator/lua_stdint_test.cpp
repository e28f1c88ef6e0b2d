/*
 * Checks the 64-bit integer values that luaopen_stdint gives to Lua scripts, from construction
 * through arithmetic and comparison to errors. The fixture opens the module in a new Lua state for
 * each test, and tables of chunks are run in it, their results compared as text because a Lua
 * double cannot hold every 64-bit value. The last test builds its own state, since it has to act
 * before the module opens.
 */
#include <gtest/gtest.h>

#include <iterator>

#include "tests/translator/lua_test_state.h"
#include "translator/lua_modules.h"

namespace {

class Stdint : public ::testing::Test {
  protected:
    // The opener's results are dropped, so the chunks can only name stdint if the opener itself
    // sets that global.
    void SetUp() override { state.open(&luaopen_stdint, "stdint"); }
    luatest::State state;
};

TEST_F(Stdint, ConstructsFromNumbersAndTexts) {
    // Two arguments give 0 just as none do. Texts follow C prefixes: 0x10 is 16, 010 is octal 8,
    // and blanks before or letters after the digits are skipped. Numbers lose their fraction
    // towards zero, and -1 wraps to 2^64 - 1 as u64. 2^63 + 4096 comes out exact because doubles
    // there are 2048 apart.
    const luatest::Case cases[] = {
        {"return stdint.u64()", "0"},
        {"return stdint.u64(5, 6)", "0"},
        {"return stdint.i64()", "0"},
        {"return stdint.u64('18446744073709551615')", "18446744073709551615"},
        {"return stdint.i64('-9223372036854775808')", "-9223372036854775808"},
        {"return stdint.i64('0x10')", "16"},
        {"return stdint.i64('010')", "8"},
        {"return stdint.i64('  -42abc')", "-42"},
        {"return stdint.u64(-1)", "18446744073709551615"},
        {"return stdint.u64(-1):hexstring()", "ffffffffffffffff"},
        {"return stdint.i64(-1):hexstring()", "ffffffffffffffff"},
        {"return stdint.u64(255):hexstring()", "ff"},
        {"return stdint.u64(0):hexstring()", "0"},
        {"return stdint.i64(-7.9)", "-7"},
        {"return stdint.u64(2^63)", "9223372036854775808"},
        {"return stdint.u64(2^63 + 4096)", "9223372036854779904"},
        {"return stdint.i64(-(2^63))", "-9223372036854775808"},
        {"return package.loaded.stdint == stdint", "true"},
    };
    luatest::expectCases(state, std::begin(cases), std::end(cases));
}

TEST_F(Stdint, RefusesWhatIsNoNumber) {
    // The upper bound is exclusive: i64 takes -(2^63) but refuses 2^63. Wrapping of negatives in
    // u64 has a limit too, as -1 passes and -(2^64) does not.
    const luatest::Case cases[] = {
        {"return stdint.i64('x')", "ERROR: Unable to parse a number out of \"x\""},
        {"return stdint.u64('')", "ERROR: Unable to parse a number out of \"\""},
        {"return stdint.u64({})", "ERROR: u64 constructor arg must be a number or a string"},
        {"return stdint.i64(true)", "ERROR: i64 constructor arg must be a number or a string"},
        // Doubles without a 64-bit value of the type.
        {"return stdint.i64(0/0)", "ERROR: out of the range of i64"},
        {"return stdint.u64(1/0)", "ERROR: out of the range of u64"},
        {"return stdint.i64(2^63)", "ERROR: out of the range of i64"},
        {"return stdint.u64(2^64)", "ERROR: out of the range of u64"},
        {"return stdint.u64(-(2^64))", "ERROR: out of the range of u64"},
    };
    luatest::expectCases(state, std::begin(cases), std::end(cases));
}

TEST_F(Stdint, ArithmeticWrapsAndDividesAsCDoes) {
    // 2^32 * 2^32 is 2^64, which wraps to 0. Division truncates, so -7 / 2 is -3 with remainder
    // -1, where Lua's own % would give 1. A plain number may stand on either side.
    const luatest::Case cases[] = {
        {"return stdint.u64(-1) + 1", "0"},
        {"return stdint.u64(0) - 1", "18446744073709551615"},
        {"return stdint.i64('9223372036854775807') + 1", "-9223372036854775808"},
        {"return stdint.u64('4294967296') * stdint.u64('4294967296')", "0"},
        {"return stdint.i64(-7) % 2", "-1"},
        {"return stdint.i64(-7) / 2", "-3"},
        {"return 7 / stdint.i64(-2)", "-3"},
        {"return stdint.u64(-1) / 2", "9223372036854775807"},
        {"return stdint.u64(10) % stdint.u64(4)", "2"},
        {"return -stdint.i64(5)", "-5"},
        {"return -stdint.u64(1)", "18446744073709551615"},
        {"return getmetatable(stdint.i64(1) + 1) == getmetatable(stdint.i64(0))", "true"},
    };
    luatest::expectCases(state, std::begin(cases), std::end(cases));
}

TEST_F(Stdint, ComparesUnsignedAndSignedValues) {
    // The same -1 is the largest u64 but lies below 1 as i64. Equal values are separate userdata,
    // so "true" needs an __eq that compares contents.
    const luatest::Case cases[] = {
        {"return stdint.u64(1) < stdint.u64(-1)", "true"},
        {"return stdint.i64(1) < stdint.i64(-1)", "false"},
        {"return stdint.i64(-1) <= stdint.i64(-1)", "true"},
        {"return stdint.u64('0x10') == stdint.u64(16)", "true"},
        {"return stdint.i64(3) == stdint.i64(4)", "false"},
        // Values of the two types are never equal: Lua only compares the same type.
        {"return stdint.i64(3) == stdint.u64(3)", "false"},
    };
    luatest::expectCases(state, std::begin(cases), std::end(cases));
}

TEST_F(Stdint, ErrorsInsteadOfUndefinedResults) {
    // The smallest i64 divided by -1 would be 2^63, one above the maximum. The remainder is
    // refused as well, because C++ leaves it undefined although it would be 0 in mathematics.
    const luatest::Case cases[] = {
        {"return stdint.u64(1) / 0", "ERROR: division by zero"},
        {"return stdint.i64(1) % stdint.i64(0)", "ERROR: division by zero"},
        {"return stdint.i64('-9223372036854775808') / -1", "ERROR: division overflow"},
        {"return stdint.i64('-9223372036854775808') % -1", "ERROR: division overflow"},
        {"return stdint.u64(1) + stdint.i64(1)", "ERROR: bad argument #2"},
        {"return stdint.u64(1) + {}", "ERROR: Can't get a u64 from argument"},
        {"return stdint.i64(1) - 'x'", "ERROR: Can't get a i64 from argument"},
        {"return stdint.u64(1).hexstring(5)", "ERROR: bad argument #1"},
        {"return pcall(stdint.u64, {})", "false"},
    };
    luatest::expectCases(state, std::begin(cases), std::end(cases));
    // The state stays usable after every error.
    EXPECT_EQ(state.run("return stdint.u64(2) * 3"), "6");
}

TEST(StdintOpening, KeepsMetatablesMadeBefore) {
    luatest::State state;
    // Takes the registry name "u64" before the module opens; the call also leaves the table on the
    // stack, hence the pop.
    luaL_newmetatable(state.get(), "u64");
    lua_pop(state.get(), 1);
    state.open(&luaopen_stdint, "stdint");
    // The foreign metatable has no __tostring: the value prints as plain userdata.
    EXPECT_EQ(state.run("return tostring(stdint.u64(1)):sub(1, 8)"), "userdata");
    // The name "i64" was still free, so this type got its own metatable and prints as a number.
    EXPECT_EQ(state.run("return tostring(stdint.i64(1))"), "1");
}

}  // namespace
