// A Lua state with the standard libraries and chosen native modules, and a runner that
// gives back what a chunk returned or the error it raised.
#pragma once

#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>

namespace luatest {

class State {
  public:
    State() : L_(luaL_newstate()) { luaL_openlibs(L_); }
    ~State() { lua_close(L_); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    lua_State* get() const { return L_; }

    void open(lua_CFunction opener, const char* name) {
        lua_pushcfunction(L_, opener);
        lua_pushstring(L_, name);
        ASSERT_EQ(lua_pcall(L_, 1, 0, 0), 0) << lua_tostring(L_, -1);
    }

    // The chunk's one result as text (tostring), or "ERROR: " and the message.
    std::string run(const std::string& chunk) {
        const int top = lua_gettop(L_);
        std::string result;
        if (luaL_loadbuffer(L_, chunk.data(), chunk.size(), "test") != 0 || lua_pcall(L_, 0, 1, 0) != 0) {
            const char* message = lua_tostring(L_, -1);
            result = std::string("ERROR: ") + (message != nullptr ? message : "(not a text)");
        } else {
            lua_getglobal(L_, "tostring");
            lua_pushvalue(L_, -2);
            lua_call(L_, 1, 1);
            result = lua_tostring(L_, -1);
        }
        lua_settop(L_, top);
        return result;
    }

  private:
    lua_State* L_;
};

struct Case {
    const char* chunk;
    const char* expected;
};

// Every case's result must equal its text; an expected text starting with "ERROR: " only
// has to be contained in the error message (which carries a position prefix).
inline void expectCases(State& state, const Case* begin, const Case* end) {
    for (const Case* c = begin; c != end; ++c) {
        const std::string got = state.run(c->chunk);
        const std::string expected = c->expected;
        if (expected.rfind("ERROR: ", 0) == 0) {
            EXPECT_EQ(got.rfind("ERROR: ", 0), 0u) << c->chunk << " gave " << got;
            EXPECT_NE(got.find(expected.substr(7)), std::string::npos) << c->chunk << " gave " << got;
        } else {
            EXPECT_EQ(got, expected) << c->chunk;
        }
    }
}

}  // namespace luatest
